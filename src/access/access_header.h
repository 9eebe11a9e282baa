// The header page (page 0) of an Access file: format, code page and the database password.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kaven::data::access {

enum class JetVersion { Jet3, Jet4 };

struct FileHeader {
    JetVersion version = JetVersion::Jet4;
    std::size_t pageSize = 4096;
    std::uint16_t codePage = 0;
    std::uint32_t databaseKey = 0;  // non-zero: the data pages are encrypted
    // The stored database password as raw characters: UTF-16LE (Jet 4, up to 20 characters) or
    // code-page bytes (Jet 3, up to 20 bytes), cut at the first NUL; empty when the file has none.
    std::string storedPassword;
};

// Bytes of the header that must be present to read it.
constexpr std::size_t kHeaderBytes = 0x80;

// Reads the header of a Jet 3 / Jet 4 file from its first bytes; nullopt when the bytes are not
// the header of such a file (another format, Access 2007 and later, too short).
std::optional<FileHeader> parseHeader(const unsigned char* bytes, std::size_t size);

// The stored password as UTF-8 (Jet 3 text is read in `jet3Charset`).
std::string storedPasswordUtf8(const FileHeader& header, const std::string& jet3Charset);

// The engine's rule: a file without a database password opens with any password; a file with one
// opens only with exactly that password (letter case counts).
bool passwordAccepted(const FileHeader& header, const std::string& jet3Charset, const std::string& supplied);

}  // namespace kaven::data::access

// Text of Access files: Jet 4 Unicode (with its compressed form) and Jet 3 code-page text, to UTF-8.
#pragma once

#include <iconv.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace kaven::data::access {

// UTF-16LE to UTF-8. Surrogate pairs become one character (characters outside the BMP survive);
// a lone surrogate or a dangling odd byte becomes U+FFFD.
std::string utf16leToUtf8(const unsigned char* data, std::size_t size);
void utf16leToUtf8(const unsigned char* data, std::size_t size, std::string& out);  // reuses `out`

// A Jet 4 text value: UTF-16LE, or the compressed form that starts with FF FE, in which a 00 byte
// switches between one byte per character (high byte 0) and two bytes per character.
std::string jet4TextToUtf8(const unsigned char* data, std::size_t size);
void jet4TextToUtf8(const unsigned char* data, std::size_t size, std::string& out);  // reuses `out`

// The iconv name of the character set of Jet 3 text: MDB_JET3_CHARSET when set, otherwise the code
// page stored in the file header ("CP950" for Big5, "CP936" for GBK, ...), CP1252 when it is 0.
std::string jet3CharsetName(std::uint16_t codePage);

// Converts Jet 3 text from its code page to UTF-8 (bytes that do not convert become U+FFFD).
class CodePageDecoder {
public:
    explicit CodePageDecoder(const std::string& charset);  // std::runtime_error when unknown
    ~CodePageDecoder();
    CodePageDecoder(const CodePageDecoder&) = delete;
    CodePageDecoder& operator=(const CodePageDecoder&) = delete;

    std::string decode(const unsigned char* data, std::size_t size);

private:
    iconv_t handle_;
};

}  // namespace kaven::data::access

// The header page (page 0) of an Access file: format, code page and the database password.
#include "access/access_header.h"

#include <array>
#include <cstring>
#include <vector>

#include "access/access_text.h"

namespace kaven::data::access {

namespace {

constexpr std::size_t kVersionOffset = 0x14;
constexpr std::size_t kScrambledStart = 0x18;
constexpr std::size_t kCodePageOffset = 0x3C;
constexpr std::size_t kKeyOffset = 0x3E;
constexpr std::size_t kPasswordOffset = 0x42;
constexpr std::size_t kCreationDateOffset = 0x72;  // Jet 4 only
constexpr char kJetSignature[] = "Standard Jet DB";

// The header from 0x18 on is scrambled with RC4 under a fixed 4-byte key.
void unscrambleHeader(unsigned char* bytes, std::size_t length) {
    static constexpr std::array<unsigned char, 4> kKey{0xC7, 0xDA, 0x39, 0x6B};
    std::array<unsigned char, 256> state{};
    for (std::size_t i = 0; i < state.size(); ++i)
        state[i] = static_cast<unsigned char>(i);
    unsigned j = 0;
    for (std::size_t i = 0; i < state.size(); ++i) {
        j = (j + state[i] + kKey[i % kKey.size()]) & 0xFF;
        std::swap(state[i], state[j]);
    }
    unsigned a = 0;
    unsigned b = 0;
    for (std::size_t n = 0; n < length; ++n) {
        a = (a + 1) & 0xFF;
        b = (b + state[a]) & 0xFF;
        std::swap(state[a], state[b]);
        bytes[n] ^= state[(state[a] + state[b]) & 0xFF];
    }
}

std::uint32_t le32(const unsigned char* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

}  // namespace

std::optional<FileHeader> parseHeader(const unsigned char* bytes, std::size_t size) {
    if (size < kHeaderBytes || bytes[0] != 0x00) return std::nullopt;
    if (std::memcmp(bytes + 4, kJetSignature, sizeof kJetSignature) != 0) return std::nullopt;
    FileHeader header;
    switch (bytes[kVersionOffset]) {
        case 0x00:
            header.version = JetVersion::Jet3;
            header.pageSize = 2048;
            break;
        case 0x01:
            header.version = JetVersion::Jet4;
            header.pageSize = 4096;
            break;
        default:
            return std::nullopt;
    }
    const std::size_t scrambledLength = header.version == JetVersion::Jet3 ? 126 : 128;
    if (size < kScrambledStart + scrambledLength) return std::nullopt;
    std::vector<unsigned char> plain(bytes, bytes + kScrambledStart + scrambledLength);
    unscrambleHeader(plain.data() + kScrambledStart, scrambledLength);

    header.codePage = static_cast<std::uint16_t>(plain[kCodePageOffset] | (plain[kCodePageOffset + 1] << 8));
    header.databaseKey = le32(plain.data() + kKeyOffset);

    if (header.version == JetVersion::Jet3) {
        const unsigned char* field = plain.data() + kPasswordOffset;
        std::size_t length = 0;
        while (length < 20 && field[length] != 0)
            ++length;
        header.storedPassword.assign(reinterpret_cast<const char*>(field), length);
    } else {
        // Jet 4 masks the 40-byte field further with the whole days of the creation date (a double
        // at 0x72), taken as a little-endian 32-bit number and repeated.
        double created = 0;
        std::memcpy(&created, plain.data() + kCreationDateOffset, sizeof created);
        std::uint32_t days = 0;
        if (created >= -2147483648.0 && created < 2147483648.0) {
            days = static_cast<std::uint32_t>(static_cast<std::int32_t>(created));
        }
        const unsigned char mask[4] = {static_cast<unsigned char>(days), static_cast<unsigned char>(days >> 8),
                                       static_cast<unsigned char>(days >> 16), static_cast<unsigned char>(days >> 24)};
        std::string field(40, '\0');
        for (std::size_t i = 0; i < field.size(); ++i) {
            field[i] = static_cast<char>(plain[kPasswordOffset + i] ^ mask[i % 4]);
        }
        std::size_t length = 0;
        while (length + 1 < field.size() && (field[length] != 0 || field[length + 1] != 0))
            length += 2;
        header.storedPassword = field.substr(0, length);
    }
    return header;
}

std::string storedPasswordUtf8(const FileHeader& header, const std::string& jet3Charset) {
    const auto* raw = reinterpret_cast<const unsigned char*>(header.storedPassword.data());
    if (header.version == JetVersion::Jet4) return utf16leToUtf8(raw, header.storedPassword.size());
    CodePageDecoder decoder(jet3Charset);
    return decoder.decode(raw, header.storedPassword.size());
}

bool passwordAccepted(const FileHeader& header, const std::string& jet3Charset, const std::string& supplied) {
    if (header.storedPassword.empty()) return true;
    return storedPasswordUtf8(header, jet3Charset) == supplied;
}

}  // namespace kaven::data::access

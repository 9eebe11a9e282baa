// Text of Access files: Jet 4 Unicode (with its compressed form) and Jet 3 code-page text, to UTF-8.
#include "access/access_text.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace kaven::data::access {

namespace {

// Turns the text bytes of Access files into UTF-8. Both Jet 4 decoders run inside decodeInto,
// which sizes the output for the worst case, lets a Utf8Writer fill it and trims it; the writer
// carries a high surrogate from one unit to the next, so it has to be flushed at the end. Jet 3
// text goes through an iconv handle that CodePageDecoder holds for its lifetime. Malformed input
// becomes U+FFFD and decoding goes on.
constexpr char32_t kReplacement = 0xFFFD;

// Writes UTF-8 through a raw pointer into space reserved beforehand (at most 3 bytes per input
// byte), pairing UTF-16 surrogates; a lone surrogate becomes U+FFFD.
class Utf8Writer {
public:
    explicit Utf8Writer(char* out) : out_(out) {}

    // Ignores a waiting high surrogate, so callers flush first to keep the output in order.
    void codePoint(char32_t c) {
        if (c < 0x80) {
            *out_++ = static_cast<char>(c);
        } else if (c < 0x800) {
            *out_++ = static_cast<char>(0xC0 | (c >> 6));
            *out_++ = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *out_++ = static_cast<char>(0xE0 | (c >> 12));
            *out_++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *out_++ = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            *out_++ = static_cast<char>(0xF0 | (c >> 18));
            *out_++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *out_++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *out_++ = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    void unit(char16_t u) {
        // ASCII after a waiting high surrogate must not take this shortcut: the last branch writes
        // the U+FFFD before it.
        if (u < 0x80 && !pendingHigh_) {
            *out_++ = static_cast<char>(u);
        } else if (u >= 0xD800 && u <= 0xDBFF) {
            flush();
            pendingHigh_ = u;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            if (pendingHigh_) {
                // D83D then DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
                codePoint(0x10000 + ((char32_t(pendingHigh_) - 0xD800) << 10) + (u - 0xDC00));
                pendingHigh_ = 0;
            } else {
                codePoint(kReplacement);
            }
        } else {
            flush();
            codePoint(u);
        }
    }
    void flush() {
        if (pendingHigh_) codePoint(kReplacement);
        pendingHigh_ = 0;
    }
    char* end() const { return out_; }

private:
    char* out_;
    // Zero means none is waiting; a stored value is always D800 to DBFF.
    char16_t pendingHigh_ = 0;
};

// Decodes into `out` (its capacity is reused): reserves the worst case, writes, trims.
template <typename Decode>
void decodeInto(std::string& out, std::size_t inputBytes, Decode decode) {
    // The writer checks no bounds, so this size must cover everything: two input bytes give at
    // most three output bytes, and a lone odd byte gives three, which the factor of 3 covers.
    out.resize(inputBytes * 3 + 4);
    Utf8Writer writer(out.data());
    decode(writer);
    writer.flush();
    out.resize(static_cast<std::size_t>(writer.end() - out.data()));
}

}  // namespace

void utf16leToUtf8(const unsigned char* data, std::size_t size, std::string& out) {
    decodeInto(out, size, [&](Utf8Writer& writer) {
        std::size_t i = 0;
        for (; i + 1 < size; i += 2)
            writer.unit(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
        if (i < size) {
            writer.flush();
            writer.codePoint(kReplacement);
        }
    });
}

void jet4TextToUtf8(const unsigned char* data, std::size_t size, std::string& out) {
    // Without the FF FE mark the value is plain UTF-16LE; the size test comes first so that short
    // values are not read past their end.
    if (size < 2 || data[0] != 0xFF || data[1] != 0xFE) {
        utf16leToUtf8(data, size, out);
        return;
    }
    decodeInto(out, size, [&](Utf8Writer& writer) {
        bool oneByte = true;
        std::size_t i = 2;
        while (i < size) {
            // Only the first byte of a character is tested, so in two-byte mode 41 00 is still
            // "A". After the mark, 41 00 42 30 00 43 reads as "A", U+3042, "C".
            if (data[i] == 0) {
                oneByte = !oneByte;
                ++i;
            } else if (oneByte) {
                writer.unit(data[i]);
                ++i;
            } else if (i + 1 < size) {
                writer.unit(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
                i += 2;
            } else {
                writer.flush();
                writer.codePoint(kReplacement);
                ++i;
            }
        }
    });
}

std::string utf16leToUtf8(const unsigned char* data, std::size_t size) {
    std::string out;
    utf16leToUtf8(data, size, out);
    return out;
}

std::string jet4TextToUtf8(const unsigned char* data, std::size_t size) {
    std::string out;
    jet4TextToUtf8(data, size, out);
    return out;
}

std::string jet3CharsetName(std::uint16_t codePage) {
    if (const char* forced = std::getenv("MDB_JET3_CHARSET"); forced && *forced) return forced;
    if (codePage == 0) return "CP1252";
    return "CP" + std::to_string(codePage);
}

CodePageDecoder::CodePageDecoder(const std::string& charset) : handle_(iconv_open("UTF-8", charset.c_str())) {
    // Throwing here means the destructor does not run, so iconv_close never gets the invalid
    // handle.
    if (handle_ == reinterpret_cast<iconv_t>(-1)) {
        throw std::runtime_error("the character set " + charset + " of the file is not supported");
    }
}

CodePageDecoder::~CodePageDecoder() { iconv_close(handle_); }

std::string CodePageDecoder::decode(const unsigned char* data, std::size_t size) {
    std::string out;
    iconv(handle_, nullptr, nullptr, nullptr, nullptr);  // fresh shift state for every value
    char* in = const_cast<char*>(reinterpret_cast<const char*>(data));
    std::size_t inLeft = size;
    char buffer[1024];
    while (inLeft > 0) {
        char* outPtr = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t rc = iconv(handle_, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
        if (rc == static_cast<std::size_t>(-1)) {
            // The buffer is merely full: its bytes are already appended and iconv has advanced the
            // input, so the loop resumes there.
            if (errno == E2BIG) continue;
            // An invalid or incomplete sequence: mark it (U+FFFD) and go on with the next byte.
            out += "\xEF\xBF\xBD";
            // Skipping a single byte guarantees progress and gives the byte after a bad lead byte
            // its own chance to convert.
            ++in;
            --inLeft;
        }
    }
    return out;
}

}  // namespace kaven::data::access

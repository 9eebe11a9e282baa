// Jet text decoding: the compressed Unicode form, surrogate pairs and code-page text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "access/access_text.h"

namespace kaven::data::access {
namespace {

// Feeds raw stored bytes to the Jet decoders and compares the results with UTF-8 literals. Jet 4
// text goes through this helper as a pointer and a length, so an empty vector arrives as length 0;
// Jet 3 text goes through a CodePageDecoder built for a named charset, and that name is checked
// separately against the header's code page number.
std::string decodeJet4(const std::vector<unsigned char>& bytes) { return jet4TextToUtf8(bytes.data(), bytes.size()); }

TEST(AccessText, Jet4TextDecodesEveryStoredForm) {
    struct Case {
        const char* what;
        std::vector<unsigned char> stored;
        std::string expected;
    };
    // A leading FF FE marks compressed text, one byte per character, and a 00 byte switches to
    // two-byte units and back: A1 8C between two 00 bytes is U+8CA1. A half pair or an odd last
    // byte becomes U+FFFD without losing its neighbours.
    const std::vector<Case> cases = {
        {"plain UTF-16", {'A', 0, 'b', 0}, "Ab"},
        {"compressed ASCII", {0xFF, 0xFE, 'A', 'b', 'c'}, "Abc"},
        {"compressed, switching to two bytes and back",
         {0xFF, 0xFE, 'a', 0x00, 0xA1, 0x8C, 0x00, 'z'},  // a 財 z
         "a\xE8\xB2\xA1z"},
        {"compressed Latin-1 letters", {0xFF, 0xFE, 0xFC}, "\xC3\xBC"},                      // ü
        {"surrogate pair (outside the BMP)", {0x3D, 0xD8, 0x00, 0xDE}, "\xF0\x9F\x98\x80"},  // 😀
        {"surrogate pair inside compressed text", {0xFF, 0xFE, 'x', 0x00, 0x40, 0xD8, 0x0B, 0xDC}, "x\xF0\xA0\x80\x8B"},
        {"lone high surrogate",
         {0x3D, 0xD8, 'a', 0},
         "\xEF\xBF\xBD"
         "a"},
        {"dangling odd byte", {'a', 0, 'b'}, "a\xEF\xBF\xBD"},
        {"empty", {}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decodeJet4(c.stored), c.expected) << c.what;
}

TEST(AccessText, Jet3TextUsesTheFileCodePage) {
    struct Case {
        const char* charset;
        std::vector<unsigned char> stored;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"CP1252", {'M', 0xFC, 'l', 'l', 'e', 'r', 0x80}, "M\xC3\xBCller\xE2\x82\xAC"},  // Müller€
        {"CP950", {0xB0, 0x5D, 0xB0, 0xC8}, "\xE8\xB2\xA1\xE5\x8B\x99"},                 // 財務 (Big5)
        {"CP936", {0xB2, 0xC6, 0xCE, 0xF1}, "\xE8\xB4\xA2\xE5\x8A\xA1"},                 // 财务 (GBK)
    };
    for (const Case& c : cases) {
        CodePageDecoder decoder(c.charset);
        EXPECT_EQ(decoder.decode(c.stored.data(), c.stored.size()), c.expected) << c.charset;
    }
}

TEST(AccessText, Jet3CharsetFollowsHeaderCodePage) {
    // The expected names hold only while this variable is unset.
    if (std::getenv("MDB_JET3_CHARSET")) GTEST_SKIP() << "MDB_JET3_CHARSET is set in this environment";
    EXPECT_EQ(jet3CharsetName(950), "CP950");
    EXPECT_EQ(jet3CharsetName(936), "CP936");
    // A code page of 0 falls back to CP1252.
    EXPECT_EQ(jet3CharsetName(0), "CP1252");
}

}  // namespace
}  // namespace kaven::data::access

// Header page of Access files: format recognition and the database password of Jet 3 and Jet 4.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "access/access_header.h"
#include "access/access_reader.h"
#include "core/errors.h"
#include "support/test_support.h"

namespace kaven::data::access {
namespace {

using kaven::test::fixture;

// Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty string, not
// an error.
std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The header is a stream cipher over the plain bytes, so XOR-ing the password into the stored bytes
// of a file without one gives the header of the same file with that password.
std::string withPassword(std::string file, const std::vector<unsigned char>& passwordField) {
    // The password field starts at 0x42. Where the plain byte is 0 the file stores the key byte k,
    // and k ^ p deciphers to p. The index is not checked, so the file must hold at least 0x42
    // bytes plus the field's length.
    for (std::size_t i = 0; i < passwordField.size(); ++i)
        file[0x42 + i] = static_cast<char>(file[0x42 + i] ^ passwordField[i]);
    return file;
}

// Low byte first, two bytes a character: 'A' (U+0041) gives 41 00 and 門 (U+9580) gives 80 95.
std::vector<unsigned char> ucs2(const std::u16string& text) {
    std::vector<unsigned char> bytes;
    for (char16_t c : text) {
        bytes.push_back(static_cast<unsigned char>(c & 0xFF));
        bytes.push_back(static_cast<unsigned char>(c >> 8));
    }
    return bytes;
}

TEST(AccessHeader, RecognisesJet3AndJet4AndRejectsOtherFiles) {
    KAVEN_REQUIRE_FIXTURES();
    struct Case {
        std::string what;
        std::string bytes;
        bool recognised;
        JetVersion version;
        std::size_t pageSize;
    };
    const std::string jet4 = readBytes(fixture("ornix4_sample.mdb")).substr(0, 4096);
    const std::string jet3 = readBytes(fixture("realworld/nwind.mdb")).substr(0, 2048);
    std::string ace = jet4;
    ace[0x14] = 0x02;  // Access 2007 format code
    std::string otherEngine = jet4;
    // The new name has the same 15 characters as the span it replaces, so the bytes after it stay
    // where they were.
    otherEngine.replace(4, 15, "Standard ACE DB");
    // The short case ends at 0x40, before the password field at 0x42 begins.
    const std::vector<Case> cases = {
        {"Jet 4", jet4, true, JetVersion::Jet4, 4096},     {"Jet 3", jet3, true, JetVersion::Jet3, 2048},
        {"Access 2007 format", ace, false, {}, 0},         {"another engine", otherEngine, false, {}, 0},
        {"too short", jet4.substr(0, 0x40), false, {}, 0}, {"text", std::string(4096, 'x'), false, {}, 0},
    };
    for (const Case& c : cases) {
        const auto header = parseHeader(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size());
        ASSERT_EQ(header.has_value(), c.recognised) << c.what;
        // A refused file has no header to compare, so its version and page size in the table are
        // not looked at.
        if (!header) continue;
        EXPECT_EQ(header->version, c.version) << c.what;
        EXPECT_EQ(header->pageSize, c.pageSize) << c.what;
        EXPECT_EQ(header->codePage, 1252) << c.what;
        EXPECT_TRUE(header->storedPassword.empty()) << c.what;
    }
}

TEST(AccessHeader, StoredPasswordIsReadFromBothLayouts) {
    KAVEN_REQUIRE_FIXTURES();
    struct Case {
        const char* file;
        std::size_t headerBytes;
        std::vector<unsigned char> field;  // the password as the layout stores it
        std::string expected;              // UTF-8
    };
    // Both 20-character passwords fill the field to its full width, 20 bytes in Jet 3 and 40 in
    // Jet 4, where no zero byte ends the text.
    const std::vector<Case> cases = {
        {"realworld/nwind.mdb", 2048, {'P', 0xE4, 's', 's', 'W', 'o', 'r', 't'}, "PässWort"},  // Jet 3: CP1252 bytes
        {"realworld/nwind.mdb", 2048, std::vector<unsigned char>(20, 'z'), std::string(20, 'z')},  // full 20 bytes
        {"ornix4_sample.mdb", 4096, ucs2(u"門禁Ab9"), "門禁Ab9"},                                  // Jet 4: UCS-2
        {"ornix4_sample.mdb", 4096, ucs2(u"abcdefghijklmnopqrst"), "abcdefghijklmnopqrst"},
    };
    for (const Case& c : cases) {
        const std::string bytes = withPassword(readBytes(fixture(c.file)).substr(0, c.headerBytes), c.field);
        const auto header = parseHeader(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        ASSERT_TRUE(header) << c.file;
        EXPECT_EQ(storedPasswordUtf8(*header, "CP1252"), c.expected) << c.file;
        EXPECT_TRUE(passwordAccepted(*header, "CP1252", c.expected));
        EXPECT_FALSE(passwordAccepted(*header, "CP1252", ""));
        // One character too many must fail as well; for the 20-character passwords this shows that
        // input is not cut to the field's length before it is compared.
        EXPECT_FALSE(passwordAccepted(*header, "CP1252", c.expected + "x"));
    }
    // The generated fixture carries "secret" in the Jet 4 layout.
    const std::string protectedFile = readBytes(fixture("ornix4_sample_pw.mdb")).substr(0, 4096);
    const auto header = parseHeader(reinterpret_cast<const unsigned char*>(protectedFile.data()), protectedFile.size());
    ASSERT_TRUE(header);
    EXPECT_EQ(storedPasswordUtf8(*header, "CP1252"), "secret");
}

TEST(AccessHeader, Jet3FileWithPasswordOpensOnlyWithIt) {
    KAVEN_REQUIRE_FIXTURES();
    kaven::test::TempDir dir;
    const std::string path = dir.file("nwind_pw.mdb");
    // The whole file is taken here, not just the header page, because loadAccessFile reads the
    // tables too.
    const std::string bytes = withPassword(readBytes(fixture("realworld/nwind.mdb")), {'N', 'o', 'r', 'd'});
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // it is loaded.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

    // This differs from the password by case alone, so the comparison must be case-sensitive.
    EXPECT_THROW(loadAccessFile(path, "nord"), ConnectionError);
    EXPECT_THROW(loadAccessFile(path, ""), ConnectionError);
    SqliteDb db = loadAccessFile(path, "Nord");
    EXPECT_TRUE(db);
}

}  // namespace
}  // namespace kaven::data::access

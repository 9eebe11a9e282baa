// Access files damaged on purpose, one fault each, as found by fuzzing the reader: the reader must
// read what is sound, refuse what is not with a connection error, and never read outside a page or
// follow a chain of long-value rows without end.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "access/access_reader.h"
#include "core/errors.h"
#include "support/test_support.h"

namespace kaven::data {
namespace {

using kaven::test::fixture;

constexpr std::size_t kPage = 4096;

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

unsigned u16(const std::string& file, std::size_t at) {
    return static_cast<unsigned char>(file[at]) |
           (static_cast<unsigned>(static_cast<unsigned char>(file[at + 1])) << 8);
}

std::uint32_t u32(const std::string& file, std::size_t at) {
    return u16(file, at) | (std::uint32_t(u16(file, at + 2)) << 16);
}

void putU32(std::string& file, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        file[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A link of a long value stored over several pages: the single row of a long-value page, which
// starts with the page/row pointer (page << 8 | row) of the next link, 0 for the last one.
struct Link {
    std::size_t page;
    std::size_t slot;   // file offset of the row's entry in the page's offset table
    std::size_t start;  // file offset of the row itself
    std::uint32_t next;
};

// The links of every long value that spans pages: single-row long-value pages whose pointer is 0
// (the last link) or names row 0 of another long-value page.
std::vector<Link> chainLinks(const std::string& file) {
    auto isLongValuePage = [&](std::size_t page) {
        const std::size_t at = page * kPage;
        return page > 0 && at + kPage <= file.size() && file[at] == 0x01 && file.compare(at + 4, 4, "LVAL") == 0;
    };
    std::vector<Link> links;
    for (std::size_t page = 1; page < file.size() / kPage; ++page) {
        const std::size_t at = page * kPage;
        if (!isLongValuePage(page) || u16(file, at + 12) != 1) continue;
        const std::size_t start = at + (u16(file, at + 14) & 0x1FFF);
        const std::uint32_t next = u32(file, start);
        if (next == 0 || ((next & 0xFF) == 0 && isLongValuePage(next >> 8)))
            links.push_back(Link{page, at + 14, start, next});
    }
    return links;
}

struct LongValues {
    std::string memoLength;
    std::string memoEnd;
    std::string oleLength;
};

LongValues longValuesOfTheTypeZoo(const std::string& path) {
    SqliteDb db = loadAccessFile(path, "");
    sqlite3_stmt* statement = nullptr;
    const char* sql =
        "SELECT (SELECT length(MemoCol) FROM TypeZoo WHERE length(MemoCol) > 4000), "
        "(SELECT substr(MemoCol, -14) FROM TypeZoo WHERE length(MemoCol) > 4000), "
        "(SELECT length(OleCol) FROM TypeZoo WHERE length(OleCol) > 4000)";
    EXPECT_EQ(sqlite3_prepare_v2(db.handle(), sql, -1, &statement, nullptr), SQLITE_OK);
    LongValues values;
    if (sqlite3_step(statement) == SQLITE_ROW) {
        auto text = [&](int column) {
            const auto* p = sqlite3_column_text(statement, column);
            return p ? std::string(reinterpret_cast<const char*>(p)) : std::string("<NULL>");
        };
        values = LongValues{text(0), text(1), text(2)};
    }
    sqlite3_finalize(statement);
    return values;
}

// The row offsets of long-value pages carry flag bits above the offset, like those of data pages;
// a reader that took them for part of the offset read far past the page.
TEST(AccessHostileFile, LongValueRowsWhoseOffsetsCarryFlagBitsAreReadWhole) {
    KAVEN_REQUIRE_FIXTURES();
    std::string file = readBytes(fixture("types_jet4.mdb"));
    const std::vector<Link> links = chainLinks(file);
    ASSERT_GE(links.size(), 10u) << "the fixture's long values span fewer pages than expected";
    for (std::size_t i = 0; i < links.size(); ++i) {
        const unsigned flag = i % 2 == 0 ? 0x8000 : 0x4000;
        file[links[i].slot + 1] = static_cast<char>(static_cast<unsigned char>(file[links[i].slot + 1]) | (flag >> 8));
    }
    kaven::test::TempDir dir;
    writeBytes(dir.file("flagged.mdb"), file);

    const LongValues values = longValuesOfTheTypeZoo(dir.file("flagged.mdb"));
    EXPECT_EQ(values.memoLength, "20580");
    EXPECT_EQ(values.memoEnd, "行 line 1199 – ");
    EXPECT_EQ(values.oleLength, "20000");
}

// A chain whose link points back at an earlier link would repeat that link's bytes as if they were
// new ones; with a damaged length as well it grew until memory ran out.
TEST(AccessHostileFile, LongValueChainThatLoopsBackIsRefusedAsDamaged) {
    KAVEN_REQUIRE_FIXTURES();
    const std::string original = readBytes(fixture("types_jet4.mdb"));
    const std::vector<Link> links = chainLinks(original);
    // Three links in a row: first -> second -> third; the second then points back at the first, or
    // at itself.
    std::size_t at = 0;
    while (at + 2 < links.size() &&
           !(links[at].next == links[at + 1].page << 8 && links[at + 1].next == links[at + 2].page << 8))
        ++at;
    ASSERT_LT(at + 2, links.size()) << "the fixture holds no long value over three pages";
    const Link& first = links[at];
    const Link& second = links[at + 1];
    struct Case {
        const char* what;
        std::uint32_t target;
    };
    const std::vector<Case> cases = {
        {"back to the first link", std::uint32_t(first.page) << 8},
        {"to itself", std::uint32_t(second.page) << 8},
    };
    kaven::test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string file = original;
        putU32(file, second.start, c.target);
        writeBytes(dir.file("loop.mdb"), file);
        try {
            loadAccessFile(dir.file("loop.mdb"), "");
            ADD_FAILURE() << "a looping long value was read";
        } catch (const ConnectionError& error) {
            EXPECT_NE(std::string(error.what()).find("a long value of table TypeZoo is damaged"), std::string::npos)
                << error.what();
        }
    }
}

// The catalogue table's definition (page 2) names the row that holds its page map: bytes 55 (the
// row) and 56 to 58 (the page). A map pointer moved to a row that does not exist left libmdb walking
// a missing map while the list of tables was read.
TEST(AccessHostileFile, CatalogueWithoutItsPageMapIsRefusedAsDamaged) {
    KAVEN_REQUIRE_FIXTURES();
    std::string file = readBytes(fixture("pelmor40_sample.mdb"));
    constexpr std::size_t kCatalogueMapRow = 2 * kPage + 55;
    file[kCatalogueMapRow] = 1;
    file[kCatalogueMapRow + 1] = 13;
    kaven::test::TempDir dir;
    writeBytes(dir.file("catalogue.mdb"), file);
    try {
        loadAccessFile(dir.file("catalogue.mdb"), "");
        ADD_FAILURE() << "a catalogue without its page map was read";
    } catch (const ConnectionError& error) {
        EXPECT_NE(std::string(error.what()).find("the list of tables cannot be read"), std::string::npos)
            << error.what();
    }
}

}  // namespace
}  // namespace kaven::data

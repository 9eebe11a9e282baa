// Access reader: every table copied with typed values, the ACCESS collation, the database
// password, and clean failures on files that are not whole Access databases.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unicode/ucol.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "access/access_reader.h"
#include "access/sqlite_backend.h"
#include "core/errors.h"
#include "support/test_support.h"

namespace kaven::data {
namespace {

namespace fs = std::filesystem;
using kaven::test::fixture;

// --- small helpers over the sqlite3 C API ---------------------------------------------------

struct StatementCloser {
    // Every Statement in these tests is declared after the SqliteDb it belongs to, so it is
    // destroyed first and finalized while the connection is still open.
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementCloser>;

// A statement that does not compile is recorded as a non-fatal failure and comes back empty,
// because SQLite sets the pointer to null on error. Callers must check for that before stepping,
// as rows() does. Only the first statement in the text is compiled, since the tail pointer is not
// asked for.
Statement prepare(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot prepare " << sql << ": " << sqlite3_errmsg(db);
    }
    return Statement(raw);
}

// One cell as text: NULL as "<NULL>", a BLOB as "<blob N>", a REAL with full precision.
std::string cellText(sqlite3_stmt* s, int column) {
    // The type is asked for before any value is read, because sqlite3_column_text may convert the
    // cell and the type reported afterwards is undefined.
    switch (sqlite3_column_type(s, column)) {
        case SQLITE_NULL:
            return "<NULL>";
        case SQLITE_BLOB:
            return "<blob " + std::to_string(sqlite3_column_bytes(s, column)) + ">";
        case SQLITE_FLOAT: {
            std::ostringstream out;
            // Seventeen significant digits identify a double exactly. They also show its last
            // binary digits, so e reads as 2.7182818284590451, while 3.25, which is exact in
            // binary, stays 3.25.
            out.precision(17);
            out << sqlite3_column_double(s, column);
            return out.str();
        }
        default:
            // Integers land here too and are turned into decimal text by SQLite. The pointer
            // belongs to the statement and is valid only until the next step or conversion, so the
            // copy into the returned string is needed.
            return reinterpret_cast<const char*>(sqlite3_column_text(s, column));
    }
}

// Runs a query to its end and returns the cells as text, row by row. A query that does not compile
// gives an empty list, with the failure already recorded by prepare(), so callers that index into
// the result check its size first.
std::vector<std::vector<std::string>> rows(const SqliteDb& db, const std::string& sql) {
    std::vector<std::vector<std::string>> result;
    Statement s = prepare(db.handle(), sql);
    if (!s) return result;
    while (sqlite3_step(s.get()) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int i = 0; i < sqlite3_column_count(s.get()); ++i)
            row.push_back(cellText(s.get(), i));
        result.push_back(std::move(row));
    }
    return result;
}

// The first cell of the first row. A query without rows gives "<no row>", which differs from the
// "<NULL>" of a row whose cell is null, so a wrong label in a WHERE clause cannot pass for a null
// value.
std::string scalar(const SqliteDb& db, const std::string& sql) {
    const auto all = rows(db, sql);
    return all.empty() || all.front().empty() ? "<no row>" : all.front().front();
}

// The Access serial of a civil date and time (days since 1899-12-30; before it the integer part is
// negative and the time still adds its fraction, so 1899-12-29 18:00 is -1.75).
double serial(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    // Years are counted from March, so that the leap day is the last day of its year and needs no
    // special case: January and February become months 10 and 11 of the year before. For
    // 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468
    // is 0, which gives serial 25569.
    const int y = year - (month <= 2 ? 1 : 0);
    // Integer division rounds towards zero, so negative years are shifted by 399 to make it round
    // down. That keeps yoe between 0 and 399.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const std::int64_t daysSince1970 = std::int64_t(era) * 146097 + doe - 719468;
    const std::int64_t days = daysSince1970 + 25569;  // 1970-01-01 is serial 25569
    const double fraction = (hour * 3600 + minute * 60 + second) / 86400.0;
    // Day zero belongs to the adding branch: 1899-12-30 07:05:59 is 25559 / 86400, about 0.2958.
    // For earlier days the time moves the serial further from zero, although it is later in the
    // day.
    return days >= 0 ? double(days) + fraction : double(days) - fraction;
}

// Reads the expected row counts as file, then table, then count from tab-separated lines. Further
// fields on a line are ignored, and a count that does not start with a number makes std::stol
// throw, which fails the test. A manifest that cannot be opened gives an empty map, so the caller
// has to check the size.
std::map<std::string, std::map<std::string, long>> manifest() {
    std::map<std::string, std::map<std::string, long>> byFile;
    std::ifstream in(fixture("MANIFEST.tsv"));
    std::string line;
    while (std::getline(in, line)) {
        // rfind with position 0 can match only at the start of the line, so this is a prefix test
        // that skips the column heading.
        if (line.empty() || line[0] == '#' || line.rfind("file\t", 0) == 0) continue;
        std::istringstream fields(line);
        std::string file, table, count;
        std::getline(fields, file, '\t');
        std::getline(fields, table, '\t');
        std::getline(fields, count, '\t');
        byFile[file][table] = std::stol(count);
    }
    return byFile;
}

// --- every table, every row -------------------------------------------------------------------

TEST(AccessReader, EveryTableOfEveryFixtureIsCopiedWithItsRowCount) {
    KAVEN_REQUIRE_FIXTURES();
    const auto expected = manifest();
    // Without this check an unread manifest would leave the loop below with nothing to do, and the
    // test would pass without opening a file.
    ASSERT_GE(expected.size(), 6u) << "MANIFEST.tsv not read";
    for (const auto& [file, tables] : expected) {
        SCOPED_TRACE(file);
        const std::string password = file == "ornix4_sample_pw.mdb" ? "secret" : "";
        SqliteDb db = loadAccessFile(fixture(file), password);
        // The names found in the copy and the names in the manifest are collected separately and
        // compared as sets. A table that was not copied fails the comparison, and so does one that
        // was copied but is not listed.
        std::set<std::string> copied;
        for (const auto& row : rows(db, "SELECT name FROM sqlite_master WHERE type = 'table'"))
            copied.insert(row[0]);
        std::set<std::string> listed;
        for (const auto& [table, count] : tables) {
            listed.insert(table);
            // The name is quoted because table names may hold blanks, as "Order Details" does in
            // the Northwind file.
            EXPECT_EQ(scalar(db, "SELECT count(*) FROM \"" + table + "\""), std::to_string(count)) << table;
        }
        EXPECT_EQ(copied, listed);
    }
}

TEST(AccessReader, ColumnsAreDeclaredWithTheTypesTheQueryLayerMaps) {
    KAVEN_REQUIRE_FIXTURES();
    SqliteDb db = loadAccessFile(fixture("types_jet4.mdb"), "");
    // Keyed by column name, so the order of the columns is not checked, but a missing, extra or
    // differently typed column makes the maps unequal.
    std::map<std::string, std::string> declared;
    for (const auto& row : rows(db, "SELECT name, type FROM pragma_table_info('TypeZoo')"))
        declared[row[0]] = row[1];
    const std::map<std::string, std::string> expected = {
        {"ID", "INTEGER"},
        {"Label", "TEXT"},
        {"TextCol", "TEXT"},
        {"TextNoComp", "TEXT"},
        {"MemoCol", "TEXT"},
        {"ByteCol", "INTEGER"},
        {"IntCol", "INTEGER"},
        {"LongCol", "INTEGER"},
        {"SingleCol", "REAL"},
        {"DoubleCol", "REAL"},
        {"DateCol", "DATETIME"},
        {"BoolCol", "BOOLEAN"},
        {"GuidCol", "TEXT"},
        {"OleCol", "BLOB"},
        {"BinaryCol", "BLOB"},
        {"CurrencyCol", "DECIMAL TEXT"},  // exact digits; see the values below
        {"DecimalCol", "DECIMAL TEXT"},
    };
    EXPECT_EQ(declared, expected);
    const std::string createSql = scalar(db, "SELECT sql FROM sqlite_master WHERE name = 'TypeZoo'");
    EXPECT_NE(createSql.find("\"TextCol\" TEXT COLLATE ACCESS"), std::string::npos) << createSql;
    EXPECT_NE(createSql.find("\"MemoCol\" TEXT COLLATE ACCESS"), std::string::npos) << createSql;
    EXPECT_NE(createSql.find("\"CurrencyCol\" DECIMAL TEXT COLLATE ACCESS_DECIMAL"), std::string::npos) << createSql;
}

// --- values -----------------------------------------------------------------------------------

class TypeZoo : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so every TEST_F below works on its own
    // freshly loaded copy.
    void SetUp() override {
        KAVEN_REQUIRE_FIXTURES();
        db_ = loadAccessFile(fixture("types_jet4.mdb"), "");
    }
    // Evaluates an SQL expression on the row with the given label. The expression is pasted in as
    // it stands, so a case can wrap a column in quote(), typeof() or hex() to see what plain text
    // would hide. The label is pasted in without escaping and must not hold a single quote.
    std::string value(const std::string& label, const std::string& expression) {
        return scalar(db_, "SELECT " + expression + " FROM TypeZoo WHERE Label = '" + label + "'");
    }
    SqliteDb db_;
};

TEST_F(TypeZoo, DatesAreStoredAsTheirRawSerialOutsideLibmdbsRangeToo) {
    struct Case {
        const char* label;
        double expected;
    };
    const std::vector<Case> cases = {
        {"maximums", serial(9999, 12, 31, 23, 59, 59)},
        {"minimums / negatives", serial(1850, 6, 15, 10, 30, 15)},
        {"negative date with time 1899-12-29 18:00", -1.75},
        {"date 0100-01-01 (Access minimum)", serial(100, 1, 1)},
        {"date zero 1899-12-30 00:00", 0.0},
        {"time only 07:05:59", serial(1899, 12, 30, 7, 5, 59)},
        {"date 1900-01-01 00:00:01", serial(1900, 1, 1, 0, 0, 1)},
        {"leap day with time", serial(2024, 2, 29, 23, 59, 59)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // DATETIME has numeric affinity: a whole-day serial may come back typed integer.
        ASSERT_NE(value(c.label, "typeof(DateCol) IN ('real', 'integer')"), "0");
        // The tolerance is in days: 1e-6 of a day is about 0.09 seconds, enough for rounding in
        // the fraction but too small to hide a time that is one second off.
        EXPECT_NEAR(std::stod(value(c.label, "DateCol")), c.expected, 1e-6);  // well under a second
    }
    // Checks serial() against a constant worked out by hand, because most expected values above
    // come from that helper and an error in its sign rule would otherwise go into them.
    EXPECT_EQ(serial(1899, 12, 29, 18), -1.75);  // the helper agrees with the engine's rule
    // A null date has to stay null and not turn into serial 0, which is a real date, 1899-12-30.
    EXPECT_EQ(value("all NULL", "DateCol"), "<NULL>");
}

TEST_F(TypeZoo, ValuesKeepTheirTypeAndContent) {
    struct Case {
        const char* label;
        const char* expression;
        std::string expected;
    };
    // Expected values are written the way cellText() renders them. quote() is used where null and
    // empty text must be told apart, as it gives NULL for one and '' for the other. The Currency
    // extremes have 19 significant digits, more than a double can hold, so a copy that went
    // through floating point would show different last digits here.
    const std::vector<Case> cases = {
        // NULL stays apart from the empty text
        {"all NULL", "quote(TextCol)", "NULL"},
        {"all NULL", "quote(MemoCol)", "NULL"},
        {"date zero 1899-12-30 00:00", "quote(TextCol)", "''"},
        {"date zero 1899-12-30 00:00", "quote(MemoCol)", "''"},
        // Yes/No as 1 / 0, never NULL
        {"typical", "BoolCol", "1"},
        {"all NULL", "BoolCol", "0"},
        {"typical", "BoolCol = true", "1"},
        // numbers
        {"typical", "ByteCol || '/' || IntCol || '/' || LongCol", "42/1234/123456789"},
        {"maximums", "ByteCol || '/' || IntCol || '/' || LongCol", "255/32767/2147483647"},
        {"minimums / negatives", "IntCol || '/' || LongCol", "-32768/-2147483648"},
        {"typical", "typeof(LongCol)", "integer"},
        {"typical", "SingleCol", "3.25"},
        {"typical", "DoubleCol", "2.7182818284590451"},
        // Currency and Decimal: every digit, as text without trailing zeros
        {"typical", "typeof(CurrencyCol) || '/' || typeof(DecimalCol)", "text/text"},
        {"typical", "CurrencyCol", "1234.56"},
        {"typical", "DecimalCol", "98765.4321"},
        {"minimums / negatives", "CurrencyCol", "-922337203685477.5808"},
        {"minimums / negatives", "DecimalCol", "-99999999999999.9999"},
        {"maximums", "CurrencyCol", "922337203685477.5807"},
        {"maximums", "DecimalCol", "99999999999999.9999"},
        {"date zero 1899-12-30 00:00", "CurrencyCol || '/' || DecimalCol", "0/0"},
        {"time only 07:05:59", "CurrencyCol || '/' || DecimalCol", "0.0001/0.0001"},
        {"date 1900-01-01 00:00:01", "CurrencyCol || '/' || DecimalCol", "1/1"},
        {"fractional numbers", "CurrencyCol", "0.3333"},
        {"fractional numbers", "DecimalCol", "-0.0001"},
        // texts
        {"Traditional Chinese", "TextCol", "繁體中文測試：資料庫轉換（門禁）"},
        {"Simplified Chinese", "MemoCol", "门禁系统"},
        {"accented Latin", "TextNoComp", "Müller, Jürgen"},
        {"supplementary plane (surrogates)", "TextCol", "𠀋 Ext-B and 😀 emoji"},
        {"supplementary plane (surrogates)", "MemoCol", "𠀋𡈽😀"},
        {"blanks around", "'[' || TextCol || ']'", "[  padded  ]"},
        {"control characters", "MemoCol", "line1\r\nline2\r\nline3"},
        {"255-char text", "length(TextCol)", "255"},
        {"long memo (multi-page)", "length(MemoCol)", "20580"},
        {"long memo (multi-page)", "substr(MemoCol, 1, 10)", "第0行 line 0"},
        // GUID, OLE, binary
        {"typical", "GuidCol", "{6F9619FF-8B86-D011-B42D-00C04FC964FF}"},
        {"maximums", "typeof(OleCol) || length(OleCol)", "blob20000"},
        {"typical", "hex(BinaryCol)", "00112233445566778899AABBCCDDEEFF"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(value(c.label, c.expression), c.expected) << c.label << ": " << c.expression;
}

TEST_F(TypeZoo, CurrencyAndDecimalCompareAndSortByValue) {
    struct Case {
        const char* query;
        std::string expected;
    };
    // In the two list queries the inner SELECT sorts and group_concat joins the result, so a
    // single string shows the whole order. Rows holding 1 are left out because many rows share
    // that value: 14 of them in CurrencyCol. A declared type containing TEXT gives the column text
    // affinity, so SQLite turns a literal such as 100 into '100' before comparing. The result then
    // depends on the column's collation: "> 100" finds 1234.56 and the maximum, hence 2.
    const std::vector<Case> cases = {
        // by value, not as text: "1234.56" > "922..." as text, and the negatives come first
        {"SELECT group_concat(CurrencyCol, ' ') FROM (SELECT CurrencyCol FROM TypeZoo WHERE CurrencyCol IS NOT NULL "
         "AND CurrencyCol <> 1 ORDER BY CurrencyCol)",
         "-922337203685477.5808 0 0.0001 0.3333 1234.56 922337203685477.5807"},
        {"SELECT group_concat(DecimalCol, ' ') FROM (SELECT DecimalCol FROM TypeZoo WHERE DecimalCol IS NOT NULL "
         "AND DecimalCol <> 1 ORDER BY DecimalCol DESC)",
         "99999999999999.9999 98765.4321 0.0001 0 -0.0001 -99999999999999.9999"},
        // against number literals, whole and fractional
        {"SELECT count(*) FROM TypeZoo WHERE CurrencyCol > 100", "2"},
        {"SELECT count(*) FROM TypeZoo WHERE CurrencyCol = 1", "14"},
        {"SELECT count(*) FROM TypeZoo WHERE DecimalCol = 98765.4321", "1"},
        {"SELECT count(*) FROM TypeZoo WHERE DecimalCol < 0", "2"},
        {"SELECT count(*) FROM TypeZoo WHERE CurrencyCol BETWEEN 0.0001 AND 0.5", "2"},
        // the exact extremes, and arithmetic on the text
        {"SELECT Label FROM TypeZoo WHERE CurrencyCol = '922337203685477.5807'", "maximums"},
        {"SELECT Label FROM TypeZoo ORDER BY CurrencyCol DESC LIMIT 1", "maximums"},
        {"SELECT printf('%.2f', CurrencyCol * 2) FROM TypeZoo WHERE Label = 'typical'", "2469.12"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scalar(db_, c.query), c.expected) << c.query;
}

TEST(AccessReader, DatesWrittenByAccessItselfKeepTheirDays) {
    KAVEN_REQUIRE_FIXTURES();
    SqliteDb db = loadAccessFile(fixture("realworld/DateTestDatabase.mdb"), "");
    struct Case {
        int id;
        double dateTime, date, time;
    };
    // All values are whole days, so no fraction is involved and only the day count is tested. Row
    // 3 has dates on both sides of day zero: 1898-01-01 is negative and 1900-01-01 is 2. Rows 3
    // and 4 hold a different year in each column, so columns that were mixed up would show.
    const std::vector<Case> cases = {
        {1, serial(2021, 12, 2), serial(2021, 12, 2), serial(2021, 12, 2)},
        {2, serial(9999, 1, 1), serial(9999, 1, 1), serial(9999, 1, 1)},
        {3, serial(1898, 1, 1), serial(1899, 1, 1), serial(1900, 1, 1)},
        {4, serial(632, 1, 1), serial(633, 1, 1), serial(634, 1, 1)},
    };
    for (const Case& c : cases) {
        const auto row =
            rows(db, "SELECT DateTimeCol, DateCol, TimeCol FROM DateTest WHERE IDCol = " + std::to_string(c.id));
        // Must be fatal, as the lines below index into the first row.
        ASSERT_EQ(row.size(), 1u) << c.id;
        EXPECT_NEAR(std::stod(row[0][0]), c.dateTime, 1e-6) << c.id;
        EXPECT_NEAR(std::stod(row[0][1]), c.date, 1e-6) << c.id;
        EXPECT_NEAR(std::stod(row[0][2]), c.time, 1e-6) << c.id;
    }
}

TEST(AccessReader, MemoLongerThanLibmdbsBindBufferIsCopiedWhole) {
    KAVEN_REQUIRE_FIXTURES();
    SqliteDb db = loadAccessFile(fixture("ornix4_sample.mdb"), "");
    // length() of a text counts characters, so the memo is cast to a BLOB to count its UTF-8
    // bytes, where each Chinese character takes three. The start and a line near the end are
    // checked as well, since a length alone would not show damaged content.
    const auto row = rows(db,
                          "SELECT length(CAST(Remark AS BLOB)), substr(Remark, 1, 14), Remark LIKE '%line 299%' "
                          "FROM HolderData WHERE HolderNo = '0010'");
    ASSERT_EQ(row.size(), 1u);
    EXPECT_GT(std::stol(row[0][0]), 16384);
    EXPECT_EQ(row[0][1], "備註第0行：門禁權限調整紀錄");
    EXPECT_EQ(row[0][2], "1");  // the last of its 300 lines is there
}

TEST(AccessReader, Jet3FileIsReadInTheCodePageOfItsHeader) {
    KAVEN_REQUIRE_FIXTURES();
    SqliteDb db = loadAccessFile(fixture("realworld/nwind.mdb"), "");
    // The rows of all copied tables are added up, so a table that was lost or cut short changes
    // the total.
    long total = 0;
    for (const auto& row : rows(db, "SELECT name FROM sqlite_master WHERE type = 'table'")) {
        total += std::stol(scalar(db, "SELECT count(*) FROM \"" + row[0] + "\""));
    }
    EXPECT_EQ(total, 4032);
    // Table names go through the same code page as the cell values. Read in the wrong one, the ä
    // would come out as another character and the name would not be found.
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM sqlite_master WHERE name = 'Umsätze'"), "1");
    EXPECT_EQ(scalar(db, "SELECT City FROM Customers WHERE CustomerID = 'ANATR'"), "México D.F.");
    EXPECT_EQ(scalar(db, "SELECT quote(Region) FROM Customers WHERE CustomerID = 'ALFKI'"), "NULL");
}

// --- the ACCESS collation ---------------------------------------------------------------------

TEST(AccessCollation, ComparesLikeTheAccessEngine) {
    // An empty in-memory database with only the collation registered is enough here, because the
    // texts are bound as parameters and no Access file is read.
    SqliteDb db = SqliteDb::openMemory();
    registerAccessCollation(db.handle());
    struct Case {
        const char* left;
        const char* right;
        int expected;  // sign of left - right
    };
    const std::vector<Case> cases = {
        {"abc", "ABC", 0},      {"ÄBC", "äbc", 0},  {"müller", "MÜLLER", 0}, {"привет", "ПРИВЕТ", 0},
        {"Ωμέγα", "ΩΜΈΓΑ", 0},  {"a", "ä", -1},  // accents count
        {" 0004 ", "0004", -1},                  // blanks count and sort first
        {"0004", "0004 ", -1},  {"abc", "abd", -1}, {"B", "a", 1},           {"財務部", "財務部", 0},
    };
    // Reduces a comparison to its sign, using both = and < so that the two operators are seen to
    // agree with each other. Parameters have no collation of their own, so ACCESS has to be named
    // explicitly.
    Statement s = prepare(db.handle(),
                          "SELECT CASE WHEN ?1 = ?2 COLLATE ACCESS THEN 0 "
                          "WHEN ?1 < ?2 COLLATE ACCESS THEN -1 ELSE 1 END");
    for (const Case& c : cases) {
        // A statement that has returned a row must be reset before new values can be bound.
        // Without the reset the bind calls would fail and the first pair would be compared again.
        sqlite3_reset(s.get());
        // SQLITE_STATIC tells SQLite not to copy the text, so it has to stay alive and unchanged
        // until the step is done. The case table holds string literals, which do.
        sqlite3_bind_text(s.get(), 1, c.left, -1, SQLITE_STATIC);
        sqlite3_bind_text(s.get(), 2, c.right, -1, SQLITE_STATIC);
        ASSERT_EQ(sqlite3_step(s.get()), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(s.get(), 0), c.expected) << "'" << c.left << "' vs '" << c.right << "'";
    }
}

// Texts of ASCII letters and digits only are compared without the collator: every pair of such
// texts, and such a text against one with any other character, must still compare as the root
// collator at secondary strength compares them.
TEST(AccessCollation, LettersAndDigitsCompareAsTheCollatorDoes) {
    SqliteDb db = SqliteDb::openMemory();
    registerAccessCollation(db.handle());
    UErrorCode status = U_ZERO_ERROR;
    // An empty locale name selects the root collator. The function pointer given as deleter closes
    // it on every way out of the test, including a failed ASSERT.
    std::unique_ptr<UCollator, void (*)(UCollator*)> collator(ucol_open("", &status), &ucol_close);
    ASSERT_TRUE(U_SUCCESS(status));
    // At secondary strength accents count and letter case does not, since case is a tertiary
    // difference.
    ucol_setStrength(collator.get(), UCOL_SECONDARY);
    // Non-ignorable handling makes blanks and punctuation count as characters of their own, which
    // the cases with padded numbers rely on.
    ucol_setAttribute(collator.get(), UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
    ASSERT_TRUE(U_SUCCESS(status));

    // Every text of up to three characters over digits and letters of both cases at the edges of
    // their ranges, and a few with a blank, punctuation or an accent.
    const std::string alphabet = "09AZaz5m";
    std::vector<std::string> texts = {"", "a-1", "a 1", "_", "ä1", "Z~", "00012 ", "0.5", "1a\x7f"};
    std::vector<std::string> shorter = {""};
    // Each round appends every character of the alphabet to every text of the previous length.
    // That gives 8, 64 and 512 texts, and 593 in all with the nine written out above.
    for (int length = 1; length <= 3; ++length) {
        std::vector<std::string> longer;
        for (const std::string& text : shorter)
            for (const char c : alphabet)
                longer.push_back(text + c);
        texts.insert(texts.end(), longer.begin(), longer.end());
        shorter = std::move(longer);
    }
    Statement s = prepare(db.handle(),
                          "SELECT CASE WHEN ?1 = ?2 COLLATE ACCESS THEN 0 "
                          "WHEN ?1 < ?2 COLLATE ACCESS THEN -1 ELSE 1 END");
    int differing = 0;
    // The left side takes every seventh text and the right side takes all of them: 85 * 593, or
    // 50405 pairs. This keeps the run short while each text still appears on the right against
    // texts of many shapes.
    for (std::size_t i = 0; i < texts.size(); i += 7)
        for (const std::string& right : texts) {
            const std::string& left = texts[i];
            // Both sides are passed with explicit lengths, here and in the bind calls below, so
            // the collator and SQLite are given exactly the same bytes.
            const UCollationResult expected =
                ucol_strcollUTF8(collator.get(), left.data(), static_cast<int32_t>(left.size()), right.data(),
                                 static_cast<int32_t>(right.size()), &status);
            ASSERT_TRUE(U_SUCCESS(status));
            sqlite3_reset(s.get());
            sqlite3_bind_text(s.get(), 1, left.data(), static_cast<int>(left.size()), SQLITE_STATIC);
            sqlite3_bind_text(s.get(), 2, right.data(), static_cast<int>(right.size()), SQLITE_STATIC);
            ASSERT_EQ(sqlite3_step(s.get()), SQLITE_ROW);
            const int want = expected == UCOL_LESS ? -1 : expected == UCOL_GREATER ? 1 : 0;
            // The counter goes up only on a mismatch, because && skips its right side otherwise.
            // Just the first ten are printed, so a wholly wrong comparison does not flood the
            // output, while the check after the loop still reports the full number.
            if (sqlite3_column_int(s.get(), 0) != want && ++differing <= 10)
                ADD_FAILURE() << "'" << left << "' vs '" << right << "': " << sqlite3_column_int(s.get(), 0)
                              << ", the collator says " << want;
        }
    EXPECT_EQ(differing, 0);
}

TEST(AccessCollation, CopiedTextColumnsOrderAndJoinWithoutRegardToCase) {
    KAVEN_REQUIRE_FIXTURES();
    SqliteDb db = loadAccessFile(fixture("ornix4_sample.mdb"), "");
    // The blank-padded department number sorts before the bare one.
    const auto departments = rows(db,
                                  "SELECT DepartmentNo, DepartmentName FROM DepartmentData "
                                  "WHERE trim(DepartmentNo) = '0004' ORDER BY DepartmentNo");
    // The exact count is fatal because the next lines index both rows. It also shows that the
    // padded and the bare number stay two different values.
    ASSERT_EQ(departments.size(), 2u);
    EXPECT_EQ(departments[0][0], " 0004 ");
    EXPECT_EQ(departments[1][0], "0004");
    EXPECT_EQ(departments[1][1], "財務會計部");

    // Plain comparisons on a copied column use its collation: no COLLATE needed in the query.
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM CardData WHERE CardID = 'f00d'"), "1");
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM DepartmentData WHERE DepartmentNo = 'a01'"), "1");

    // Wanted.Code is declared without a collation and therefore has SQLite's BINARY one. When both
    // operands of a comparison are columns, the left one's collation is used, so the join below
    // has to keep c.CardID on the left to ignore case. The code 'nope' matches no card and must
    // add nothing.
    db.exec("CREATE TEMP TABLE Wanted (Code TEXT); INSERT INTO Wanted VALUES ('f00d'), ('0000abcd1234'), ('nope')");
    EXPECT_EQ(scalar(db, "SELECT group_concat(c.CardID, ',') FROM CardData c JOIN Wanted w ON c.CardID = w.Code"),
              "0000ABCD1234,F00D");
    // IN compares under the collation of its left operand, so either spelling finds the
    // department, and a row that matches both is still counted once.
    EXPECT_EQ(scalar(db,
                     "SELECT count(*) FROM (SELECT DISTINCT DepartmentNo FROM DepartmentData "
                     "WHERE DepartmentNo IN ('a01', 'A01'))"),
              "1");
}

// --- the database password --------------------------------------------------------------------

TEST(AccessReader, DatabasePasswordIsCheckedAgainstTheFileHeader) {
    KAVEN_REQUIRE_FIXTURES();
    struct Case {
        const char* file;
        const char* password;
        bool opens;
    };
    const std::vector<Case> cases = {
        {"ornix4_sample_pw.mdb", "secret", true},   {"ornix4_sample_pw.mdb", "Secret", false},  // letter case counts
        {"ornix4_sample_pw.mdb", "secret ", false}, {"ornix4_sample_pw.mdb", "", false},
        {"ornix4_sample_pw.mdb", "wrong", false},   {"ornix4_sample.mdb", "", true},
        {"ornix4_sample.mdb", "anything", true},  // a file without a password ignores the one given
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " / '" + c.password + "'");
        if (c.opens) {
            SqliteDb db = loadAccessFile(fixture(c.file), c.password);
            EXPECT_EQ(scalar(db, "SELECT count(*) FROM CardData"), "17");
            continue;
        }
        // Only ConnectionError is caught. An exception of any other type leaves the test body and
        // is reported as a failure, so the type is checked along with the text.
        try {
            loadAccessFile(fixture(c.file), c.password);
            ADD_FAILURE() << "opened with a wrong password";
        } catch (const ConnectionError& error) {
            const std::string text = error.what();
            EXPECT_NE(text.find("password is not valid"), std::string::npos) << text;
            EXPECT_NE(text.find(c.file), std::string::npos) << text;
            // Searching for an empty string always succeeds at position 0, so the check that the
            // password is not shown makes sense only for a password with characters in it.
            if (*c.password) {
                EXPECT_EQ(text.find(c.password), std::string::npos) << "password shown: " << text;
            }
        }
    }
}

// --- files that are not whole Access databases ------------------------------------------------

void writeBytes(const std::string& path, const std::string& bytes) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete when the function returns. Opening it this way also replaces whatever an
    // earlier call wrote to the same path.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators hand over raw bytes. The formatted istream_iterator would skip
    // whitespace and so drop bytes from the binary content.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The sequence of mt19937 for a given seed is fixed by the C++ standard, so the same seed gives
// the same bytes on every machine and a failure can be repeated.
std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 engine(seed);
    std::string bytes(size, '\0');
    for (char& b : bytes)
        b = static_cast<char>(engine() & 0xFF);
    return bytes;
}

TEST(AccessReader, UnreadableFilesFailWithConnectionErrorAndTheTestProcessSurvives) {
    KAVEN_REQUIRE_FIXTURES();
    kaven::test::TempDir dir;
    const std::string original = readBytes(fixture("ornix4_sample.mdb"));
    // The cases below cut 16 pages of 4096 bytes, exactly 64 KB, off the end. With a smaller file
    // that subtraction would wrap around to a huge unsigned value.
    ASSERT_GT(original.size(), 64u * 1024);

    struct Case {
        const char* name;
        std::string path;
        const char* reasonPart;
    };
    std::vector<Case> cases;
    // Writes the bytes and adds the matching case in one go. An empty reasonPart leaves the reason
    // open, since an empty string is found in any message; it is used where the damage can surface
    // at different points of the read.
    auto file = [&](const char* name, const std::string& bytes, const char* reasonPart) {
        writeBytes(dir.file(name), bytes);
        cases.push_back({name, dir.file(name), reasonPart});
    };
    file("first_page.mdb", original.substr(0, 4096), "incomplete");
    file("first_half.mdb", original.substr(0, original.size() / 2), "incomplete");
    file("random.mdb", randomBytes(64 * 1024, 7), "not an Access");
    file("empty.mdb", "", "empty");
    file("text.mdb", "Standard Jet DB, but only as text\n", "not an Access");
    // A valid header and catalogue start, then noise: libmdb itself meets the damage.
    file("header_then_noise.mdb", original.substr(0, 3 * 4096) + randomBytes(original.size() - 3 * 4096, 11), "");
    // Whole pages missing from the end: the tables come up short.
    file("pages_missing.mdb", original.substr(0, original.size() - 16 * 4096), "");
    fs::create_directory(dir.file("folder.mdb"));
    cases.push_back({"folder.mdb", dir.file("folder.mdb"), "not a file"});
    cases.push_back({"missing.mdb", dir.file("missing.mdb"), "does not exist"});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case must end in a ConnectionError that names the full path, gives the expected
        // reason and does not repeat the password. The password is passed even for files that are
        // not databases, so the early failures are covered too.
        try {
            loadAccessFile(c.path, "pw-not-to-show");
            ADD_FAILURE() << "loaded a broken file";
        } catch (const ConnectionError& error) {
            const std::string text = error.what();
            EXPECT_NE(text.find(c.path), std::string::npos) << text;
            EXPECT_NE(text.find(c.reasonPart), std::string::npos) << text;
            EXPECT_EQ(text.find("pw-not-to-show"), std::string::npos) << text;
        }
    }
}

// --- the reader program ----------------------------------------------------------------------

// Sets an environment variable for the life of the object and restores it afterwards.
class ScopedEnv {
public:
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may stop being valid once the variable changes. The name is kept as a bare pointer and must
    // outlive the object; the tests pass literals.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) previous_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    // A variable that was unset before is removed again and not left empty, as the two can mean
    // different things to the code that reads it. Nested objects are destroyed in reverse order,
    // so each one puts back the value it found.
    ~ScopedEnv() {
        if (previous_) {
            ::setenv(name_, previous_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    // A copy would restore the variable a second time, possibly after another object had changed
    // it.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> previous_;
};

TEST(AccessReader, ReaderProgramChosenByEnvironmentGetsThePathAsArgumentAndNeverThePassword) {
    kaven::test::TempDir dir;
    // A stand-in reader that answers with its own command line as the failure text.
    const std::string echoArgs = dir.file("echo-args");
    // The script answers with the letter E, the length of the text in eight bytes with the lowest
    // first, and then the text. The length is written as a single octal escape followed by seven
    // zero bytes, so the message must stay below 256 bytes: a length of 65 becomes \101.
    writeBytes(echoArgs,
               "#!/bin/sh\n"
               R"sh(msg="args:$*"; printf "E\\$(printf %o ${#msg})\\0\\0\\0\\0\\0\\0\\0%s" "$msg")sh"
               "\n");
    // A file written through a stream is not executable, so the script could not be started
    // without this.
    ASSERT_EQ(::chmod(echoArgs.c_str(), 0755), 0);
    // This file is never created. The last case still expects the reader's own answer, so the
    // program has to be started even when the path does not exist.
    const std::string path = dir.file("some file.mdb");

    struct Case {
        const char* what;
        std::string reader;
        std::string reasonPart;
    };
    // A folder is reported just like a missing program, so it is not enough that the path exists.
    // In the last case the path must be followed at once by the closing full stop, so any argument
    // after it would break the match.
    const std::vector<Case> cases = {
        {"missing", dir.file("nothing-here"), "the Access reader program kaven-mdb-reader was not found"},
        {"a folder", dir.path(), "the Access reader program kaven-mdb-reader was not found"},
        {"failing program", "/bin/false", "exit code 1"},
        {"command line", echoArgs, "args:" + path + "."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnv reader("KAVEN_MDB_READER", c.reader);
        try {
            loadAccessFile(path, "pw-not-to-show");
            ADD_FAILURE() << "no error";
        } catch (const ConnectionError& error) {
            const std::string text = error.what();
            EXPECT_NE(text.find(path), std::string::npos) << text;
            EXPECT_NE(text.find(c.reasonPart), std::string::npos) << text;
            EXPECT_EQ(text.find("pw-not-to-show"), std::string::npos) << text;
        }
    }
}

TEST(AccessReader, ReaderProgramIsNeverTakenFromTheBuildTree) {
    // access_tests has no reader beside it: with the variable empty, nothing else may be tried.
    ScopedEnv reader("KAVEN_MDB_READER", "");
    try {
        loadAccessFile("/nonexistent/some.mdb", "");
        ADD_FAILURE() << "no error";
    } catch (const ConnectionError& error) {
        EXPECT_NE(std::string(error.what()).find("kaven-mdb-reader was not found"), std::string::npos) << error.what();
    }
}

TEST(AccessReader, ReaderProgramStartsWithAMinimalEnvironmentAndLimitsScaledToTheFile) {
    kaven::test::TempDir dir;
    // A stand-in reader that answers with its environment (but for the PWD the shell adds).
    const std::string echoEnv = dir.file("echo-env");
    // Uses the same answer format as the script in the test above, but with two bytes for the
    // length: 300 is sent as 44 and 1, because 1 * 256 + 44 is 300. An environment with unexpected
    // variables may pass 255 bytes and must still arrive whole to be shown. tr turns the newline
    // after the last variable into a blank, which is why each expected text ends in one.
    writeBytes(echoEnv,
               "#!/bin/sh\n"
               R"sh(msg="$(env | grep -v '^PWD=' | sort | tr '\n' ' ')"; n=${#msg}; )sh"
               R"sh(printf "E\\$(printf %o $((n % 256)))\\$(printf %o $((n / 256)))\\0\\0\\0\\0\\0\\0%s" "$msg")sh"
               "\n");
    ASSERT_EQ(::chmod(echoEnv.c_str(), 0755), 0);
    // One byte over a full megabyte, to show how a started megabyte is counted: the expected
    // limits rise from 20 to 22 seconds and from 256 to 260 MB.
    const std::string oneMegabyteAndOne = dir.file("big.mdb");
    writeBytes(oneMegabyteAndOne, std::string((1 << 20) + 1, '\0'));

    struct Case {
        const char* what;
        std::string path;
        std::string memorySetting;
        std::string environment;
    };
    // A memory setting that is a number replaces the computed limit, while an empty one or a word
    // leaves it at 260. The processor limit stays at 22 in all three cases with the large file, so
    // the memory setting does not affect it.
    const std::vector<Case> cases = {
        {"no file", dir.file("missing.mdb"), "",
         "KAVEN_MDB_READER_CPU_SECONDS=20 KAVEN_MDB_READER_MEMORY_MB=256 PATH=/usr/bin:/bin "},
        {"1 MB and a byte", oneMegabyteAndOne, "",
         "KAVEN_MDB_READER_CPU_SECONDS=22 KAVEN_MDB_READER_MEMORY_MB=260 PATH=/usr/bin:/bin "},
        {"memory set", oneMegabyteAndOne, "4000",
         "KAVEN_MDB_READER_CPU_SECONDS=22 KAVEN_MDB_READER_MEMORY_MB=4000 PATH=/usr/bin:/bin "},
        {"memory setting not a number", oneMegabyteAndOne, "lots",
         "KAVEN_MDB_READER_CPU_SECONDS=22 KAVEN_MDB_READER_MEMORY_MB=260 PATH=/usr/bin:/bin "},
    };
    ScopedEnv reader("KAVEN_MDB_READER", echoEnv);
    // Placed in the environment of the test process only so that it could leak. It appears in none
    // of the expected texts, so passing it on to the reader would fail every case.
    ScopedEnv secret("KAVEN_SQL_PASSWORD", "sql-secret");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnv memory("KAVEN_MDB_READER_MEMORY_MB", c.memorySetting);
        try {
            loadAccessFile(c.path, "");
            ADD_FAILURE() << "no error";
        } catch (const ConnectionError& error) {
            // The whole message is compared, not searched, so one additional variable in the
            // reader's environment is enough to fail.
            EXPECT_EQ(error.what(), "The Access file \"" + c.path + "\" cannot be opened: " + c.environment + ".");
        }
    }
}

// Processor seconds used by the reaped child processes of the test so far.
double childProcessorSeconds() {
    // RUSAGE_CHILDREN covers only children that have ended and been waited for, so the time of a
    // reader shows up here once loadAccessFile has reaped it. The figure adds up over the whole
    // test process, which means that callers have to take the difference of two readings.
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Two real files, each with one byte changed in a table's property blob in the catalogue (column
// formats and captions): libmdb's own catalogue reader loops allocating without end on the first
// and reads past its buffer on the second. The copy needs no property and never decodes them, so
// both files read whole, quickly.
TEST(AccessReader, DamagedTablePropertiesDoNotStopTheCopy) {
    KAVEN_REQUIRE_FIXTURES();
    struct Case {
        const char* file;
        std::size_t offset;
        char original;
        char changed;
        const char* table;
        const char* rows;
    };
    const std::vector<Case> cases = {
        {"realworld/DateTestDatabase.mdb", 0x24CEA, 0x09, 0x00, "DateTest", "6"},
        {"realworld/nwind.mdb", 0x175017, 0x00, 0x4A, "Order Details", "2155"},
    };
    kaven::test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string bytes = readBytes(fixture(c.file));
        ASSERT_GT(bytes.size(), c.offset);
        // The offsets hold for these exact files. With any other content the changed byte would
        // hit something else and the test would no longer exercise the property blob.
        ASSERT_EQ(bytes[c.offset], c.original) << "the fixture is not the expected file";
        bytes[c.offset] = c.changed;
        const std::string path = dir.file("mutated.mdb");
        writeBytes(path, bytes);
        // Processor time of the reader, not the clock: a busy machine must not fail the test.
        const double before = childProcessorSeconds();
        SqliteDb db = loadAccessFile(path, "");
        EXPECT_EQ(scalar(db, std::string("SELECT count(*) FROM \"") + c.table + "\""), c.rows);
        EXPECT_LT(childProcessorSeconds() - before, 5.0);
    }
}

// A reader that needs more memory than it is allowed ends with a connection error that says so:
// the 13 MB file needs more than 48 MB.
TEST(AccessReader, ReaderOverItsMemoryCapFailsWithConnectionErrorThatSaysSo) {
    KAVEN_REQUIRE_FIXTURES();
    // The cap is deliberately far too low for the file. The expected message repeats the figure,
    // so the test also shows that the setting reached the reader and was not replaced by the
    // computed limit.
    ScopedEnv memory("KAVEN_MDB_READER_MEMORY_MB", "20");
    try {
        loadAccessFile(fixture("pelmor40_large.mdb"), "");
        ADD_FAILURE() << "loaded within the cap";
    } catch (const ConnectionError& error) {
        EXPECT_NE(std::string(error.what()).find("the reading process ran out of memory (20 MB allowed)"),
                  std::string::npos)
            << error.what();
    }
}

// --- blank and damaged catalogues ------------------------------------------------------------

// Marks as deleted (flag 0x4000 of the row's offset) every row of the catalogue table, whose
// definition is on page 2, of a Jet 4 file that holds `marker` in UTF-16 or one-byte form, or every
// row when `marker` is empty.
std::string withCatalogueRowsDeleted(std::string file, const std::string& marker) {
    // The file is taken by value, so the caller's bytes stay as they were and can be used for
    // another variant.
    constexpr std::size_t kPage = 4096;
    // The marker in UTF-16 with the low byte first: each character is followed by a zero byte.
    // This is right for ASCII markers only.
    std::string wide;
    for (char c : marker) {
        wide.push_back(c);
        wide.push_back('\0');
    }
    // Reads a 16-bit number with the low byte first. The casts through unsigned char matter
    // because plain char may be signed, and a byte such as 0x80 would then fill the upper bits
    // with ones.
    auto u16 = [&](std::size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(file[at])) |
               (static_cast<unsigned>(static_cast<unsigned char>(file[at + 1])) << 8);
    };
    // Starts at the second page, leaving the file header alone, and stops at the last whole page.
    for (std::size_t page = kPage; page + kPage <= file.size(); page += kPage) {
        if (file[page] != 0x01 || u16(page + 4) != 2 || u16(page + 6) != 0) continue;  // data page of table 2
        const unsigned rowCount = u16(page + 12);
        // Rows are stored from the end of the page downwards, so a row ends where the one before
        // it starts, and the first ends with the page. With offsets 0x0F00 and 0x0E80, row 0
        // covers bytes 3840 to 4095 and row 1 covers 3712 to 3839.
        std::size_t end = kPage;
        for (unsigned row = 0; row < rowCount; ++row) {
            // The row offsets follow the 14-byte page header, two bytes for each row.
            const std::size_t slot = page + 14 + 2 * row;
            // The lower 13 bits are the offset within the page and the upper three are flags,
            // which must be masked off before the value is used as a position.
            const std::size_t start = u16(slot) & 0x1FFF;
            const std::string bytes = file.substr(page + start, end > start ? end - start : 0);
            if (marker.empty() || bytes.find(wide) != std::string::npos || bytes.find(marker) != std::string::npos)
                file[slot + 1] = static_cast<char>(static_cast<unsigned char>(file[slot + 1]) | 0x40);  // deleted
            // Moved on for every row, marked or not, since the next row's end depends on this
            // start. Skipping it for some rows would make the following slice too long and match
            // markers that belong to a neighbour.
            end = start;
        }
    }
    return file;
}

TEST(AccessReader, BlankDatabaseOpensEmptyAndAnUnreadableCatalogueSaysSo) {
    KAVEN_REQUIRE_FIXTURES();
    kaven::test::TempDir dir;
    const std::string typeZoo = readBytes(fixture("types_jet4.mdb"));

    const std::string blank = dir.file("blank.mdb");
    // Removes only the catalogue rows that mention the one user table. The other rows remain, and
    // that is what sets a blank database apart from the damaged one further down.
    writeBytes(blank, withCatalogueRowsDeleted(typeZoo, "TypeZoo"));
    SqliteDb db = loadAccessFile(blank, "");
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM sqlite_master"), "0");
    // The empty copy is a working database like any other.
    EXPECT_EQ(scalar(db, "SELECT 'a' = 'A' COLLATE ACCESS"), "1");

    const std::string damaged = dir.file("damaged.mdb");
    // An empty marker deletes every catalogue row. The same absence of user tables must now be
    // reported as an error and not as an empty database.
    writeBytes(damaged, withCatalogueRowsDeleted(typeZoo, ""));
    try {
        loadAccessFile(damaged, "");
        ADD_FAILURE() << "a file without a catalogue opened";
    } catch (const ConnectionError& error) {
        EXPECT_NE(std::string(error.what()).find("no readable table was found in the file"), std::string::npos)
            << error.what();
    }
}

TEST(AccessReader, DateThatCannotBeReadNamesItsTableAndColumn) {
    KAVEN_REQUIRE_FIXTURES();
    std::string bytes = readBytes(fixture("types_jet4.mdb"));
    // The stored serial of 2024-02-29 23:59:59 becomes one far beyond year 9999.
    const double stored = 45351.0 + 86399.0 / 86400.0;
    std::size_t found = std::string::npos;
    // The value is searched for at every byte offset, because numbers inside a row are not aligned
    // to eight bytes. memcpy is used for the same reason: reading through a double pointer at an
    // odd address would be undefined. The search stops at the first match.
    for (std::size_t at = 0; at + 8 <= bytes.size() && found == std::string::npos; ++at) {
        double value = 0;
        std::memcpy(&value, bytes.data() + at, sizeof value);
        if (std::fabs(value - stored) < 1e-6) found = at;
    }
    ASSERT_NE(found, std::string::npos) << "the date is not in the fixture";
    const double invalid = 2283143168.0;
    std::memcpy(bytes.data() + found, &invalid, sizeof invalid);
    kaven::test::TempDir dir;
    writeBytes(dir.file("bad_date.mdb"), bytes);

    // Loading has to succeed here, outside any try block: dates are copied as raw serials, and the
    // bad one is refused only when a query reads it through the backend.
    std::unique_ptr<Backend> backend = makeSqliteBackend(loadAccessFile(dir.file("bad_date.mdb"), ""));
    struct Case {
        const char* sql;
        const char* message;
    };
    // The second query renames the column, and the message must still name DateCol, the column in
    // the table, and not the alias Shown.
    const std::vector<Case> cases = {
        {"SELECT ID, DateCol FROM TypeZoo",
         "table TypeZoo, column DateCol: 2283143168 is not a valid date-time serial"},
        {"SELECT DateCol AS Shown FROM TypeZoo",
         "table TypeZoo, column DateCol: 2283143168 is not a valid date-time serial"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        try {
            backend->select(c.sql, {});
            ADD_FAILURE() << "no error";
        } catch (const DataError& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

TEST(AccessReader, FileWithoutReadPermissionFailsWithConnectionError) {
    KAVEN_REQUIRE_FIXTURES();
    // Root can read a file whatever its permission bits say, so the expected error would not
    // occur.
    if (::geteuid() == 0) GTEST_SKIP() << "running as root: every file is readable";
    kaven::test::TempDir dir;
    const std::string path = dir.file("locked.mdb");
    writeBytes(path, readBytes(fixture("ornix4_sample.mdb")));
    // The permissions are taken away only after the content is written, as the file could not be
    // opened for writing afterwards.
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    EXPECT_THROW(loadAccessFile(path, ""), ConnectionError);
}

TEST(AccessReader, ScrambledDataPagesNeverEscapeAsAnythingButConnectionError) {
    KAVEN_REQUIRE_FIXTURES();
    kaven::test::TempDir dir;
    // The six seeds give six fixed patterns of damage, and the seed is part of the trace and of
    // the file name, so a failing pattern can be produced again. At most 40 * 64, or 2560, bytes
    // change in each copy, fewer where runs overlap.
    const std::string original = readBytes(fixture("pelmor40_sample.mdb"));
    for (unsigned seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::string damaged = original;
        std::mt19937 engine(seed);
        // Overwrite a few runs of bytes past the header page.
        for (int run = 0; run < 40; ++run) {
            // The remainder keeps the start at least 65 bytes before the end, so a whole run of 64
            // bytes fits inside the file. The header page is left intact so that the damage is met
            // further in than the first checks.
            const std::size_t at = 4096 + engine() % (damaged.size() - 4096 - 64);
            for (std::size_t i = 0; i < 64; ++i)
                damaged[at + i] = static_cast<char>(engine() & 0xFF);
        }
        const std::string path = dir.file("damaged" + std::to_string(seed) + ".mdb");
        writeBytes(path, damaged);
        // Loading and failing with ConnectionError are both accepted. Any other exception type
        // would leave the loop and fail the test.
        try {
            SqliteDb db = loadAccessFile(path, "");
            EXPECT_TRUE(db);  // damage in unused space may leave the tables readable
        } catch (const ConnectionError&) {
        }
    }
}

}  // namespace
}  // namespace kaven::data

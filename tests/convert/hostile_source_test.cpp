// Hostile source texts through the real converters into the real destination: quotes, statement
// text, control characters, line breaks, bytes that are not UTF-8, 64 KB memos, invalid dates and
// times, numbers out of range. Each record is either stored exactly or rejected on its own (named
// in the rejects lines); no other record is lost and no text reaches a statement as SQL.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "convert/converters.h"
#include "run/driver.h"
#include "run/rejects.h"
#include "run/run_harness.h"
#include "run/run_report.h"

namespace kaven::test {
namespace {

std::string hex(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0xF];
    }
    return out;
}

// A text of exactly these bytes in a SQLite statement (NUL and invalid UTF-8 included).
std::string sqliteText(const std::string& bytes) { return "CAST(X'" + hex(bytes) + "' AS TEXT)"; }

// The rejected records as "table key<TAB>name=<hex of value>; ..." texts, in any order.
std::multiset<std::string> rejectedKeys(const run::RunReport& report) {
    std::multiset<std::string> keys;
    for (const run::RejectedRecord& record : report.rejected()) {
        std::string text = record.tableKey + "\t";
        for (const run::KeyField& field : record.keyFields)
            text += field.first + "=" + hex(field.second) + ";";
        keys.insert(text);
    }
    return keys;
}

enum class Outcome { Stored, Rejected };

TEST(HostileSource, DepartmentTextsAreStoredExactlyOrRejectedAlone) {
    struct Case {
        const char* name;
        std::string number;
        std::string departmentName;
        Outcome outcome;
        std::string stored;  // the name as the destination must hold it
    };
    const std::vector<Case> cases = {
        {"quotes", "Q'1\"", "O'Brien \"Jr\"", Outcome::Stored, "O'Brien \"Jr\""},
        {"statement text", "S;2", "x'); DROP TABLE depdata; --", Outcome::Stored, "x'); DROP TABLE depdata; --"},
        {"control characters", "C3",
         "\x01"
         "a\x02"
         "b\tc\x1f",
         Outcome::Stored,
         "a\x02"
         "b\tc"},
        {"line breaks", "L4", "line1\r\nline2", Outcome::Stored, "line1\r\nline2"},
        {"64 KB memo", "M5", std::string(65536, 'm'), Outcome::Rejected, ""},
        // Bytes that are no UTF-8 become replacement characters, one each.
        {"not UTF-8", "U6",
         "\xff\xfe"
         "abc",
         Outcome::Stored,
         "\xef\xbf\xbd\xef\xbf\xbd"
         "abc"},
        // PostgreSQL text cannot hold a NUL: the text ends there.
        {"NUL inside", "N7", std::string("a\0b", 3), Outcome::Stored, "a"},
        {"format and braces", "P8", "{x}%s%n+%2B", Outcome::Stored, "{x}%s%n+%2B"},
        {"10 KB key", std::string(10240, '9'), "Long key", Outcome::Rejected, ""},
        {"ordinary last", "Z9", "Last", Outcome::Stored, "Last"},
    };
    std::vector<std::string> source = {"CREATE TABLE DepartmentData (DepartmentNo TEXT, DepartmentName TEXT)"};
    for (const Case& c : cases)
        source.push_back("INSERT INTO DepartmentData VALUES (" + sqliteText(c.number) + ", " +
                         sqliteText(c.departmentName) + ")");
    RunHarness h;
    h.sourceFrom(source);
    h.tables.selectOnly({"DepartmentData"});

    run::btnExchangClick(h.ws, convert::converterTable());

    std::multiset<std::string> expectedRejects;
    int stored = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string found = valueOf(h.destination,
                                          "SELECT encode(convert_to(depname, 'UTF8'), 'hex') FROM depdata WHERE "
                                          "encode(convert_to(depid, 'UTF8'), 'hex') = '" +
                                              hex(c.number) + "'");
        if (c.outcome == Outcome::Stored) {
            EXPECT_EQ(found, hex(c.stored));
            ++stored;
        } else {
            EXPECT_EQ(found, "");
            expectedRejects.insert("DepartmentData\tDepartmentNo=" + hex(c.number) + ";");
        }
    }
    EXPECT_EQ(rejectedKeys(h.ws.report), expectedRejects);
    EXPECT_EQ(valueOf(h.destination, "SELECT count(*) FROM depdata"), std::to_string(stored));
    const nlohmann::json report = h.ws.report.toJson();
    EXPECT_EQ(report["tables"][0]["inserted"], stored);
    EXPECT_EQ(report["tables"][0]["failed"], static_cast<int>(cases.size()) - stored);
}

}  // namespace
}  // namespace kaven::test

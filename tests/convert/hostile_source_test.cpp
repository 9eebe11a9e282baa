// Hostile source texts through the real converters into the real destination: quotes, statement
// text, control characters, line breaks, bytes that are not UTF-8, 64 KB memos, invalid dates and
// times, numbers out of range. Each record is either stored exactly or rejected on its own (named
// in the rejects lines); no other record is lost and no text reaches a statement as SQL.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "convert/converters.h"
#include "convert/holders_test_support.h"
#include "core/conversions.h"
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
        // PostgreSQL text cannot hold a NUL: the record is refused rather than stored cut off.
        {"NUL inside", "N7", std::string("a\0b", 3), Outcome::Rejected, ""},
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

TEST(HostileSource, NumbersOutOfRangeAndInvalidTimesRejectOnlyTheirOwnPeriod) {
    struct Case {
        const char* name;
        std::string number, start, end, description;
        std::string stored;  // "start-end-name" as the destination holds it; empty when rejected
    };
    const std::vector<Case> cases = {
        {"ordinary", "5", "1899-12-30 08:00:00", "1899-12-30 17:30:00", "Day", "08:00:00-17:30:00-Day"},
        {"number out of range", "99999999999", "1899-12-30 08:00:00", "1899-12-30 09:00:00", "Huge", ""},
        {"number with text", "7abc", "1899-12-30 08:00:00", "1899-12-30 09:00:00", "Mixed", ""},
        {"negative number", "-3", "1899-12-30 01:00:00", "1899-12-30 02:00:00", "Below", "01:00:00-02:00:00-Below"},
        {"hour out of range", "8", "1899-12-30 25:99:00", "1899-12-30 09:00:00", "Bad hour", ""},
        {"time without a date", "12", "08:00", "09:00", "Bare", ""},
        {"statement as a time", "9", "08:00'; DROP TABLE period; --", "1899-12-30 09:00:00", "Injected", ""},
        {"64 KB description", "10", "1899-12-30 08:00:00", "1899-12-30 09:00:00", std::string(65536, 'd'), ""},
        {"quotes in the name", "11", "1899-12-30 10:00:00", "1899-12-30 11:00:00", "Tea 'n' \"cake\"",
         "10:00:00-11:00:00-Tea 'n' \"cake\""},
    };
    std::vector<std::string> source = {
        "CREATE TABLE Timer (TimerNo TEXT, TimerStart TEXT, TimerEnd TEXT, Description TEXT)"};
    for (const Case& c : cases)
        source.push_back("INSERT INTO Timer VALUES (" + sqliteText(c.number) + ", " + sqliteText(c.start) + ", " +
                         sqliteText(c.end) + ", " + sqliteText(c.description) + ")");
    RunHarness h;
    h.settings.ornix4 = false;
    h.sourceFrom(source);
    h.tables.selectOnly({"Timer"});

    run::btnExchangClick(h.ws, convert::converterTable());

    std::multiset<std::string> expectedRejects;
    int stored = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string found = valueOf(
            h.destination,
            "SELECT start_time || '-' || end_time || '-' || \"name\" FROM period WHERE id::text = '" + c.number + "'");
        EXPECT_EQ(found, c.stored);
        if (c.stored.empty())
            expectedRejects.insert("Timer\tTimerNo=" + hex(c.number) + ";");
        else
            ++stored;
    }
    EXPECT_EQ(rejectedKeys(h.ws.report), expectedRejects);
    EXPECT_EQ(valueOf(h.destination, "SELECT count(*) FROM period"), std::to_string(stored));
}

// An empty date is no date: the holder is written with the default. A date the holder has but
// that cannot be read fails the holder, with the field and the text in the message, and is never
// taken for no date (an unreadable quit date would make a leaver stay).
TEST(HostileSource, UnreadableHolderDatesFailTheHolderAndNameTheField) {
    data::Clock::set(data::DateTime::fromParts(2026, 12, 15, 9, 30, 5));
    struct Case {
        const char* name;
        std::string birthday, start, expired;
        std::string stored;   // "bday|onboard_date|quit_date" of the new user; empty: not written
        std::string failure;  // the holder's error; empty: none
    };
    const std::vector<Case> cases = {
        {"valid dates", "1990-04-01", "2020-01-02", "2030-12-31", "1990-04-01|2020-01-02 00:00:00|2030-12-31 00:00:00",
         ""},
        {"a server's dates", "1990-04-01", "2020-01-02 08:15:00.1234567", "2030-12-31 00:00:00.0000000 +08:00",
         "1990-04-01|2020-01-02 00:00:00|2030-12-31 00:00:00", ""},
        {"empty dates", "", "  ", "", "2026-12-15|2026-12-15 09:30:05|<NULL>", ""},
        {"days that do not exist", "2026-02-30", "2026-13-01", "2026-04-31", "",
         "field 'Birthday': '2026-02-30' is not a valid date and time"},
        {"zero date", "1990-04-01", "0000-00-00", "0000-00-00", "",
         "field 'StartDate': '0000-00-00' is not a valid date and time"},
        {"an offset no server writes", "1990-04-01", "2020-01-02", "2030-12-31 00:00:00 +8:00", "",
         "field 'ExpiredDate': '2030-12-31 00:00:00 +8:00' is not a valid date and time"},
        {"statement as a date", "1990-01-01'); DROP TABLE users; --", "x", "'", "",
         "field 'Birthday': '1990-01-01'); DROP TABLE users; --' is not a valid date and time"},
        {"64 KB date", std::string(65536, '9'), std::string(65536, '-'), "", "",
         "field 'Birthday': '" + std::string(65536, '9') + "' is not a valid date and time"},
        {"not UTF-8", "1990-04-01", "2020-01-02", "\x80", "", "field 'ExpiredDate': '"},
    };
    std::vector<std::string> source = {
        "CREATE TABLE HolderData (HolderNo TEXT, HolderName TEXT, DepartmentNo TEXT, Birthday TEXT, StartDate TEXT, "
        "ExpiredDate TEXT)"};
    for (std::size_t i = 0; i < cases.size(); ++i)
        source.push_back("INSERT INTO HolderData VALUES ('H" + std::to_string(i) + "', 'Holder', '', " +
                         sqliteText(cases[i].birthday) + ", " + sqliteText(cases[i].start) + ", " +
                         sqliteText(cases[i].expired) + ")");
    RunHarness h;
    h.settings.ornix4 = false;
    h.sourceFrom(source);
    h.tables.selectOnly({"HolderData"});

    run::btnExchangClick(h.ws, convert::converterTable());
    data::Clock::set(std::nullopt);

    std::vector<std::string> failures;
    for (const run::RejectedRecord& record : h.ws.report.rejected())
        failures.push_back(record.error);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string empno = "H" + std::to_string(i);
        EXPECT_EQ(valueOf(h.destination,
                          "SELECT COALESCE((SELECT bday || '|' || onboard_date || '|' || COALESCE(quit_date::text, "
                          "'<NULL>') FROM users WHERE empno = '" +
                              empno + "'), '')"),
                  c.stored);
        if (c.failure.empty()) continue;
        const bool named = std::any_of(failures.begin(), failures.end(),
                                       [&](const std::string& error) { return error.starts_with(c.failure); });
        EXPECT_TRUE(named) << c.failure.substr(0, 80);
    }
    const auto expectedFailures =
        std::count_if(cases.begin(), cases.end(), [](const Case& c) { return !c.failure.empty(); });
    EXPECT_EQ(tallyOf(h, "HolderData").failed, expectedFailures);
    EXPECT_EQ(static_cast<std::ptrdiff_t>(failures.size()), expectedFailures);
}

}  // namespace
}  // namespace kaven::test

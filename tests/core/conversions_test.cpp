// Shared conversions: trimming, whole numbers, truth values, number and date-time patterns,
// reading short dates, and the settable clock.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/conversions.h"

namespace kaven::data {
namespace {

// Both ends lose bytes up to and including the blank (0x20), while blanks between other characters
// stay. Bytes have to be compared as unsigned: those of the ideographic space are 0x80 and above,
// and as signed chars they would be negative, fall below the blank and be cut away.
TEST(TrimTest, RemovesControlCharactersAndBlanksButNotTheIdeographicSpace) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const std::string ideographicSpace = "\xE3\x80\x80";  // U+3000
    // The NUL case gives its length of 3, because a string built from the bare literal would end
    // at the first NUL and be empty. Literals such as "\x1f" "a" are split because a hex escape
    // also takes in the hex digits that follow, and "a" is one.
    const std::vector<Case> cases = {
        {"", ""},
        {"   ", ""},
        {"abc", "abc"},
        {"  a b  ", "a b"},
        {"\t\r\nabc\r\n", "abc"},
        {std::string("\0x\0", 3), "x"},
        {"\x1f"
         "a\x01",
         "a"},
        {ideographicSpace + "abc" + ideographicSpace, ideographicSpace + "abc" + ideographicSpace},
        {" " + ideographicSpace + " ", ideographicSpace},
        {"\x7f"
         "a",
         "\x7f"
         "a"},  // DEL is above the blank
        {" \xE5\xBC\xB5\xE4\xB8\x89 ", "\xE5\xBC\xB5\xE4\xB8\x89"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(trim(c.input), c.expected) << '"' << c.input << '"';
}

// Blanks are skipped in front but refused behind, and a sign must stand directly before the
// digits. The text has to be used up to its end: "12abc" yields nothing rather than 12.
TEST(WholeNumberTest, AcceptsOnlySignedDecimalDigitsAfterLeadingBlanks) {
    struct Case {
        const char* input;
        std::optional<std::int64_t> expected;
    };
    // One above 9223372036854775807 gives no value instead of wrapping or stopping at the limit.
    // The lowest number needs its own care: its magnitude is one above INT64_MAX, so it cannot be
    // built as a positive std::int64_t and then negated.
    const std::vector<Case> cases = {
        {"0", 0},
        {"12", 12},
        {"00012", 12},
        {"   12", 12},
        {"+7", 7},
        {"-7", -7},
        {" -0042", -42},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},  // overflow
        {"99999999999999999999", std::nullopt},
        {"12 ", std::nullopt},  // trailing blanks make it not a number
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"-", std::nullopt},
        {"1.5", std::nullopt},
        {"1e3", std::nullopt},
        {"abc", std::nullopt},
        {"12abc", std::nullopt},
        {"- 5", std::nullopt},
        {"$1F", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wholeNumber(c.input), c.expected) << '"' << c.input << '"';
        // The fallback -99 is not among the expected numbers, so it shows which path was taken:
        // "0" must still give 0, and "12 " must give -99.
        EXPECT_EQ(wholeNumberOr(c.input, -99), c.expected.value_or(-99)) << '"' << c.input << '"';
    }
}

// Unlike wholeNumber, blanks are accepted on both sides here. At least one digit is required
// before or after the point, so ".5" and "5." are numbers and "." is not. An exponent needs digits
// too, which rules out "1e".
TEST(DecimalNumberTest, ReadsPlainDecimalNumbersOnly) {
    struct Case {
        const char* input;
        std::optional<double> expected;
    };
    // "inf", "nan" and "0x10" are forms that strtod accepts, so a reader built on it must refuse
    // them itself. "1e999" is beyond the range of a double and gives no value, not infinity. The
    // expected numbers have exact binary forms, so plain equality can compare them.
    const std::vector<Case> cases = {
        {"1.5", 1.5},
        {" -2.25 ", -2.25},
        {"+3", 3.0},
        {".5", 0.5},
        {"5.", 5.0},
        {"1e3", 1000.0},
        {"", std::nullopt},
        {".", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"1,5", std::nullopt},
        {"1e", std::nullopt},
        {"0x10", std::nullopt},
        {"1e999", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decimalNumber(c.input), c.expected) << '"' << c.input << '"';
}

TEST(TruthValueTest, NumbersAndTrueFalseInAnyCaseElseFalse) {
    struct Case {
        const char* input;
        bool expected;
    };
    // Numbers are judged by value, not by text: "00" and "0.0" are false, "-1" and "2.5" are true.
    // There is no failure result, so a caller cannot tell "yes" or "abc" from a real "False".
    const std::vector<Case> cases = {
        {"True", true}, {"TRUE", true}, {"true", true}, {"False", false}, {"fALSE", false}, {"1", true},
        {"-1", true},   {"0", false},   {"00", false},  {"2.5", true},    {"0.0", false},   {" 1 ", true},
        {"yes", false}, {"T", false},   {"", false},    {"Truex", false}, {"abc", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(truthValue(c.input), c.expected) << '"' << c.input << '"';
}

// A password may be a word or a letter: only the places that quote it are blotted out, so that a
// driver's message stays readable and does not tell the password by its holes.
TEST(QuotedSecretsTest, OnlyQuotedPasswordsAreBlottedOut) {
    struct Case {
        const char* name;
        std::vector<std::string> secrets;
        std::string text;
        std::string expected;
    };
    // A listed secret is replaced only when it fills the whole space between its quotes or
    // parentheses: with "e", 'e' becomes '***' and 'kaven' stays. The value of a password key goes
    // without being listed, together with its own quotes or braces. In "{a}};b}" the doubled brace
    // stands for one brace, so the value runs on over the semicolon to the last brace. An empty
    // secret must be skipped, or it would match between the two quotes of ''.
    const Case cases[] = {
        {"a common word as password",
         {"SQL"},
         "[FreeTDS][SQL Server]Login failed for user 'sa'.",
         "[FreeTDS][SQL Server]Login failed for user 'sa'."},
        {"a single letter as password",
         {"e"},
         "cannot connect: [FreeTDS][SQL Server]Login failed for user 'kaven'.",
         "cannot connect: [FreeTDS][SQL Server]Login failed for user 'kaven'."},
        {"a password that is a driver's name",
         {"FreeTDS"},
         "[FreeTDS][SQL Server]Unable to connect",
         "[FreeTDS][SQL Server]Unable to connect"},
        {"quoted in single quotes", {"e"}, "password 'e' refused", "password '***' refused"},
        {"quoted in double quotes", {"SQL"}, "value \"SQL\" refused", "value \"***\" refused"},
        {"in parentheses", {"secret"}, "Key (hash)=(secret) already exists", "Key (hash)=(***) already exists"},
        {"PWD= of a connection string, bare",
         {},
         "Driver=FreeTDS;UID=sa;PWD=e;Server=x",
         "Driver=FreeTDS;UID=sa;PWD=***;Server=x"},
        {"Password= braced, with a doubled brace", {}, "Password={a}};b};User ID=x", "Password=***;User ID=x"},
        {"Jet's database password at the end, any letter case",
         {},
         "Jet OLEDB:database password=secret ",
         "Jet OLEDB:database password=***"},
        {"quoted value of a password key", {}, "PWD=\"a;b\";UID=x", "PWD=***;UID=x"},
        {"an empty password value stays empty", {}, "PWD=;UID=x", "PWD=;UID=x"},
        {"password as a word, not a key",
         {"e"},
         "password authentication failed for user \"kaven\"",
         "password authentication failed for user \"kaven\""},
        {"a key that only ends in PWD is another key", {}, "OLDPWD=x;", "OLDPWD=x;"},
        {"empty secret ignored", {""}, "nothing ''", "nothing ''"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(withoutQuotedSecrets(c.text, c.secrets), c.expected);
    }
}

// The pattern's length is the least number of digits, and the minus sign is not counted: -5 with
// "00" gives "-05", three characters. An empty pattern asks for no padding.
TEST(FormatNumberTest, PadsToThePatternWidthAndNeverCuts) {
    struct Case {
        std::int64_t value;
        const char* pattern;
        const char* expected;
    };
    // INT64_MIN has no positive counterpart in std::int64_t, so taking off its sign by plain
    // negation before padding would overflow.
    const std::vector<Case> cases = {
        {5, "0", "5"},          {5, "00", "05"},     {5, "0000", "0005"},
        {12345, "00", "12345"}, {0, "0000", "0000"}, {-5, "00", "-05"},
        {-123, "00", "-123"},   {42, "", "42"},      {INT64_MIN, "0", "-9223372036854775808"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatNumber(c.value, c.pattern), c.expected) << c.value << " " << c.pattern;
}

TEST(FormatDateTimeTest, PatternsSeparatorsAndMinutesAfterHours) {
    // Month 7 and minute 5 differ, so the result of "mm" tells which of the two was chosen. The
    // one-digit parts also show the padding.
    const DateTime afternoon = DateTime::fromParts(2012, 7, 8, 14, 5, 9);
    struct Case {
        DateTime value;
        const char* pattern;
        const char* expected;
    };
    // Serial 0 is 1899-12-30 at midnight. In a negative serial the fraction still counts forward
    // from the start of the day: -1.75 is day -1, 1899-12-29, plus 0.75 of a day, which makes
    // 18:00. Taken as a plain offset it would give 06:00 on 1899-12-28.
    const std::vector<Case> cases = {
        {afternoon, "yyyy-mm-dd", "2012-07-08"},
        {afternoon, "yyyy/mm/dd", "2012-07-08"},
        {afternoon, "hh:nn:ss", "14:05:09"},
        {afternoon, "hh:mm:ss", "14:05:09"},  // "mm" after "hh:" is minutes
        {afternoon, "hhmm", "1405"},          // and right after "hh" too
        {afternoon, "mm hh", "07 14"},        // before the hour it is the month
        {afternoon, "hh-mm", "14-07"},        // after any other character it is the month again
        {afternoon, "yyyymmddhhnnss", "20120708140509"},
        {afternoon, "YYYY/MM/DD HH:NN", "2012-07-08 14:05"},
        {afternoon, "dd.mm.yyyy T", "08.07.2012 T"},
        {DateTime::fromParts(100, 3, 1), "yyyy/mm/dd", "0100-03-01"},
        {DateTime::fromParts(9999, 12, 31, 23, 59, 59), "yyyy/mm/dd hh:nn:ss", "9999-12-31 23:59:59"},
        {DateTime::fromSerial(-1.75), "yyyy/mm/dd hh:nn", "1899-12-29 18:00"},
        {DateTime{}, "yyyy/mm/dd hh:nn:ss", "1899-12-30 00:00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatDateTime(c.value, c.pattern), c.expected) << c.pattern;
}

// The year needs four digits; month, day and hour may have one. A time may be left out, but if
// present it needs at least hours and minutes.
TEST(ParseDateTimeTest, ShortDatesWithOptionalTime) {
    struct Case {
        const char* input;
        std::optional<DateTime> expected;
    };
    // Days are checked against the calendar: 2000 is a leap year, 1900 is not, being a century not
    // divisible by 400. Up to seven fraction digits may follow the seconds, and they are cut to
    // three: ".5" is 500 ms, ".1234567" is 123 ms. Rounding 9999-12-31 23:59:59.9999999 up would
    // carry into the year 10000.
    const std::vector<Case> cases = {
        {"2012-07-18", DateTime::fromParts(2012, 7, 18)},
        {"2012-7-8", DateTime::fromParts(2012, 7, 8)},
        {"  2012-07-18  ", DateTime::fromParts(2012, 7, 18)},
        {"2012-07-18 10:30", DateTime::fromParts(2012, 7, 18, 10, 30)},
        {"2012-07-18 9:05:07", DateTime::fromParts(2012, 7, 18, 9, 5, 7)},
        {"2000-02-29", DateTime::fromParts(2000, 2, 29)},
        {"0100-03-01", DateTime::fromParts(100, 3, 1)},
        {"9999-12-31 23:59:59", DateTime::fromParts(9999, 12, 31, 23, 59, 59)},
        // fractions of a second, as a server writes them: kept to the millisecond, never rounded
        {"2026-12-15 09:30:05.1234567", DateTime::fromParts(2026, 12, 15, 9, 30, 5, 123)},
        {"9999-12-31 23:59:59.9999999", DateTime::fromParts(9999, 12, 31, 23, 59, 59, 999)},
        {"2026-12-15 09:30:05.5", DateTime::fromParts(2026, 12, 15, 9, 30, 5, 500)},
        {"2026-12-15 09:30:05.000", DateTime::fromParts(2026, 12, 15, 9, 30, 5)},
        {"2026-12-15 09:30:05.12345678", std::nullopt},
        {"2026-12-15 09:30:05.", std::nullopt},
        {"2026-12-15 09:30.5", std::nullopt},
        {"2026-12-15 09:30:05.5 +08:00", std::nullopt},
        {"09:00:00", std::nullopt},  // a bare time is no date
        {"2026-02-30", std::nullopt},
        {"1900-02-29", std::nullopt},
        {"2012-13-01", std::nullopt},
        {"2012-07-18 24:00", std::nullopt},
        {"2012-07-18 10:60", std::nullopt},
        {"2012-07-18 10", std::nullopt},
        {"2012-07-18T10:30", std::nullopt},
        {"2012/07/18", std::nullopt},
        {"12-07-18", std::nullopt},
        {"2012-007-18", std::nullopt},
        {"2012-07-18x", std::nullopt},
        {"", std::nullopt},
        {"abc", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseDateTime(c.input), c.expected) << '"' << c.input << '"';
}

// The texts SQL Server sends of DATE, TIME, DATETIME2 and DATETIMEOFFSET to a client of TDS 7.1 or
// 7.2 read as the values it sends of them at 7.3 and later: the clock time written, to the
// millisecond, whatever the offset.
TEST(ParseServerDateTimeTest, TextsOfTheNewerTypesReadAsTheirValues) {
    struct Case {
        const char* input;
        std::optional<DateTime> expected;
    };
    // Two more forms are read than by parseDateTime: a time alone, which must have seconds, and an
    // offset after a date and time. The offset must be well formed and at most 14:00 either way,
    // yet it does not move the result: 23:30 at -05:30 stays on 2030-12-31, while in UTC it would
    // be 05:00 on 2031-01-01.
    const std::vector<Case> cases = {
        // DATE
        {"2030-12-31", DateTime::fromParts(2030, 12, 31)},
        {"0001-01-01", DateTime::fromParts(1, 1, 1)},
        // TIME(0) to TIME(7), on the zero date
        {"13:45:10", DateTime::fromParts(1899, 12, 30, 13, 45, 10)},
        {"13:45:10.1", DateTime::fromParts(1899, 12, 30, 13, 45, 10, 100)},
        {"13:45:10.12", DateTime::fromParts(1899, 12, 30, 13, 45, 10, 120)},
        {"13:45:10.123", DateTime::fromParts(1899, 12, 30, 13, 45, 10, 123)},
        {"13:45:10.1234567", DateTime::fromParts(1899, 12, 30, 13, 45, 10, 123)},
        {"23:59:59.9999999", DateTime::fromParts(1899, 12, 30, 23, 59, 59, 999)},
        // DATETIME2(0) to DATETIME2(7)
        {"2030-12-31 13:45:10", DateTime::fromParts(2030, 12, 31, 13, 45, 10)},
        {"2030-12-31 13:45:10.12345", DateTime::fromParts(2030, 12, 31, 13, 45, 10, 123)},
        {"2030-12-31 13:45:10.1234567", DateTime::fromParts(2030, 12, 31, 13, 45, 10, 123)},
        // DATETIMEOFFSET(0) to DATETIMEOFFSET(7): the written clock time, never the UTC one
        {"2030-12-31 00:00:00.0000000 +08:00", DateTime::fromParts(2030, 12, 31)},
        {"2030-12-31 00:00:00 +08:00", DateTime::fromParts(2030, 12, 31)},
        {"2030-12-31 23:30:00.5 -05:30", DateTime::fromParts(2030, 12, 31, 23, 30, 0, 500)},
        {"2030-12-31 13:45:10.1234567 -05:30", DateTime::fromParts(2030, 12, 31, 13, 45, 10, 123)},
        {"2030-12-31 07:00:00.123 +00:00", DateTime::fromParts(2030, 12, 31, 7, 0, 0, 123)},
        {"2030-12-31 07:00:00 -00:00", DateTime::fromParts(2030, 12, 31, 7)},
        {"2030-12-31 07:00:00 +14:00", DateTime::fromParts(2030, 12, 31, 7)},
        {"2030-12-31 07:00:00 -14:00", DateTime::fromParts(2030, 12, 31, 7)},
        {"9999-12-31 23:59:59.9999999 -14:00", DateTime::fromParts(9999, 12, 31, 23, 59, 59, 999)},
        {"2030-12-31 07:00:00+08:00", DateTime::fromParts(2030, 12, 31, 7)},
        {" 2030-12-31 07:00:00 +08:00 ", DateTime::fromParts(2030, 12, 31, 7)},
        // anything else is no date
        {"2030-12-31 07:00:00 +14:01", std::nullopt},
        {"2030-12-31 07:00:00 +15:00", std::nullopt},
        {"2030-12-31 07:00:00 +08:60", std::nullopt},
        {"2030-12-31 07:00:00 +8:00", std::nullopt},
        {"2030-12-31 07:00:00 +0800", std::nullopt},
        {"2030-12-31 07:00:00 08:00", std::nullopt},
        {"2030-12-31 07:00:00 +08:00:00", std::nullopt},
        {"2030-12-31 +08:00", std::nullopt},
        {"+08:00", std::nullopt},
        {"2030-12-31 07:00:00.12345678 +08:00", std::nullopt},
        {"2030-02-30 07:00:00 +08:00", std::nullopt},
        {"2030-12-31 24:00:00 +08:00", std::nullopt},
        {"31/12/2030 07:00:00 +08:00", std::nullopt},
        {"13:45", std::nullopt},
        {"13:45:10 +08:00", std::nullopt},
        {"24:00:00", std::nullopt},
        {"13:45:10.", std::nullopt},
        {"", std::nullopt},
        {"2030-12-31x", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseServerDateTime(c.input), c.expected) << '"' << c.input << '"';
}

TEST(ClockTest, FixedNowUntilResetToTheSystemClock) {
    const DateTime fixed = DateTime::fromParts(2026, 3, 4, 5, 6, 7);
    // The fixed time belongs to the class and not to an object, so left in place it would also
    // govern tests that run later in the same process.
    Clock::set(fixed);
    EXPECT_EQ(Clock::now(), fixed);
    // An empty optional hands the clock back to the system. The call is reached even when the
    // comparison before it fails, because EXPECT_EQ does not leave the test.
    Clock::set(std::nullopt);
    const DateTime now = Clock::now();
    EXPECT_NE(now, fixed);
    // Differing from the fixed time is not enough, as a default DateTime would too. The year shows
    // that a real clock was read; the machine's clock must stand at 2024 or later.
    EXPECT_GE(now.parts().year, 2024);
}

}  // namespace
}  // namespace kaven::data

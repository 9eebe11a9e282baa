// Value and DateTime: serial dates, calendar parts, the reading rules of every kind, and the
// conversion of a written value to its column's type.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/value.h"

namespace kaven::data {
namespace {

// Goes through fromParts, which throws DataError for impossible parts, so a mistyped date in a
// case table ends the test while the table is being built, before its loop starts.
DateTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    return DateTime::fromParts(y, mo, d, h, mi, s, ms);
}

// Turns a DateTime back into calendar parts and prints them at fixed width, so a failed comparison
// shows a readable date rather than raw members. It depends on parts(), so tests that compare
// through it check that method as well. The longest normal result has 23 characters, well within
// the buffer.
std::string show(const DateTime& dt) {
    const auto p = dt.parts();
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d", p.year, p.month, p.day, p.hour, p.minute,
                  p.second, p.millisecond);
    return buffer;
}

// The whole part of a serial counts days from 1899-12-30, and the size of the fraction is the time
// of day, added forwards even when the serial is negative. For -1.75 the day is -1, which is
// 1899-12-29, and 0.75 of a day is 18:00. As a result 0.5 and -0.5 both mean noon on the zero
// date.
TEST(DateTimeTest, SerialsMapToCalendarDatesIncludingNegativeSerials) {
    struct Case {
        double serial;
        const char* expected;
    };
    // The last rows pin rounding. A fraction of 1.4 ms becomes 1 ms, while 0.9999999999999 of a
    // day rounds up to a full 86,400,000 ms, which must become the next day at midnight and not an
    // hour 24. Below zero the carry still moves forward in time: day -1 with that fraction ends on
    // day 0.
    const std::vector<Case> cases = {
        {0.0, "1899-12-30 00:00:00.000"},
        {1.0, "1899-12-31 00:00:00.000"},
        {2.0, "1900-01-01 00:00:00.000"},
        {61.0, "1900-03-01 00:00:00.000"},  // 1900 is no leap year
        {41108.0, "2012-07-18 00:00:00.000"},
        {41108.5, "2012-07-18 12:00:00.000"},
        {-1.75, "1899-12-29 18:00:00.000"},  // the fraction adds the time before the zero date too
        {-0.5, "1899-12-30 12:00:00.000"},
        {-1.0, "1899-12-29 00:00:00.000"},
        {-693593.0, "0001-01-01 00:00:00.000"},
        {-657375.0, "0100-03-01 00:00:00.000"},
        {2958465.0 + 86399.0 / 86400.0, "9999-12-31 23:59:59.000"},
        {1.0 + 1.4 / 86'400'000.0, "1899-12-31 00:00:00.001"},  // rounded to the millisecond
        {1.0 + 0.9999999999999, "1900-01-01 00:00:00.000"},     // carries into the next day
        {-1.0 - 0.9999999999999, "1899-12-30 00:00:00.000"},    // and before the zero date too
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serial);
        EXPECT_EQ(show(DateTime::fromSerial(c.serial)), c.expected);
    }
}

// Checks both directions against the same pairs. The row with -1.75 matters most: toSerial has to
// subtract the time from a negative day, -1 - 0.75. Adding it would give -0.25, which reads back
// as 06:00 on 1899-12-30.
TEST(DateTimeTest, PartsAndSerialRoundTrip) {
    struct Case {
        DateTime dt;
        double serial;
    };
    const std::vector<Case> cases = {
        {at(1899, 12, 30), 0.0},    {at(1899, 12, 29, 18), -1.75}, {at(2012, 7, 18, 12), 41108.5},
        {at(2000, 2, 29), 36585.0}, {at(1, 1, 1), -693593.0},      {at(9999, 12, 31), 2958465.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(show(c.dt));
        // The serial is compared with a tolerance of a few units in the last place because it is a
        // double, while the way back must match exactly, since reading a serial rounds to whole
        // milliseconds.
        EXPECT_DOUBLE_EQ(c.dt.toSerial(), c.serial);
        EXPECT_EQ(DateTime::fromSerial(c.serial), c.dt);
    }
    // Every day of a span across leap and century years survives parts() -> fromParts().
    for (std::int64_t day = -693'593; day <= 2'958'465; day += 997) {
        // Built straight from a day number and zero milliseconds, so the calendar arithmetic is
        // tested without fromSerial. The step of 997 days takes about 3,660 samples between
        // 0001-01-01 and 9999-12-31, the first and last days a serial may name.
        const DateTime dt{day, 0};
        const auto p = dt.parts();
        // An ASSERT stops at the first day that breaks; a calendar error would otherwise report
        // thousands of samples.
        ASSERT_EQ(DateTime::fromParts(p.year, p.month, p.day), dt) << day;
    }
}

// Parts are refused, never carried over: hour 24 does not become midnight of the next day, and
// February 29 does not become March 1. Leap years follow the Gregorian rule, so 1900 has no such
// day (divisible by 100 but not by 400) and 2000 has. Years run from 1 to 9999, which is why
// serials below -693593 or a whole day beyond 2958465 are refused too.
TEST(DateTimeTest, ImpossiblePartsAndSerialsAreRejected) {
    EXPECT_THROW(DateTime::fromParts(2026, 2, 29), DataError);
    EXPECT_THROW(DateTime::fromParts(1900, 2, 29), DataError);
    EXPECT_NO_THROW(DateTime::fromParts(2000, 2, 29));
    EXPECT_THROW(DateTime::fromParts(0, 1, 1), DataError);
    EXPECT_THROW(DateTime::fromParts(10000, 1, 1), DataError);
    EXPECT_THROW(DateTime::fromParts(2026, 13, 1), DataError);
    EXPECT_THROW(DateTime::fromParts(2026, 1, 1, 24), DataError);
    EXPECT_THROW(DateTime::fromSerial(3'000'000.0), DataError);
    EXPECT_THROW(DateTime::fromSerial(-700'000.0), DataError);
}

// A refusal of a value is the tool's own phrase, so that the window can say it in its language; its
// English text is the phrase said in English.
TEST(ValueTest, RefusedReadsCarryTheirPhrase) {
    struct Case {
        const char* name;
        // Each read is wrapped in a function so that it throws inside the try block of the loop
        // and not while the table is being built.
        std::function<void()> read;
        PhraseId id;
        std::string english;
    };
    // Three rows share the id ValueNotReadableAs, so only the English text shows that the kind of
    // value and the wanted type were both filled in properly. The date row gives just year, month
    // and day, yet its message prints the full time, because the omitted parts default to zero.
    const Case cases[] = {
        {"binary as integer", [] { (void)Value::binary("ab").asInteger(); }, PhraseId::ValueNotReadableAs,
         "a binary value cannot be read as an integer"},
        {"date as boolean", [] { (void)Value::date(DateTime::fromParts(2026, 1, 2)).asBoolean(); },
         PhraseId::ValueNotReadableAs, "a date value cannot be read as a yes/no"},
        {"binary as float", [] { (void)Value::binary("ab").asFloat(); }, PhraseId::ValueNotReadableAs,
         "a binary value cannot be read as a number"},
        {"text as integer", [] { (void)Value::text("12a").asInteger(); }, PhraseId::NotValidInteger,
         "'12a' is not a valid integer"},
        {"serial", [] { (void)DateTime::fromSerial(3'000'000.0); }, PhraseId::NotValidSerial,
         "3000000 is not a valid date-time serial"},
        {"parts", [] { (void)DateTime::fromParts(2026, 2, 29); }, PhraseId::NotValidDateTime,
         "'2026-02-29 00:00:00.000' is not a valid date and time"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.read();
            // Reached only when the read returned normally. It records the failure without
            // throwing, so the remaining rows still run.
            ADD_FAILURE() << "no error";
        } catch (const DataError& error) {
            // Must come before the lines below, which dereference the phrase; a null here ends the
            // test instead of crashing it.
            ASSERT_NE(error.phrase(), nullptr);
            EXPECT_EQ(error.phrase()->id, c.id);
            EXPECT_EQ(std::string(error.what()), c.english);
            // what() and the phrase said in English have to agree, or a log and the window would
            // describe the same refusal differently.
            EXPECT_EQ(sayInEnglish(*error.phrase()), c.english);
        }
    }
}

// One row per kind of value: what it reads as text, integer, boolean and date-time.
// nullopt means the read is a DataError.
struct ReadCase {
    const char* name;
    Value value;
    // Not optional, unlike the other readings: every kind of value, null and binary included, can
    // be read as text.
    std::string text;
    std::optional<std::int64_t> integer;
    std::optional<bool> boolean;
    // For values of kind Integer and Float, nullopt means that the loop makes no check of the date
    // reading at all.
    std::optional<DateTime> dateTime;
};

// The same number can read differently by kind. The text "1.5" is refused as an integer but is
// true as a boolean. The double 2.5 rounds to 2 and 3.5 to 4, halves going to even, while the
// decimal 12.5 gives 13 and -2.5 gives -3. A boolean looks at the value itself and not at its
// rounded integer, so the decimal -0.0001 is 0 as an integer and still true.
TEST(ValueTest, ReadingRulesOfEveryKind) {
    // Date text is cut to the millisecond, not rounded as serials are: a second of 05.1239999
    // gives 123 ms. A trailing offset is checked for range and then dropped, so 23:30 at -05:30
    // stays 23:30. Doubles print with 15 significant digits, which turns 0.1 + 0.2 into "0.3".
    // Date and Time values hide one half only in their text; asDateTime still returns both. The
    // binary row passes its length of 3 because the zero byte would otherwise end the string
    // early.
    const std::vector<ReadCase> cases = {
        {"null", Value{}, "", 0, false, DateTime{}},
        {"plain text", Value::text("abc"), "abc", std::nullopt, std::nullopt, std::nullopt},
        {"empty text", Value::text(""), "", std::nullopt, std::nullopt, std::nullopt},
        {"number text with blanks", Value::text(" 42 "), " 42 ", 42, true, std::nullopt},
        {"negative number text", Value::text("-7"), "-7", -7, true, std::nullopt},
        {"zero text", Value::text("0"), "0", 0, false, std::nullopt},
        {"fraction text", Value::text("1.5"), "1.5", std::nullopt, true, std::nullopt},
        {"true text", Value::text("True"), "True", std::nullopt, true, std::nullopt},
        {"false text any case", Value::text("fAlSe"), "fAlSe", std::nullopt, false, std::nullopt},
        {"date text", Value::text("2012-07-18 10:30"), "2012-07-18 10:30", std::nullopt, std::nullopt,
         at(2012, 7, 18, 10, 30)},
        // a server's texts of its time and date-time types (to an older client): seven digits of a
        // second kept to the millisecond; a bare time with its seconds lies on the zero date
        {"server date-time text", Value::text("2026-12-15 09:30:05.1239999"), "2026-12-15 09:30:05.1239999",
         std::nullopt, std::nullopt, at(2026, 12, 15, 9, 30, 5, 123)},
        {"server time text", Value::text("23:59:59.9999999"), "23:59:59.9999999", std::nullopt, std::nullopt,
         at(1899, 12, 30, 23, 59, 59, 999)},
        {"time text with seconds", Value::text(" 9:05:00 "), " 9:05:00 ", std::nullopt, std::nullopt,
         at(1899, 12, 30, 9, 5)},
        {"server date-time text with its offset", Value::text("2030-12-31 23:30:00.1234567 -05:30"),
         "2030-12-31 23:30:00.1234567 -05:30", std::nullopt, std::nullopt, at(2030, 12, 31, 23, 30, 0, 123)},
        {"offset past fourteen hours", Value::text("2030-12-31 23:30:00 +14:01"), "2030-12-31 23:30:00 +14:01",
         std::nullopt, std::nullopt, std::nullopt},
        {"time text without seconds", Value::text("09:05"), "09:05", std::nullopt, std::nullopt, std::nullopt},
        {"time text past midnight", Value::text("24:00:00"), "24:00:00", std::nullopt, std::nullopt, std::nullopt},
        {"blank text", Value::text("  "), "  ", std::nullopt, std::nullopt, std::nullopt},
        {"integer", Value::integer(12), "12", 12, true, at(1900, 1, 11)},
        {"zero", Value::integer(0), "0", 0, false, DateTime{}},
        {"negative integer", Value::integer(-5), "-5", -5, true, at(1899, 12, 25)},
        {"third", Value::real(1.0 / 3.0), "0.333333333333333", 0, true, DateTime::fromSerial(1.0 / 3.0)},
        {"two and a half", Value::real(2.5), "2.5", 2, true, DateTime::fromSerial(2.5)},  // halves go to even
        {"three and a half", Value::real(3.5), "3.5", 4, true, DateTime::fromSerial(3.5)},
        {"whole float", Value::real(12.0), "12", 12, true, at(1900, 1, 11)},
        {"negative float", Value::real(-0.75), "-0.75", -1, true, at(1899, 12, 30, 18)},
        {"float sum", Value::real(0.1 + 0.2), "0.3", 0, true, DateTime::fromSerial(0.1 + 0.2)},
        {"fifteen digits", Value::real(123456789012345.0), "123456789012345", 123456789012345, true, std::nullopt},
        {"float zero", Value::real(0.0), "0", 0, false, DateTime{}},
        // exact decimals (Currency, Decimal) read with every digit; integers round halves away from zero
        {"currency minimum", Value::decimal("-922337203685477.5808"), "-922337203685477.5808", -922337203685478, true,
         std::nullopt},
        {"currency maximum", Value::decimal("922337203685477.5807"), "922337203685477.5807", 922337203685478, true,
         std::nullopt},
        {"decimal half", Value::decimal("12.5"), "12.5", 13, true, DateTime::fromSerial(12.5)},
        {"negative decimal half", Value::decimal("-2.5"), "-2.5", -3, true, DateTime::fromSerial(-2.5)},
        {"whole decimal", Value::decimal("3"), "3", 3, true, at(1900, 1, 2)},
        {"tiny negative decimal", Value::decimal("-0.0001"), "-0.0001", 0, true, DateTime::fromSerial(-0.0001)},
        {"decimal zero", Value::decimal("0"), "0", 0, false, DateTime{}},
        {"true", Value::boolean(true), "True", 1, true, std::nullopt},
        {"false", Value::boolean(false), "False", 0, false, std::nullopt},
        {"midnight", Value::dateTime(at(2012, 7, 18)), "2012-07-18", std::nullopt, std::nullopt, at(2012, 7, 18)},
        {"date and time", Value::dateTime(at(2012, 7, 18, 9, 5, 3)), "2012-07-18 09:05:03", std::nullopt, std::nullopt,
         at(2012, 7, 18, 9, 5, 3)},
        {"year 100", Value::dateTime(at(100, 3, 1)), "0100-03-01", std::nullopt, std::nullopt, at(100, 3, 1)},
        {"date ignores time", Value::date(at(2012, 7, 18, 9, 5, 3)), "2012-07-18", std::nullopt, std::nullopt,
         at(2012, 7, 18, 9, 5, 3)},
        {"time", Value::time(at(1899, 12, 30, 9, 5, 3)), "09:05:03", std::nullopt, std::nullopt,
         at(1899, 12, 30, 9, 5, 3)},
        {"binary", Value::binary(std::string("\x01\x00\x02", 3)), std::string("\x01\x00\x02", 3), std::nullopt,
         std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.asText(), c.text);
        if (c.integer)
            EXPECT_EQ(c.value.asInteger(), *c.integer);
        else
            EXPECT_THROW(c.value.asInteger(), DataError);
        if (c.boolean)
            EXPECT_EQ(c.value.asBoolean(), *c.boolean);
        else
            EXPECT_THROW(c.value.asBoolean(), DataError);
        // Exact decimals count here too, since their kind is Float. The rows this leaves unchecked
        // are the fifteen-digit number and the two currency limits, none of which states a date.
        const bool numeric = c.value.kind() == Value::Kind::Integer || c.value.kind() == Value::Kind::Float;
        if (c.dateTime) {
            // Compared as printed text, which is exact to the millisecond and shows both dates
            // when they differ.
            EXPECT_EQ(show(c.value.asDateTime()), show(*c.dateTime));
        } else if (!numeric) {
            EXPECT_THROW(c.value.asDateTime(), DataError);
        }
    }
}

// Plain digits are used as long as 15 of them suffice: 1e14 is written out, 1e15 becomes "1E15".
// On the small side 0.0001 stays plain and 0.00001 becomes "1E-5". The exponent has no plus sign
// and no padding zeros, and negative zero loses its sign.
TEST(ValueTest, FloatTextUsesExponentOnlyForExtremeMagnitudes) {
    struct Case {
        double d;
        const char* text;
    };
    const std::vector<Case> cases = {
        {1e14, "100000000000000"}, {1e15, "1E15"}, {0.0001, "0.0001"},       {0.00001, "1E-5"},
        {-2.5e-7, "-2.5E-7"},      {-0.0, "0"},    {1234.5678, "1234.5678"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Value::real(c.d).asText(), c.text) << c.d;
}

// An exact decimal has no kind of its own. Code that switches on kind() sees a Float, and only
// isExactDecimal() tells that all the digits are kept.
TEST(ValueTest, ExactDecimalsAreFloatsWithTheirDigits) {
    const Value big = Value::decimal("99999999999999.9999");
    EXPECT_EQ(big.kind(), Value::Kind::Float);
    EXPECT_TRUE(big.isExactDecimal());
    EXPECT_FALSE(Value::real(1.5).isExactDecimal());
    // These 18 digits are more than a double can hold, so asFloat gives the nearest double. Code
    // that needs every digit has to read the text instead.
    EXPECT_DOUBLE_EQ(big.asFloat(), 99999999999999.9999);
    EXPECT_DOUBLE_EQ(Value::decimal("-0.0001").asFloat(), -0.0001);
}

TEST(ValueTest, NullIsKeptApartFromEmptyText) {
    EXPECT_TRUE(Value{}.isNull());
    EXPECT_FALSE(Value::text("").isNull());
    // Both read as "" through asText, so only isNull or a comparison of the values can tell them
    // apart.
    EXPECT_NE(Value{}, Value::text(""));
    EXPECT_EQ(Value::integer(3), Value::integer(3));
    // Equality takes the kind into account: these two differ although both read as the integer 1.
    EXPECT_NE(Value::integer(1), Value::boolean(true));
}

// STREQ compares the characters; a plain EXPECT_EQ on C strings would compare their addresses.
TEST(ValueTest, FieldTypeNames) {
    EXPECT_STREQ(fieldTypeName(FieldType::Text), "Text");
    EXPECT_STREQ(fieldTypeName(FieldType::Integer), "Integer");
    EXPECT_STREQ(fieldTypeName(FieldType::Float), "Float");
    EXPECT_STREQ(fieldTypeName(FieldType::Boolean), "Boolean");
    EXPECT_STREQ(fieldTypeName(FieldType::DateTime), "DateTime");
    EXPECT_STREQ(fieldTypeName(FieldType::Date), "Date");
    EXPECT_STREQ(fieldTypeName(FieldType::Time), "Time");
    EXPECT_STREQ(fieldTypeName(FieldType::Binary), "Binary");
}

TEST(ConvertForColumnTest, ARefusalNamesTheColumnKindInPlainWords) {
    // The wording for messages is separate from fieldTypeName: the type DateTime is called "a date
    // and time column" here, while its type name stays "DateTime".
    const std::vector<std::pair<FieldType, std::string>> cases = {
        {FieldType::Integer, "'abc' is not a valid value for an integer column"},
        {FieldType::Date, "'abc' is not a valid value for a date column"},
        {FieldType::DateTime, "'abc' is not a valid value for a date and time column"},
    };
    for (const auto& [type, message] : cases) {
        try {
            // Expected to throw, so its result is not kept. If it returns, the next line records
            // the message that was missing.
            convertForColumn(Value::text("abc"), type);
            ADD_FAILURE() << message;
        } catch (const DataError& error) {
            EXPECT_EQ(std::string(error.what()), message);
        }
    }
}

// Conversion is stricter than reading in some places and looser in others. The text "1.5" is
// refused by an integer column, but the exact decimal 12.5 is rounded to 13. The text "08:30" is
// accepted by a time column, although asDateTime refuses a bare time without seconds.
TEST(ConvertForColumnTest, WrittenValuesTakeTheColumnTypeOnce) {
    struct Case {
        const char* name;
        Value written;
        FieldType column;
        std::optional<Value> stored;  // nullopt: the column cannot take the value
    };
    // Empty or blank text becomes null in the integer and date-time columns, but a text column
    // keeps it as it is, so the two stay distinct there. Float text without an exponent is stored
    // as an exact decimal, while "2.5E3" becomes the double 2500. A time column stores its time on
    // day 0: 08:30 is 8 * 3,600,000 + 30 * 60,000 = 30,600,000 ms.
    const std::vector<Case> cases = {
        {"leading zeros", Value::text("00012"), FieldType::Integer, Value::integer(12)},
        {"blanks around", Value::text(" -3 "), FieldType::Integer, Value::integer(-3)},
        {"fraction into integer", Value::text("1.5"), FieldType::Integer, std::nullopt},
        {"word into integer", Value::text("abc"), FieldType::Integer, std::nullopt},
        {"empty into integer", Value::text(""), FieldType::Integer, Value{}},
        {"blank into date", Value::text("  "), FieldType::DateTime, Value{}},
        {"integer stays", Value::integer(7), FieldType::Integer, Value::integer(7)},
        {"integer into text", Value::integer(7), FieldType::Text, Value::text("7")},
        {"text kept exactly", Value::text(" Ab "), FieldType::Text, Value::text(" Ab ")},
        {"empty text stays text", Value::text(""), FieldType::Text, Value::text("")},
        {"float text keeps its digits", Value::text("2.25"), FieldType::Float, Value::decimal("2.25")},
        {"exponent text becomes a double", Value::text("2.5E3"), FieldType::Float, Value::real(2500.0)},
        {"integer into float", Value::integer(2), FieldType::Float, Value::real(2.0)},
        {"true text", Value::text("TRUE"), FieldType::Boolean, Value::boolean(true)},
        {"false text", Value::text("False"), FieldType::Boolean, Value::boolean(false)},
        {"number into boolean", Value::text("-1"), FieldType::Boolean, Value::boolean(true)},
        {"zero into boolean", Value::integer(0), FieldType::Boolean, Value::boolean(false)},
        {"yes into boolean", Value::text("yes"), FieldType::Boolean, std::nullopt},
        {"date text", Value::text("2012-07-18"), FieldType::DateTime, Value::dateTime(at(2012, 7, 18))},
        {"date-time text", Value::text("2012-07-18 08:30:15"), FieldType::DateTime,
         Value::dateTime(at(2012, 7, 18, 8, 30, 15))},
        {"date column drops time", Value::text("2012-07-18 08:30"), FieldType::Date, Value::date(at(2012, 7, 18))},
        {"time column", Value::text("08:30"), FieldType::Time, Value::time(DateTime{0, 8 * 3'600'000 + 30 * 60'000})},
        {"time column drops date", Value::text("2012-07-18 08:30"), FieldType::Time,
         Value::time(DateTime{0, 8 * 3'600'000 + 30 * 60'000})},
        {"impossible date", Value::text("2026-02-30"), FieldType::Date, std::nullopt},
        {"word into date", Value::text("soon"), FieldType::DateTime, std::nullopt},
        {"boolean into date", Value::boolean(true), FieldType::DateTime, std::nullopt},
        {"date into integer", Value::dateTime(at(2012, 7, 18)), FieldType::Integer, std::nullopt},
        {"null stays null", Value{}, FieldType::Integer, Value{}},
        {"text into binary", Value::text("ab"), FieldType::Binary, Value::binary("ab")},
        {"exact decimal stays", Value::decimal("922337203685477.5807"), FieldType::Float,
         Value::decimal("922337203685477.5807")},
        {"exact decimal into text", Value::decimal("-99999999999999.9999"), FieldType::Text,
         Value::text("-99999999999999.9999")},
        {"exact decimal into integer", Value::decimal("12.5"), FieldType::Integer, Value::integer(13)},
        {"exact decimal into boolean", Value::decimal("-0.0001"), FieldType::Boolean, Value::boolean(true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A row that expects null holds an optional with a null Value inside, so it comes here and
        // is compared. Only nullopt, which holds nothing, goes on to expect an error.
        if (c.stored) {
            EXPECT_EQ(convertForColumn(c.written, c.column), *c.stored);
            EXPECT_EQ(convertForColumn(*c.stored, c.column), *c.stored);  // converting again changes nothing
        } else
            EXPECT_THROW(convertForColumn(c.written, c.column), DataError);
    }
}

}  // namespace
}  // namespace kaven::data

// Value: one field value as the data layer holds it, with the platform's reading rules.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <variant>

#include "core/date_time.h"

namespace kaven::data {

// The declared type of a column, as a reader of the field sees it.
enum class FieldType { Text, Integer, Float, Boolean, DateTime, Date, Time, Binary };

const char* fieldTypeName(FieldType type);

// One field value. Null is kept apart from the empty text.
class Value {
public:
    enum class Kind { Null, Text, Integer, Float, Boolean, DateTime, Date, Time, Binary };

    Value() = default;
    static Value text(std::string s);
    static Value integer(std::int64_t i);
    static Value real(double d);
    // An exact decimal (Currency, Decimal) in canonical text: optional "-", digits, and a fraction
    // without trailing zeros ("12.5", "3", "-0.0001"). It is a Float that reads as text with every
    // digit and as an integer rounded from the exact digits; as a float it is the nearest double.
    static Value decimal(std::string canonicalDigits);
    static Value boolean(bool b);
    static Value dateTime(DateTime dt);
    static Value date(DateTime dt);  // time part ignored when read as text
    static Value time(DateTime dt);  // date part ignored when read as text
    static Value binary(std::string bytes);

    Kind kind() const;
    bool isNull() const { return held_.index() == 0; }
    bool isExactDecimal() const { return std::holds_alternative<Decimal>(held_); }

    // Reading rules of the platform's field objects:
    //  text:      NULL -> "", boolean -> "True"/"False", integers -> decimal digits, floats -> up to
    //             15 significant digits (exact decimals: all their digits), dates -> "yyyy-mm-dd"
    //             plus " hh:nn:ss" when the time is not midnight, times -> "hh:nn:ss", binary -> its
    //             bytes.
    //  integer:   NULL -> 0; texts must be whole numbers (blanks around allowed), else DataError.
    //  boolean:   NULL -> false; numbers non-zero -> true; "True"/"False" in any case, else DataError.
    //  date-time: NULL -> 1899-12-30 00:00:00; texts "yyyy-mm-dd[ hh:nn[:ss[.fffffff]]]", a bare
    //             time "hh:nn:ss[.fffffff]" on 1899-12-30, or a date and time with its offset
    //             "... +08:00" at the clock time written (as a server writes them), else DataError.
    std::string asText() const;
    std::int64_t asInteger() const;
    bool asBoolean() const;
    double asFloat() const;
    DateTime asDateTime() const;

    // Raw access for writers and backends; a value of another kind gives "", 0 or the zero date.
    const std::string& rawText() const;  // Text, Binary, and exact decimals' digits
    std::int64_t rawInteger() const;     // Integer, and Boolean as 1 or 0
    double rawFloat() const;             // Float, exact decimals as the nearest double
    bool rawBoolean() const { return rawInteger() != 0; }
    DateTime rawDateTime() const;  // DateTime, Date and Time

    friend bool operator==(const Value&, const Value&) = default;

private:
    // One alternative per kind (a Float is a double or an exact decimal's digits), so that a value
    // takes no more room than its largest alternative and the alternative's index.
    struct Text {
        std::string text;
        bool operator==(const Text&) const = default;
    };
    struct Decimal {
        std::string digits;
        bool operator==(const Decimal&) const = default;
    };
    struct Boolean {
        bool value;
        bool operator==(const Boolean&) const = default;
    };
    struct At {
        DateTime at;
        bool operator==(const At&) const = default;
    };
    struct Day {
        DateTime at;
        bool operator==(const Day&) const = default;
    };
    struct TimeOfDay {
        DateTime at;
        bool operator==(const TimeOfDay&) const = default;
    };
    struct Bytes {
        std::string bytes;
        bool operator==(const Bytes&) const = default;
    };
    std::variant<std::monostate, Text, std::int64_t, double, Decimal, Boolean, At, Day, TimeOfDay, Bytes> held_;
};

// Converts a value written into a field to the type of its column, as a post stores it: texts are
// read as the column's type ("00012" -> 12 for an Integer column, "True"/"False" or a number for a
// Boolean column, "yyyy-mm-dd[ hh:nn[:ss]]" for date columns); an empty text in a non-text column
// becomes NULL; a Date column keeps only the day and a Time column only the time of day.
// A value the column cannot take is a DataError.
Value convertForColumn(const Value& value, FieldType type);

}  // namespace kaven::data

// Value and DateTime: one field value with the platform's reading rules, and the conversion of a
// written value to its column's type.
#include "data/value.h"

#include "data/decimal_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "data/conversions.h"
#include "data/errors.h"

namespace kaven::data {

namespace {

// Pads to at least two digits and cuts nothing: 7 gives "07", 123 stays "123".
std::string twoDigits(int n) { return fmt::format("{:02}", n); }

// The year is padded to four digits, so year 5 gives "0005" and the text keeps its fixed shape.
std::string dateText(const DateTime::Parts& p) { return fmt::format("{:04}-{:02}-{:02}", p.year, p.month, p.day); }

// Writes whole seconds only; no fraction of a second reaches the text.
std::string timeText(const DateTime::Parts& p) {
    return twoDigits(p.hour) + ":" + twoDigits(p.minute) + ":" + twoDigits(p.second);
}

// Names a kind for the error texts of asInteger, asBoolean, asFloat and asDateTime. A new kind
// needs its own case here, or those messages show "?".
const char* kindName(Value::Kind kind) {
    switch (kind) {
        case Value::Kind::Null:
            return "NULL";
        case Value::Kind::Text:
            return "text";
        case Value::Kind::Integer:
            return "integer";
        case Value::Kind::Float:
            return "float";
        case Value::Kind::Boolean:
            return "boolean";
        case Value::Kind::DateTime:
            return "date-time";
        case Value::Kind::Date:
            return "date";
        case Value::Kind::Time:
            return "time";
        case Value::Kind::Binary:
            return "binary";
    }
    return "?";
}

// Rounds by the current floating-point mode, by default halves to even: 2.5 gives 2 and 3.5 gives
// 4. Exact decimals go through roundDecimalDigits instead, where 2.5 gives 3.
std::int64_t roundToInteger(double d) {
    const double rounded = std::nearbyint(d);
    // The test is negated so that NaN, which fails every comparison, is refused too. The lower
    // bound is itself a valid 64-bit integer, while the upper one is already one too large.
    // Casting a double outside this range would be undefined.
    if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0))
        throw DataError(fmt::format("'{}' is not a valid integer", floatText(d)));
    return static_cast<std::int64_t>(rounded);
}

// An exact decimal's canonical digits rounded to an integer, halves away from zero.
std::int64_t roundDecimalDigits(const std::string& digits) {
    const bool negative = !digits.empty() && digits[0] == '-';
    const std::size_t point = digits.find('.');
    const std::size_t first = negative ? 1 : 0;
    // The digits before the point, without the sign: in "-12.50" first is 1 and point is 3, so two
    // characters are taken, "12".
    const std::string whole = digits.substr(first, point == std::string::npos ? std::string::npos : point - first);
    // The first digit after the point settles the rounding: "2.49" stays 2 and "2.5" becomes 3.
    // The sign plays no part, so "-2.5" becomes -3.
    const bool roundUp = point != std::string::npos && point + 1 < digits.size() && digits[point + 1] >= '5';
    auto refuse = [&] { return DataError(fmt::format("'{}' is not a valid integer", digits)); };
    // The largest 64-bit integers have 19 digits. A whole part of at most that length fits an
    // unsigned 64-bit number with room for the increment, so neither stoull nor ++magnitude can
    // overflow.
    if (whole.empty() || whole.size() > 19) throw refuse();
    std::uint64_t magnitude = std::stoull(whole);
    if (roundUp) ++magnitude;
    // Negative numbers reach one further than positive ones: 9223372036854775808 against
    // 9223372036854775807. The check comes after rounding, so "9223372036854775807.5" is refused.
    const std::uint64_t limit = negative ? std::uint64_t(1) << 63 : (std::uint64_t(1) << 63) - 1;
    if (magnitude > limit) throw refuse();
    // The sign is applied in unsigned arithmetic because the magnitude 9223372036854775808 has no
    // positive signed counterpart to negate.
    return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

// Tries the text as a complete date and time first, and only then as a bare time with the zero
// date put before it. The caller keeps just the time of day, so either date will do.
std::optional<DateTime> timeOfDayFromText(std::string_view text) {
    if (auto full = parseDateTime(text)) return full;
    return parseDateTime("1899-12-30 " + trim(text));
}

// A time of day as a server writes the value of a time column, to an older client for one
// ("09:00:00.0000000"): hours, minutes and seconds, maybe a fraction. It lies on the zero date, where
// a date-time field keeps a time. A shorter time ("09:00") stays no date and time.
std::optional<DateTime> serverTimeOfDay(const std::string& text) {
    const std::string time = trim(text);
    // Only the separators are counted here; whether the pieces make a real time is left to
    // parseDateTime.
    if (std::count(time.begin(), time.end(), kTimeSeparator) != 2) return std::nullopt;
    return parseDateTime("1899-12-30 " + time);
}

}  // namespace

namespace {

// A column of the type in a sentence, with its article: "an integer", "a date".
const char* columnKindPhrase(FieldType type) {
    // The article is part of each phrase because "a" and "an" differ. convertForColumn puts it
    // before the word "column", as in "'abc' is not a valid value for an integer column".
    switch (type) {
        case FieldType::Text:
            return "a text";
        case FieldType::Integer:
            return "an integer";
        case FieldType::Float:
            return "a number";
        case FieldType::Boolean:
            return "a yes/no";
        case FieldType::DateTime:
            return "a date and time";
        case FieldType::Date:
            return "a date";
        case FieldType::Time:
            return "a time";
        case FieldType::Binary:
            return "a binary";
    }
    return "a";
}

}  // namespace

// Gives each column type its enumerator's name, and "Unknown" for a number outside the
// enumeration.
const char* fieldTypeName(FieldType type) {
    switch (type) {
        case FieldType::Text:
            return "Text";
        case FieldType::Integer:
            return "Integer";
        case FieldType::Float:
            return "Float";
        case FieldType::Boolean:
            return "Boolean";
        case FieldType::DateTime:
            return "DateTime";
        case FieldType::Date:
            return "Date";
        case FieldType::Time:
            return "Time";
        case FieldType::Binary:
            return "Binary";
    }
    return "Unknown";
}

// ---- Value ----------------------------------------------------------------------------------

Value Value::text(std::string s) {
    Value v;
    v.kind_ = Kind::Text;
    v.text_ = std::move(s);
    return v;
}

Value Value::integer(std::int64_t i) {
    Value v;
    v.kind_ = Kind::Integer;
    v.integer_ = i;
    return v;
}

// text_ stays empty, which is how asText and asInteger tell a plain double from an exact decimal.
Value Value::real(double d) {
    Value v;
    v.kind_ = Kind::Float;
    v.float_ = d;
    return v;
}

// A Float in two forms: the exact digits in text_ and the double parsed from them in float_.
// asText and asInteger use the digits, asFloat and asBoolean the double. "12345678901234567.89"
// thus keeps all its digits as text, though a double cannot hold them. The argument must already
// be in canonical form.
Value Value::decimal(std::string canonicalDigits) {
    Value v;
    v.kind_ = Kind::Float;
    // Must come before the move below, after which canonicalDigits can no longer be relied on.
    std::from_chars(canonicalDigits.data(), canonicalDigits.data() + canonicalDigits.size(), v.float_);
    v.text_ = std::move(canonicalDigits);
    return v;
}

Value Value::boolean(bool b) {
    Value v;
    v.kind_ = Kind::Boolean;
    // Kept as 1 or 0 in integer_, so the numeric readers can treat a Boolean like an Integer.
    v.integer_ = b ? 1 : 0;
    return v;
}

Value Value::dateTime(DateTime dt) {
    Value v;
    v.kind_ = Kind::DateTime;
    v.dateTime_ = dt;
    return v;
}

// Changes only the kind: a time of day in dt stays stored, and asDateTime returns it.
// convertForColumn clears it before calling.
Value Value::date(DateTime dt) {
    Value v = dateTime(dt);
    v.kind_ = Kind::Date;
    return v;
}

// Likewise keeps the day part of dt, although asText writes only the time.
Value Value::time(DateTime dt) {
    Value v = dateTime(dt);
    v.kind_ = Kind::Time;
    return v;
}

Value Value::binary(std::string bytes) {
    Value v;
    v.kind_ = Kind::Binary;
    // The bytes share text_ with the Text kind; kind_ alone tells them apart.
    v.text_ = std::move(bytes);
    return v;
}

std::string Value::asText() const {
    switch (kind_) {
        case Kind::Null:
            return {};
        case Kind::Text:
        case Kind::Binary:
            return text_;
        case Kind::Integer:
            return std::to_string(integer_);
        case Kind::Float:
            // An exact decimal is written with its own digits, so it does not pass through a
            // double.
            return text_.empty() ? floatText(float_) : text_;
        case Kind::Boolean:
            return integer_ != 0 ? "True" : "False";
        case Kind::DateTime: {
            const auto p = dateTime_.parts();
            // The time is left out when there is none, so such a value reads like a plain date.
            return dateTime_.hasTime() ? dateText(p) + " " + timeText(p) : dateText(p);
        }
        case Kind::Date:
            return dateText(dateTime_.parts());
        case Kind::Time:
            return timeText(dateTime_.parts());
    }
    return {};
}

// NULL reads as 0. Dates, times and binary values throw, as does text that is not a whole number
// once trimmed.
std::int64_t Value::asInteger() const {
    switch (kind_) {
        case Kind::Null:
            return 0;
        case Kind::Integer:
        case Kind::Boolean:
            return integer_;
        case Kind::Float:
            // The two forms of a Float round differently: real(2.5) gives 2, decimal("2.5") gives
            // 3.
            return text_.empty() ? roundToInteger(float_) : roundDecimalDigits(text_);
        case Kind::Text:
            if (auto number = wholeNumber(trim(text_))) return *number;
            throw DataError(fmt::format("'{}' is not a valid integer", text_));
        default:
            throw DataError(fmt::format("a {} value cannot be read as an integer", kindName(kind_)));
    }
}

bool Value::asBoolean() const {
    switch (kind_) {
        case Kind::Null:
            return false;
        case Kind::Integer:
        case Kind::Boolean:
            return integer_ != 0;
        case Kind::Float:
            // Anything but zero is true, including NaN, which compares unequal to 0.0.
            return float_ != 0.0;
        case Kind::Text:
            if (auto truth = parseTruthValue(text_)) return *truth;
            throw DataError(fmt::format("'{}' is not a valid boolean", text_));
        default:
            throw DataError(fmt::format("a {} value cannot be read as a boolean", kindName(kind_)));
    }
}

double Value::asFloat() const {
    switch (kind_) {
        case Kind::Null:
            return 0.0;
        case Kind::Integer:
        case Kind::Boolean:
            // Above 2^53 a double cannot hold every integer: 9007199254740993 becomes
            // 9007199254740992.
            return static_cast<double>(integer_);
        case Kind::Float:
            return float_;
        case Kind::DateTime:
        case Kind::Date:
        case Kind::Time:
            // Date kinds read as their serial number, the form asDateTime turns back with
            // fromSerial.
            return dateTime_.toSerial();
        case Kind::Text:
            if (auto number = decimalNumber(text_)) return *number;
            throw DataError(fmt::format("'{}' is not a valid floating point value", text_));
        case Kind::Binary:
            break;
    }
    throw DataError(fmt::format("a {} value cannot be read as a float", kindName(kind_)));
}

DateTime Value::asDateTime() const {
    switch (kind_) {
        case Kind::Null:
            return DateTime{};
        case Kind::DateTime:
        case Kind::Date:
        case Kind::Time:
            return dateTime_;
        case Kind::Float:
            return DateTime::fromSerial(float_);
        case Kind::Integer:
            return DateTime::fromSerial(static_cast<double>(integer_));
        case Kind::Text:
            // A full date and time is tried first; only text that is none can count as a bare time
            // on the zero date.
            if (auto dt = parseDateTime(text_)) return *dt;
            if (auto time = serverTimeOfDay(text_)) return *time;
            throw DataError(fmt::format("'{}' is not a valid date and time", text_));
        default:
            throw DataError(fmt::format("a {} value cannot be read as a date-time", kindName(kind_)));
    }
}

// ---- conversion to a column's type ------------------------------------------------------------

Value convertForColumn(const Value& value, FieldType type) {
    using Kind = Value::Kind;
    // NULL stays NULL for every column type. Past this line the readers cannot turn it into 0 or
    // false.
    if (value.isNull()) return value;
    const bool isText = value.kind() == Kind::Text;
    if (type == FieldType::Text) return isText ? value : Value::text(value.asText());
    // Other kinds are stored as the bytes of their text, so the integer 42 becomes the two
    // characters "42".
    if (type == FieldType::Binary) return value.kind() == Kind::Binary ? value : Value::binary(value.asText());
    // Stands after the Text and Binary returns on purpose: blank text is kept in those columns and
    // becomes NULL in the others.
    if (isText && trim(value.rawText()).empty()) return Value{};

    // Builds the error and leaves the throw to each caller, so every refusal names the value and
    // the column's type in the same words.
    auto refuse = [&]() -> DataError {
        return DataError(
            fmt::format("'{}' is not a valid value for {} column", value.asText(), columnKindPhrase(type)));
    };
    switch (type) {
        case FieldType::Integer:
            if (isText) {
                if (auto number = wholeNumber(trim(value.rawText()))) return Value::integer(*number);
                throw refuse();
            }
            if (value.kind() == Kind::Integer) return value;
            // A Float is rounded by asInteger, which throws its own error when the result does not
            // fit.
            if (value.kind() == Kind::Boolean || value.kind() == Kind::Float) return Value::integer(value.asInteger());
            throw refuse();
        case FieldType::Float:
            if (isText) {
                // decimalNumber decides whether the text is a number at all; the inner test only
                // chooses the form in which it is kept.
                if (auto number = decimalNumber(value.rawText())) {
                    // A plain decimal text keeps its digits; only the exponent form becomes a double.
                    if (auto digits = canonicalDecimalText(trim(value.rawText()))) return Value::decimal(*digits);
                    return Value::real(*number);
                }
                throw refuse();
            }
            if (value.kind() == Kind::Float) return value;
            if (value.kind() == Kind::Integer || value.kind() == Kind::Boolean) return Value::real(value.asFloat());
            throw refuse();
        case FieldType::Boolean:
            if (isText) {
                if (auto truth = parseTruthValue(value.rawText())) return Value::boolean(*truth);
                throw refuse();
            }
            if (value.kind() == Kind::Boolean) return value;
            if (value.kind() == Kind::Integer || value.kind() == Kind::Float) return Value::boolean(value.asBoolean());
            throw refuse();
        case FieldType::DateTime:
        case FieldType::Date:
        case FieldType::Time: {
            DateTime dt;
            if (isText) {
                // Only a Time column accepts a bare time through the added zero date.
                auto parsed =
                    type == FieldType::Time ? timeOfDayFromText(value.rawText()) : parseDateTime(value.rawText());
                if (!parsed) throw refuse();
                dt = *parsed;
            } else if (value.kind() == Kind::Boolean || value.kind() == Kind::Binary) {
                // Refused here because asDateTime would throw for them too, but without naming the
                // column.
                throw refuse();
            } else {
                // Integer and Float values are read as serial day numbers.
                dt = value.asDateTime();
            }
            // Each narrower type drops the other half of the value: a date gets time 0, a time
            // gets day 0, whatever came in.
            if (type == FieldType::Date) return Value::date(DateTime{dt.days, 0});
            if (type == FieldType::Time) return Value::time(DateTime{0, dt.msOfDay});
            return Value::dateTime(dt);
        }
        case FieldType::Text:
        case FieldType::Binary:
            // Both types returned near the top; they are listed so that the switch names every
            // column type.
            break;
    }
    throw refuse();
}

}  // namespace kaven::data

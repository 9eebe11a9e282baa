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

constexpr std::int64_t kMsPerDay = 86'400'000;
constexpr std::int64_t kFirstSerialDay = -693'593;  // 0001-01-01
constexpr std::int64_t kLastSerialDay = 2'958'465;  // 9999-12-31

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

bool isLeapYear(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(std::int64_t year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 0001-01-01 to the first day of `year` in the proleptic Gregorian calendar.
std::int64_t daysBeforeYear(std::int64_t year) {
    const std::int64_t past = year - 1;
    return 365 * past + floorDiv(past, 4) - floorDiv(past, 100) + floorDiv(past, 400);
}

std::int64_t daysBeforeMonth(std::int64_t year, int month) {
    std::int64_t days = 0;
    for (int m = 1; m < month; ++m)
        days += daysInMonth(year, m);
    return days;
}

// 1899-12-30 counted from 0001-01-01.
const std::int64_t kSerialEpoch = daysBeforeYear(1899) + daysBeforeMonth(1899, 12) + 29;

std::string floatText(double d) {
    if (std::isnan(d)) return "NAN";
    if (std::isinf(d)) return d > 0 ? "INF" : "-INF";
    if (d == 0.0) return "0";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.15g", d);
    std::string text = buffer;
    // Very large and very small magnitudes keep the platform's exponent form: "1E15", "1E-5".
    const auto e = text.find('e');
    if (e == std::string::npos) return text;
    std::string mantissa = text.substr(0, e);
    const char sign = text[e + 1];
    std::string digits = text.substr(e + 2);
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
    return mantissa + "E" + (sign == '-' ? "-" : "") + digits;
}

std::string twoDigits(int n) { return fmt::format("{:02}", n); }

std::string dateText(const DateTime::Parts& p) { return fmt::format("{:04}-{:02}-{:02}", p.year, p.month, p.day); }

std::string timeText(const DateTime::Parts& p) {
    return twoDigits(p.hour) + ":" + twoDigits(p.minute) + ":" + twoDigits(p.second);
}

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

std::int64_t roundToInteger(double d) {
    const double rounded = std::nearbyint(d);
    if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0))
        throw DataError(fmt::format("'{}' is not a valid integer", floatText(d)));
    return static_cast<std::int64_t>(rounded);
}

// An exact decimal's canonical digits rounded to an integer, halves away from zero.
std::int64_t roundDecimalDigits(const std::string& digits) {
    const bool negative = !digits.empty() && digits[0] == '-';
    const std::size_t point = digits.find('.');
    const std::size_t first = negative ? 1 : 0;
    const std::string whole = digits.substr(first, point == std::string::npos ? std::string::npos : point - first);
    const bool roundUp = point != std::string::npos && point + 1 < digits.size() && digits[point + 1] >= '5';
    auto refuse = [&] { return DataError(fmt::format("'{}' is not a valid integer", digits)); };
    if (whole.empty() || whole.size() > 19) throw refuse();
    std::uint64_t magnitude = std::stoull(whole);
    if (roundUp) ++magnitude;
    const std::uint64_t limit = negative ? std::uint64_t(1) << 63 : (std::uint64_t(1) << 63) - 1;
    if (magnitude > limit) throw refuse();
    return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

std::optional<DateTime> timeOfDayFromText(std::string_view text) {
    if (auto full = parseDateTime(text)) return full;
    return parseDateTime("1899-12-30 " + trim(text));
}

// A time of day as a server writes the value of a time column, to an older client for one
// ("09:00:00.0000000"): hours, minutes and seconds, maybe a fraction. It lies on the zero date, where
// a date-time field keeps a time. A shorter time ("09:00") stays no date and time.
std::optional<DateTime> serverTimeOfDay(const std::string& text) {
    const std::string time = trim(text);
    if (std::count(time.begin(), time.end(), kTimeSeparator) != 2) return std::nullopt;
    return parseDateTime("1899-12-30 " + time);
}

}  // namespace

// ---- DateTime -------------------------------------------------------------------------------

DateTime DateTime::fromSerial(double serial) {
    if (!std::isfinite(serial) || serial < static_cast<double>(kFirstSerialDay) - 1.0 ||
        serial >= static_cast<double>(kLastSerialDay) + 1.0)
        throw DataError(fmt::format("{} is not a valid date-time serial", floatText(serial)));
    const double wholeDays = std::trunc(serial);
    const double fraction = std::fabs(serial - wholeDays);
    DateTime result;
    result.days = static_cast<std::int64_t>(wholeDays);
    std::int64_t ms = std::llround(fraction * static_cast<double>(kMsPerDay));
    if (ms >= kMsPerDay) {  // rounds up to the next midnight
        ms -= kMsPerDay;
        ++result.days;
    }
    result.msOfDay = static_cast<std::int32_t>(ms);
    return result;
}

double DateTime::toSerial() const {
    const double fraction = static_cast<double>(msOfDay) / static_cast<double>(kMsPerDay);
    return days < 0 ? static_cast<double>(days) - fraction : static_cast<double>(days) + fraction;
}

DateTime DateTime::fromParts(int year, int month, int day, int hour, int minute, int second, int millisecond) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour < 0 ||
        hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || millisecond < 0 || millisecond > 999)
        throw DataError(fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03} is not a valid date-time", year, month,
                                    day, hour, minute, second, millisecond));
    DateTime result;
    result.days = daysBeforeYear(year) + daysBeforeMonth(year, month) + (day - 1) - kSerialEpoch;
    result.msOfDay = ((hour * 60 + minute) * 60 + second) * 1000 + millisecond;
    return result;
}

DateTime::Parts DateTime::parts() const {
    const std::int64_t ordinal = days + kSerialEpoch;  // days since 0001-01-01
    // Estimate the year from the mean year length, then settle it exactly.
    std::int64_t year = floorDiv(ordinal * 400, 146097) + 1;
    while (daysBeforeYear(year) > ordinal)
        --year;
    while (daysBeforeYear(year + 1) <= ordinal)
        ++year;
    std::int64_t dayOfYear = ordinal - daysBeforeYear(year);
    int month = 1;
    while (dayOfYear >= daysInMonth(year, month)) {
        dayOfYear -= daysInMonth(year, month);
        ++month;
    }
    const std::int32_t ms = msOfDay;
    return Parts{static_cast<int>(year), month,    static_cast<int>(dayOfYear) + 1, ms / 3'600'000, ms / 60'000 % 60,
                 ms / 1000 % 60,         ms % 1000};
}

namespace {

// A column of the type in a sentence, with its article: "an integer", "a date".
const char* columnKindPhrase(FieldType type) {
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

Value Value::real(double d) {
    Value v;
    v.kind_ = Kind::Float;
    v.float_ = d;
    return v;
}

Value Value::decimal(std::string canonicalDigits) {
    Value v;
    v.kind_ = Kind::Float;
    std::from_chars(canonicalDigits.data(), canonicalDigits.data() + canonicalDigits.size(), v.float_);
    v.text_ = std::move(canonicalDigits);
    return v;
}

Value Value::boolean(bool b) {
    Value v;
    v.kind_ = Kind::Boolean;
    v.integer_ = b ? 1 : 0;
    return v;
}

Value Value::dateTime(DateTime dt) {
    Value v;
    v.kind_ = Kind::DateTime;
    v.dateTime_ = dt;
    return v;
}

Value Value::date(DateTime dt) {
    Value v = dateTime(dt);
    v.kind_ = Kind::Date;
    return v;
}

Value Value::time(DateTime dt) {
    Value v = dateTime(dt);
    v.kind_ = Kind::Time;
    return v;
}

Value Value::binary(std::string bytes) {
    Value v;
    v.kind_ = Kind::Binary;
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
            return text_.empty() ? floatText(float_) : text_;
        case Kind::Boolean:
            return integer_ != 0 ? "True" : "False";
        case Kind::DateTime: {
            const auto p = dateTime_.parts();
            return dateTime_.hasTime() ? dateText(p) + " " + timeText(p) : dateText(p);
        }
        case Kind::Date:
            return dateText(dateTime_.parts());
        case Kind::Time:
            return timeText(dateTime_.parts());
    }
    return {};
}

std::int64_t Value::asInteger() const {
    switch (kind_) {
        case Kind::Null:
            return 0;
        case Kind::Integer:
        case Kind::Boolean:
            return integer_;
        case Kind::Float:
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
            return static_cast<double>(integer_);
        case Kind::Float:
            return float_;
        case Kind::DateTime:
        case Kind::Date:
        case Kind::Time:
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
    if (value.isNull()) return value;
    const bool isText = value.kind() == Kind::Text;
    if (type == FieldType::Text) return isText ? value : Value::text(value.asText());
    if (type == FieldType::Binary) return value.kind() == Kind::Binary ? value : Value::binary(value.asText());
    if (isText && trim(value.rawText()).empty()) return Value{};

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
            if (value.kind() == Kind::Boolean || value.kind() == Kind::Float) return Value::integer(value.asInteger());
            throw refuse();
        case FieldType::Float:
            if (isText) {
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
                auto parsed =
                    type == FieldType::Time ? timeOfDayFromText(value.rawText()) : parseDateTime(value.rawText());
                if (!parsed) throw refuse();
                dt = *parsed;
            } else if (value.kind() == Kind::Boolean || value.kind() == Kind::Binary) {
                throw refuse();
            } else {
                dt = value.asDateTime();
            }
            if (type == FieldType::Date) return Value::date(DateTime{dt.days, 0});
            if (type == FieldType::Time) return Value::time(DateTime{0, dt.msOfDay});
            return Value::dateTime(dt);
        }
        case FieldType::Text:
        case FieldType::Binary:
            break;
    }
    throw refuse();
}

}  // namespace kaven::data

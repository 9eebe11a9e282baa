// Value and DateTime: one field value with the platform's reading rules, and the conversion of a
// written value to its column's type.
#include "core/value.h"

#include "core/decimal_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "core/conversions.h"
#include "core/errors.h"

namespace kaven::data {

namespace {

// A value that is not what it is read as: "'x' is not a valid integer".
DataError notValid(PhraseId id, std::string value) { return DataError(Phrase{id, {PhraseArg{std::move(value)}}}); }

// The phrase of a value's kind, as the subject of "… value cannot be read as …".
PhraseId kindPhrase(Value::Kind kind) {
    switch (kind) {
        case Value::Kind::Integer:
            return PhraseId::ColumnInteger;
        case Value::Kind::Float:
            return PhraseId::ColumnNumber;
        case Value::Kind::Boolean:
            return PhraseId::ColumnYesNo;
        case Value::Kind::DateTime:
            return PhraseId::ColumnDateTime;
        case Value::Kind::Date:
            return PhraseId::ColumnDate;
        case Value::Kind::Time:
            return PhraseId::ColumnTime;
        case Value::Kind::Binary:
            return PhraseId::ColumnBinary;
        // Null and Text share the text phrase below. With no default label, a compiler can warn
        // when a new Kind has no case here.
        case Value::Kind::Null:
        case Value::Kind::Text:
            break;
    }
    return PhraseId::ColumnText;
}

// A value of one kind asked for as another that it cannot stand for (a binary value as a number).
DataError notReadableAs(Value::Kind kind, PhraseId target) {
    // Wraps an id as a phrase argument rather than a text, so that say puts the kind's name in the
    // language of the whole message.
    auto said = [](PhraseId id) { return PhraseArg{{}, std::make_shared<const Phrase>(Phrase{id})}; };
    return DataError(Phrase{PhraseId::ValueNotReadableAs, {said(kindPhrase(kind)), said(target)}});
}

std::string twoDigits(int n) { return fmt::format("{:02}", n); }

std::string dateText(const DateTime::Parts& p) { return fmt::format("{:04}-{:02}-{:02}", p.year, p.month, p.day); }

std::string timeText(const DateTime::Parts& p) {
    return twoDigits(p.hour) + ":" + twoDigits(p.minute) + ":" + twoDigits(p.second);
}

std::int64_t roundToInteger(double d) {
    // In the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
    // Exact decimals go through roundDecimalDigits instead, where halves go away from zero.
    const double rounded = std::nearbyint(d);
    // The test is written as a negated range so that NaN, for which both comparisons are false, is
    // refused too. The upper bound is exclusive because 2^63 is a double but no int64, and casting
    // a double out of range is undefined.
    if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0))
        throw notValid(PhraseId::NotValidInteger, floatText(d));
    return static_cast<std::int64_t>(rounded);
}

// An exact decimal's canonical digits rounded to an integer, halves away from zero.
std::int64_t roundDecimalDigits(const std::string& digits) {
    // Works on the characters, so digits a double could not hold still count. For "-12.5" the sign
    // is set aside, whole is "12", the 5 after the point rounds the magnitude up to 13, and the
    // result is -13.
    const bool negative = !digits.empty() && digits[0] == '-';
    const std::size_t point = digits.find('.');
    const std::size_t first = negative ? 1 : 0;
    const std::string whole = digits.substr(first, point == std::string::npos ? std::string::npos : point - first);
    // The first digit after the point decides alone, since halves go away from zero: "0.4999"
    // stays 0 and "0.5" becomes 1.
    const bool roundUp = point != std::string::npos && point + 1 < digits.size() && digits[point + 1] >= '5';
    auto refuse = [&] { return notValid(PhraseId::NotValidInteger, digits); };
    // Nineteen digits are at most 9999999999999999999, which is below 2^64, so neither stoull nor
    // the increment after it can overflow. The exact limit is checked once the rounding is done.
    if (whole.empty() || whole.size() > 19) throw refuse();
    std::uint64_t magnitude = std::stoull(whole);
    if (roundUp) ++magnitude;
    // The negative side reaches one further, to 2^63, so the smallest int64 is accepted. Rounding
    // counts here: "9223372036854775807.5" becomes 2^63 and is refused, while the same digits with
    // a minus sign pass.
    const std::uint64_t limit = negative ? std::uint64_t(1) << 63 : (std::uint64_t(1) << 63) - 1;
    if (magnitude > limit) throw refuse();
    // The negation is done unsigned, because 2^63 has no positive int64 to negate; the cast then
    // gives the smallest int64.
    return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

std::optional<DateTime> timeOfDayFromText(std::string_view text) {
    if (auto full = parseDateTime(text)) return full;
    // A text that does not parse as it stands is tried again as a time on the zero date:
    // "08:30:00" is read as "1899-12-30 08:30:00". A text with a date may come back with that
    // date, which convertForColumn drops for a Time column.
    return parseDateTime("1899-12-30 " + trim(text));
}

}  // namespace

namespace {

// A column of the type in a sentence, with its article: "an integer", "a date".
PhraseId columnKindPhrase(FieldType type) {
    switch (type) {
        case FieldType::Text:
            return PhraseId::ColumnText;
        case FieldType::Integer:
            return PhraseId::ColumnInteger;
        case FieldType::Float:
            return PhraseId::ColumnNumber;
        case FieldType::Boolean:
            return PhraseId::ColumnYesNo;
        case FieldType::DateTime:
            return PhraseId::ColumnDateTime;
        case FieldType::Date:
            return PhraseId::ColumnDate;
        case FieldType::Time:
            return PhraseId::ColumnTime;
        case FieldType::Binary:
            return PhraseId::ColumnBinary;
    }
    return PhraseId::ColumnText;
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
    // Reached only by a number cast to FieldType that matches no enumerator.
    return "Unknown";
}

// ---- Value ----------------------------------------------------------------------------------

Value Value::text(std::string s) {
    Value v;
    // Text, Decimal and Bytes each wrap a string, so the wrapper chosen here is what later tells
    // the kinds apart.
    v.held_ = Text{std::move(s)};
    return v;
}

Value Value::integer(std::int64_t i) {
    Value v;
    v.held_ = i;
    return v;
}

Value Value::real(double d) {
    Value v;
    v.held_ = d;
    return v;
}

Value Value::decimal(std::string canonicalDigits) {
    // A Decimal never holds empty digits: asText and asInteger take a Float with empty rawText for
    // a double, and would read such a value by the wrong path.
    if (canonicalDigits.empty()) return real(0.0);
    Value v;
    v.held_ = Decimal{std::move(canonicalDigits)};
    return v;
}

Value Value::boolean(bool b) {
    Value v;
    v.held_ = Boolean{b};
    return v;
}

Value Value::dateTime(DateTime dt) {
    Value v;
    v.held_ = At{dt};
    return v;
}

Value Value::date(DateTime dt) {
    Value v;
    // The time part is stored as given; reading as text leaves it out, but rawDateTime and
    // asDateTime still return it. convertForColumn clears it before calling.
    v.held_ = Day{dt};
    return v;
}

Value Value::time(DateTime dt) {
    Value v;
    v.held_ = TimeOfDay{dt};
    return v;
}

Value Value::binary(std::string bytes) {
    Value v;
    v.held_ = Bytes{std::move(bytes)};
    return v;
}

// A value is as large as a text and the index of its alternative.
static_assert(sizeof(Value) <= sizeof(std::string) + sizeof(std::int64_t));

Value::Kind Value::kind() const {
    // Indexed by the position of the alternative in held_, so the two lists must change together.
    // Float stands twice because the double and the Decimal alternatives are both of that kind.
    static constexpr Kind kKinds[] = {Kind::Null,    Kind::Text,     Kind::Integer, Kind::Float, Kind::Float,
                                      Kind::Boolean, Kind::DateTime, Kind::Date,    Kind::Time,  Kind::Binary};
    return kKinds[held_.index()];
}

const std::string& Value::rawText() const {
    // The function returns a reference, so kinds without a text need an empty string that outlives
    // the call.
    static const std::string kNone;
    if (const auto* text = std::get_if<Text>(&held_)) return text->text;
    if (const auto* decimal = std::get_if<Decimal>(&held_)) return decimal->digits;
    if (const auto* bytes = std::get_if<Bytes>(&held_)) return bytes->bytes;
    return kNone;
}

std::int64_t Value::rawInteger() const {
    if (const auto* integer = std::get_if<std::int64_t>(&held_)) return *integer;
    if (const auto* truth = std::get_if<Boolean>(&held_)) return truth->value ? 1 : 0;
    return 0;
}

double Value::rawFloat() const {
    if (const auto* real = std::get_if<double>(&held_)) return *real;
    double nearest = 0.0;
    // from_chars ignores the locale, so the point is read as a decimal point everywhere. If it
    // cannot convert the digits, nearest keeps its 0.0.
    if (const auto* decimal = std::get_if<Decimal>(&held_))
        std::from_chars(decimal->digits.data(), decimal->digits.data() + decimal->digits.size(), nearest);
    return nearest;
}

DateTime Value::rawDateTime() const {
    if (const auto* at = std::get_if<At>(&held_)) return at->at;
    if (const auto* day = std::get_if<Day>(&held_)) return day->at;
    if (const auto* time = std::get_if<TimeOfDay>(&held_)) return time->at;
    return DateTime{};
}

std::string Value::asText() const {
    switch (kind()) {
        case Kind::Null:
            return {};
        case Kind::Text:
        case Kind::Binary:
            return rawText();
        case Kind::Integer:
            return std::to_string(rawInteger());
        case Kind::Float:
            // Non-empty raw text marks an exact decimal, whose digits are returned whole; a double
            // has none and is formatted by floatText.
            return rawText().empty() ? floatText(rawFloat()) : rawText();
        case Kind::Boolean:
            return rawInteger() != 0 ? "True" : "False";
        case Kind::DateTime: {
            const auto p = rawDateTime().parts();
            // A DateTime at midnight reads as its date alone, so this text does not show whether
            // the value was a DateTime or a Date.
            return rawDateTime().hasTime() ? dateText(p) + " " + timeText(p) : dateText(p);
        }
        case Kind::Date:
            return dateText(rawDateTime().parts());
        case Kind::Time:
            return timeText(rawDateTime().parts());
    }
    return {};
}

std::int64_t Value::asInteger() const {
    switch (kind()) {
        case Kind::Null:
            return 0;
        case Kind::Integer:
        case Kind::Boolean:
            return rawInteger();
        case Kind::Float:
            // The two forms of Float round differently at a half: the double 2.5 gives 2, the
            // exact decimal "2.5" gives 3. Either throws when the result does not fit in an int64.
            return rawText().empty() ? roundToInteger(rawFloat()) : roundDecimalDigits(rawText());
        case Kind::Text:
            if (auto number = wholeNumber(trim(rawText()))) return *number;
            throw notValid(PhraseId::NotValidInteger, rawText());
        // The date and time kinds and Binary end here. asFloat does give dates a serial number,
        // but they are not readable as integers.
        default:
            throw notReadableAs(kind(), PhraseId::ColumnInteger);
    }
}

bool Value::asBoolean() const {
    switch (kind()) {
        case Kind::Null:
            return false;
        case Kind::Integer:
        case Kind::Boolean:
            return rawInteger() != 0;
        case Kind::Float:
            // An exact decimal is tested through its nearest double. NaN compares unequal to zero
            // and so reads as true.
            return rawFloat() != 0.0;
        case Kind::Text:
            if (auto truth = parseTruthValue(rawText())) return *truth;
            throw notValid(PhraseId::NotValidBoolean, rawText());
        default:
            throw notReadableAs(kind(), PhraseId::ColumnYesNo);
    }
}

double Value::asFloat() const {
    switch (kind()) {
        case Kind::Null:
            return 0.0;
        case Kind::Integer:
        case Kind::Boolean:
            // Integers beyond 2^53 may lose their last digits here, as a double cannot hold them
            // all.
            return static_cast<double>(rawInteger());
        case Kind::Float:
            return rawFloat();
        case Kind::DateTime:
        case Kind::Date:
        case Kind::Time:
            return rawDateTime().toSerial();
        case Kind::Text:
            if (auto number = decimalNumber(rawText())) return *number;
            throw notValid(PhraseId::NotValidFloat, rawText());
        case Kind::Binary:
            break;
    }
    throw notReadableAs(kind(), PhraseId::ColumnNumber);
}

DateTime Value::asDateTime() const {
    switch (kind()) {
        case Kind::Null:
            return DateTime{};
        case Kind::DateTime:
        case Kind::Date:
        case Kind::Time:
            return rawDateTime();
        case Kind::Float:
            // Numbers are taken as date-time serials, the reverse of what asFloat does with the
            // date and time kinds.
            return DateTime::fromSerial(rawFloat());
        case Kind::Integer:
            return DateTime::fromSerial(static_cast<double>(rawInteger()));
        case Kind::Text:
            // Texts go through parseServerDateTime here, whereas convertForColumn reads written
            // texts with parseDateTime; a change to one parser does not reach the other path.
            if (auto dt = parseServerDateTime(rawText())) return *dt;
            throw notValid(PhraseId::NotValidDateTime, rawText());
        default:
            throw notReadableAs(kind(), PhraseId::ColumnDateTime);
    }
}

// ---- conversion to a column's type ------------------------------------------------------------

Value convertForColumn(const Value& value, FieldType type) {
    using Kind = Value::Kind;
    // NULL fits a column of any type. Past this line the value has a kind other than Null, so the
    // readers' defaults for NULL, such as 0 or false, cannot slip into a column.
    if (value.isNull()) return value;
    const bool isText = value.kind() == Kind::Text;
    // Text and Binary columns take any kind by way of asText, so they are settled before the
    // refusals below.
    if (type == FieldType::Text) return isText ? value : Value::text(value.asText());
    if (type == FieldType::Binary) return value.kind() == Kind::Binary ? value : Value::binary(value.asText());
    // This must follow the Text and Binary cases, which keep an empty or blank text as it is. For
    // the other types a text such as "  " becomes NULL instead of being refused.
    if (isText && trim(value.rawText()).empty()) return Value{};

    // Built only when a conversion fails. The message carries the value as text and the column's
    // kind as a nested phrase, for example "'abc' is not a valid value for an integer column".
    auto refuse = [&]() -> DataError {
        return DataError(Phrase{PhraseId::NotValidForColumn,
                                {PhraseArg{value.asText()},
                                 PhraseArg{{}, std::make_shared<const Phrase>(Phrase{columnKindPhrase(type)})}}});
    };
    switch (type) {
        case FieldType::Integer:
            if (isText) {
                if (auto number = wholeNumber(trim(value.rawText()))) return Value::integer(*number);
                throw refuse();
            }
            if (value.kind() == Kind::Integer) return value;
            // Fractions are rounded, not refused: the double 2.5 is stored as 2. A number too
            // large for an int64 throws from asInteger, with the "not a valid integer" phrase
            // rather than the one refuse builds.
            if (value.kind() == Kind::Boolean || value.kind() == Kind::Float) return Value::integer(value.asInteger());
            throw refuse();
        case FieldType::Float:
            if (isText) {
                // decimalNumber decides whether the text is a number at all. Its double is stored
                // only when canonicalDecimalText finds no plain decimal: "12.50" is kept as the
                // digits "12.5", "1E3" as the double 1000.
                if (auto number = decimalNumber(value.rawText())) {
                    // A plain decimal text keeps its digits; only the exponent form becomes a double.
                    if (auto digits = canonicalDecimalText(trim(value.rawText()))) return Value::decimal(*digits);
                    return Value::real(*number);
                }
                throw refuse();
            }
            if (value.kind() == Kind::Float) return value;
            if (value.kind() == Kind::Integer || value.kind() == Kind::Boolean) return Value::real(value.asFloat());
            // Dates and times end here although asFloat could turn them into serials; a number
            // column does not take them.
            throw refuse();
        case FieldType::Boolean:
            if (isText) {
                if (auto truth = parseTruthValue(value.rawText())) return Value::boolean(*truth);
                throw refuse();
            }
            if (value.kind() == Kind::Boolean) return value;
            // Non-zero numbers become true, so the original number is not kept.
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
                // asDateTime would throw for these two kinds as well, but its message would not
                // say that the value was meant for a column.
                throw refuse();
            } else {
                // Date and time kinds pass through unchanged, while Integer and Float values are
                // read as serials.
                dt = value.asDateTime();
            }
            // The part the column does not keep is set to zero, so that two values of the same day
            // are held alike whatever time they came with. The Time case below does the same with
            // the day.
            if (type == FieldType::Date) return Value::date(DateTime{dt.days, 0});
            if (type == FieldType::Time) return Value::time(DateTime{0, dt.msOfDay});
            return Value::dateTime(dt);
        }
        // Both types returned near the top; the labels are here to keep the switch complete.
        case FieldType::Text:
        case FieldType::Binary:
            break;
    }
    // Ends the paths that leave the switch, including a FieldType outside the enumerators, so the
    // function never finishes without a value or an error.
    throw refuse();
}

}  // namespace kaven::data

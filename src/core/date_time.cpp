// DateTime: serials, calendar parts and the leap-year rule.
#include "core/date_time.h"

#include <fmt/format.h>

#include <cmath>

#include "core/decimal_text.h"
#include "core/errors.h"

namespace kaven::data {

// Converts a moment between three forms: a serial number, a day count with milliseconds, and
// calendar parts. The day count is the hub: fromSerial and toSerial split and join it with the day
// fraction, while fromParts and parts shift it by kSerialEpoch to count from 0001-01-01. Both
// calendar directions share daysBeforeYear and daysInMonth, so they agree on leap days. Input is
// range-checked on the way in and refused with DataError; toSerial and parts do no checking.
bool isLeapYear(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(std::int64_t year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month indexes the table unchecked, so callers must have it within 1 to 12 already.
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;
constexpr std::int64_t kFirstSerialDay = -693'593;  // 0001-01-01
constexpr std::int64_t kLastSerialDay = 2'958'465;  // 9999-12-31

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    // Division truncates toward zero, so an inexact quotient of operands with different signs is
    // one too high: -1 / 4 gives 0 and becomes -1.
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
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

}  // namespace

DateTime DateTime::fromSerial(double serial) {
    // The finite test comes first because converting NaN or infinity to an integer is undefined.
    // The lower limit lies a day further out since the fraction adds time even on negative days:
    // -693593.75 is still 18:00 on 0001-01-01.
    if (!std::isfinite(serial) || serial < static_cast<double>(kFirstSerialDay) - 1.0 ||
        serial >= static_cast<double>(kLastSerialDay) + 1.0)
        throw DataError(Phrase{PhraseId::NotValidSerial, {PhraseArg{floatText(serial)}}});
    const double wholeDays = std::trunc(serial);
    const double fraction = std::fabs(serial - wholeDays);
    DateTime result;
    result.days = static_cast<std::int64_t>(wholeDays);
    std::int64_t ms = std::llround(fraction * static_cast<double>(kMsPerDay));
    if (ms >= kMsPerDay) {  // rounds up to the next midnight
        // This holds for negative serials too: -1.9999999999 becomes day -1 plus a full day, hence
        // day 0 at midnight.
        ms -= kMsPerDay;
        ++result.days;
    }
    result.msOfDay = static_cast<std::int32_t>(ms);
    return result;
}

double DateTime::toSerial() const {
    const double fraction = static_cast<double>(msOfDay) / static_cast<double>(kMsPerDay);
    // The fraction moves away from zero on negative days, mirroring fromSerial: day -1 at 18:00
    // gives -1 - 0.75 = -1.75.
    return days < 0 ? static_cast<double>(days) - fraction : static_cast<double>(days) + fraction;
}

DateTime DateTime::fromParts(int year, int month, int day, int hour, int minute, int second, int millisecond) {
    // The month is tested before the day, so daysInMonth is not reached with a month outside its
    // table.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour < 0 ||
        hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || millisecond < 0 || millisecond > 999)
        throw DataError(Phrase{PhraseId::NotValidDateTime,
                               {PhraseArg{fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", year, month, day,
                                                      hour, minute, second, millisecond)}}});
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
    // The estimate can fall a year short: 1900-01-01 has ordinal 693595, which estimates 1899, and
    // this loop moves it to 1900.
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

}  // namespace kaven::data

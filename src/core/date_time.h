// DateTime: a date and time as the platform keeps it, and the calendar's rules (leap years, the
// days of a month). Knows nothing of field values.
#pragma once

#include <compare>
#include <cstdint>

namespace kaven::data {

// A date and time as the platform kept it: whole days since 1899-12-30 (negative before that day)
// and the time of day in milliseconds. The zero value is 1899-12-30 00:00:00.
struct DateTime {
    std::int64_t days = 0;
    std::int32_t msOfDay = 0;  // 0 .. 86'399'999

    // Access / platform serial: the integer part counts days, the fraction is the time of day;
    // before 1899-12-30 the integer part is negative and the fraction still adds the time
    // (-1.75 is 1899-12-29 18:00).
    static DateTime fromSerial(double serial);
    double toSerial() const;

    static DateTime fromParts(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                              int millisecond = 0);
    struct Parts {
        int year, month, day, hour, minute, second, millisecond;
    };
    Parts parts() const;
    bool hasTime() const { return msOfDay != 0; }

    friend auto operator<=>(const DateTime&, const DateTime&) = default;
};

// The proleptic Gregorian calendar: a year divisible by 4 is a leap year, except a century year
// not divisible by 400.
bool isLeapYear(std::int64_t year);
// The days of `month` (1 to 12) of `year`.
int daysInMonth(std::int64_t year, int month);

}  // namespace kaven::data

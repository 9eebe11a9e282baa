// Conversions shared by every converter: trimming, whole numbers, truth values, number and
// date-time patterns, the platform's short date format, and a clock that tests can set.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/date_time.h"

namespace kaven::data {

// The platform's date settings, defined once: short date "yyyy-mm-dd", date separator "-",
// time separator ":".
inline constexpr std::string_view kShortDateFormat = "yyyy-mm-dd";
inline constexpr char kDateSeparator = '-';
inline constexpr char kTimeSeparator = ':';

// Removes characters up to and including the blank (U+0000..U+0020) at both ends.
// U+3000, the ideographic space, is not removed.
std::string trim(std::string_view text);

// Optional leading blanks, optional sign, decimal digits and nothing after them; anything else
// gives the fallback.
std::int64_t wholeNumberOr(std::string_view text, std::int64_t fallback);
std::optional<std::int64_t> wholeNumber(std::string_view text);

// A decimal number: optional sign, digits with an optional fraction and exponent; blanks around
// are allowed. Returns nothing for anything else (including "inf" and "nan").
std::optional<double> decimalNumber(std::string_view text);

// A number (non-zero is true) or "True"/"False" in any letter case, blanks around allowed;
// nothing for anything else.
std::optional<bool> parseTruthValue(std::string_view text);
// The same, with anything else read as false.
bool truthValue(std::string_view text);

// Whether two texts are equal when ASCII letters are compared without their case (names of
// fields, columns and connection-string keys).
bool sameTextIgnoringCase(std::string_view a, std::string_view b);

// An SQL identifier in double quotes, an inner double quote doubled.
std::string quoteIdentifier(std::string_view name);

// The text with the places that quote a password replaced by "***", and nothing else touched (a
// password may be an ordinary word or a single letter: its other occurrences are other words):
//  - the value of a password key written as in a connection string, "PWD=...", "Password=...",
//    "Database Password=..." (any letter case; the value runs to the next ';', or is in braces or
//    double quotes), whatever its value;
//  - an occurrence of a non-empty secret that is a whole quoted value: between two single quotes,
//    two double quotes, in parentheses or in braces ("'s3cret'", "(s3cret)").
std::string withoutQuotedSecrets(std::string text, const std::vector<std::string>& secrets = {});

// Number pattern of zeros ("0", "00", "0000"): at least that many digits, zero-padded, never cut.
std::string formatNumber(std::int64_t value, std::string_view zeroPattern);

// Date-time pattern with "yyyy", "mm" (month, or minutes right after "hh"), "dd", "hh", "nn", "ss";
// "/" stands for the date separator and ":" for the time separator; other characters are copied.
std::string formatDateTime(const DateTime& value, std::string_view pattern);

// Reads a text in the short date format, optionally followed by a time "hh:nn[:ss[.fffffff]]"
// (a fraction of a second of up to seven digits, kept to the millisecond: what lies below it is
// dropped). Blanks around are allowed. Returns nothing when the text is not such a date.
std::optional<DateTime> parseDateTime(std::string_view text);

// Reads a date and time in every text form a database server writes of its date and time types
// (SQL Server sends its newer types so to a client of an older protocol version): what
// parseDateTime reads; a time of day alone "hh:nn:ss[.fffffff]", on 1899-12-30 where a date-time
// keeps a bare time; a date and time followed by its offset from UTC, "+hh:mm" or "-hh:mm" up to
// 14:00 ("2030-12-31 00:00:00.0000000 +08:00"), read as the clock time written there, the offset
// dropped, as a server's value with an offset is read. Returns nothing for anything else.
std::optional<DateTime> parseServerDateTime(std::string_view text);

// The run's clock. Production reads the system clock (local time); tests and `--today` set it.
class Clock {
public:
    static DateTime now();
    // A fixed "now" for tests and reproducible runs; nullopt returns to the system clock.
    static void set(std::optional<DateTime> fixedNow);
};

}  // namespace kaven::data

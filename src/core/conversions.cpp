// Conversions shared by every converter: trimming, whole numbers, truth values, number and
// date-time patterns, reading short dates, and the run's clock.
#include "core/conversions.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>
#include <iterator>
#include <limits>
#include <mutex>
#include <utility>

#include <fmt/format.h>

namespace kaven::data {

namespace {

// The cast matters where char is signed: a byte of 0x80 or above, as in UTF-8 text, would be
// negative there and count as blank.
bool isBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Folds only A to Z, whatever the locale, and leaves the bytes of multi-byte characters as they
// are.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

bool equalsNoCase(std::string_view text, std::string_view lowerWord) { return sameTextIgnoringCase(text, lowerWord); }

// Reads 1..maxDigits decimal digits at `pos`; advances `pos`.
std::optional<int> readDigits(std::string_view text, std::size_t& pos, std::size_t minDigits, std::size_t maxDigits) {
    std::size_t start = pos;
    int value = 0;
    // The callers here ask for at most seven digits, so the int cannot overflow. `pos` stays
    // advanced even when the read then fails, so a caller must give up or restore it.
    while (pos < text.size() && isDigit(text[pos]) && pos - start < maxDigits)
        value = value * 10 + (text[pos++] - '0');
    if (pos - start < minDigits) return std::nullopt;
    if (pos < text.size() && isDigit(text[pos])) return std::nullopt;  // too many digits
    return value;
}

// Leaves `pos` alone when the character is not there, so a caller can also use it to test for an
// optional part.
bool expect(std::string_view text, std::size_t& pos, char c) {
    if (pos < text.size() && text[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

// The most digits of a fraction of a second in a date-time text: SQL Server writes seven.
constexpr std::size_t kMostFractionDigits = 7;

bool validDate(int year, int month, int day) {
    // The month must be known to be 1 to 12 before daysInMonth is asked about it.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
    return day <= daysInMonth(year, month);
}

// Guards `fixedClock`, which Clock::now reads and Clock::set writes, perhaps from different
// threads.
std::mutex clockMutex;
std::optional<DateTime> fixedClock;

}  // namespace

std::string trim(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    // Stops at `begin`, so a text of blanks alone gives an empty text.
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return std::string(text.substr(begin, end - begin));
}

// Skips only spaces, and only in front: "12 " gives nothing. A caller that allows blanks behind
// the number has to trim first.
std::optional<std::int64_t> wholeNumber(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size() && text[pos] == ' ')
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
    // An empty text, spaces alone or a lone sign holds no number.
    if (pos == text.size()) return std::nullopt;
    // Accumulate the magnitude unsigned so that the most negative number still fits.
    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    std::uint64_t magnitude = 0;
    for (; pos < text.size(); ++pos) {
        if (!isDigit(text[pos])) return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(text[pos] - '0');
        // Tests before multiplying, so `magnitude` cannot pass `limit`. For a positive number
        // ending in 7, (9223372036854775807 - 7) / 10 is 922337203685477580 and that prefix
        // passes; with a last digit 8 the bound drops to 922337203685477579 and the same prefix is
        // refused.
        if (magnitude > (limit - digit) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    // A magnitude of 2^63 has no positive int64_t to negate, so the minimum is returned directly.
    if (negative)
        return magnitude == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                                     : -static_cast<std::int64_t>(magnitude);
    return static_cast<std::int64_t>(magnitude);
}

std::int64_t wholeNumberOr(std::string_view text, std::int64_t fallback) {
    return wholeNumber(text).value_or(fallback);
}

// Checks the whole form by hand before from_chars converts it, because from_chars would also take
// words such as "inf" and "nan".
std::optional<double> decimalNumber(std::string_view text) {
    const std::string trimmed = trim(text);
    std::string_view s = trimmed;
    std::size_t pos = 0;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) ++pos;
    const std::size_t numberStart = !s.empty() && s[0] == '+' ? 1 : 0;  // from_chars takes no '+'
    std::size_t mantissaDigits = 0;
    while (pos < s.size() && isDigit(s[pos]))
        ++pos, ++mantissaDigits;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        while (pos < s.size() && isDigit(s[pos]))
            ++pos, ++mantissaDigits;
    }
    // Digits on either side of the point are enough: "5." and ".5" pass, while "." and "+" do not.
    if (mantissaDigits == 0) return std::nullopt;
    if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
        ++pos;
        if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) ++pos;
        std::size_t exponentDigits = 0;
        while (pos < s.size() && isDigit(s[pos]))
            ++pos, ++exponentDigits;
        // An exponent mark needs digits after it: "1e" and "1e+" give nothing.
        if (exponentDigits == 0) return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;
    double value = 0.0;
    const auto [end, error] = std::from_chars(s.data() + numberStart, s.data() + s.size(), value);
    // A well-formed number may still lie outside the range of a double, such as "1e999"; it gives
    // nothing rather than infinity.
    if (error != std::errc{} || end != s.data() + s.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// The two words are tried first, then any decimal number: "0.0" is false, "-1" is true and "yes"
// gives nothing.
std::optional<bool> parseTruthValue(std::string_view text) {
    const std::string trimmed = trim(text);
    if (equalsNoCase(trimmed, "true")) return true;
    if (equalsNoCase(trimmed, "false")) return false;
    if (auto number = decimalNumber(trimmed)) return *number != 0.0;
    return std::nullopt;
}

// A caller cannot tell an unreadable text from a real false here; parseTruthValue keeps the two
// apart.
bool truthValue(std::string_view text) { return parseTruthValue(text).value_or(false); }

bool sameTextIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::string quoteIdentifier(std::string_view name) {
    std::string quoted = "\"";
    for (char c : name) {
        quoted += c;
        // Doubling keeps an inner quote from ending the identifier: a"b becomes "a""b".
        if (c == '"') quoted += '"';
    }
    return quoted + "\"";
}

namespace {

constexpr std::string_view kBlot = "***";

bool asciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Where the value of a password key starting at `valueStart` ends (exclusive), braced, quoted or bare.
std::size_t quotedValueEnd(const std::string& text, std::size_t valueStart) {
    if (valueStart < text.size() && (text[valueStart] == '{' || text[valueStart] == '"')) {
        const char close = text[valueStart] == '{' ? '}' : '"';
        std::size_t at = valueStart + 1;
        while (at < text.size()) {
            if (text[at] == close) {
                // Two closing characters in a row belong to the value, so {a}}b} ends only after
                // its last brace.
                if (at + 1 < text.size() && text[at + 1] == close) {  // a doubled closing character
                    at += 2;
                    continue;
                }
                return at + 1;
            }
            ++at;
        }
        // Without a closing character the value runs to the end of the text, so that none of it is
        // left standing.
        return text.size();
    }
    const std::size_t semicolon = text.find(';', valueStart);
    return semicolon == std::string::npos ? text.size() : semicolon;
}

// Replaces the values of "PWD=", "Password=" and "Database Password=" (any letter case).
std::string withoutPasswordValues(std::string text) {
    static constexpr std::string_view kKeys[] = {"pwd", "password"};
    // Keys are searched in this lower-case copy. It has the same length as `text`, so positions
    // found in it hold for both.
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::vector<std::pair<std::size_t, std::size_t>> values;  // start and end of each value
    for (std::string_view key : kKeys) {
        for (std::size_t at = lower.find(key); at != std::string::npos; at = lower.find(key, at + key.size())) {
            // The key is a word of its own ("UserPWD" or "passwords" are other words).
            if (at > 0 && asciiLetter(lower[at - 1])) continue;
            std::size_t eq = at + key.size();
            while (eq < lower.size() && lower[eq] == ' ')
                ++eq;
            // Without '=' after the key and its blanks this is ordinary wording; it also passes
            // over "passwords=", where an "s" follows the key.
            if (eq >= lower.size() || lower[eq] != '=') continue;
            const std::size_t start = eq + 1;
            values.emplace_back(start, quotedValueEnd(text, start));
        }
    }
    // The keys are searched one after the other, so the positions of "pwd" and "password" come out
    // unordered.
    std::sort(values.begin(), values.end());
    // Going from the back keeps the start positions further forward valid, though "***" may be
    // longer or shorter than the value it replaces.
    for (auto it = values.rbegin(); it != values.rend(); ++it) {
        if (it->second <= it->first) continue;
        if (std::next(it) != values.rend() && std::next(it)->second > it->first) continue;  // overlapping
        text.replace(it->first, it->second - it->first, kBlot);
    }
    return text;
}

// The two characters must form a pair: "(x)" counts, "(x}" does not.
bool quotesAround(char open, char close) {
    return (open == '\'' && close == '\'') || (open == '"' && close == '"') || (open == '(' && close == ')') ||
           (open == '{' && close == '}');
}

}  // namespace

std::string withoutQuotedSecrets(std::string text, const std::vector<std::string>& secrets) {
    // The values of password keys go first, whether or not they are listed in `secrets`; the loop
    // then looks for the listed ones elsewhere.
    text = withoutPasswordValues(std::move(text));
    for (const std::string& secret : secrets) {
        // An empty text is found at every position and has no value to hide.
        if (secret.empty()) continue;
        for (std::size_t at = text.find(secret); at != std::string::npos;) {
            const std::size_t end = at + secret.size();
            // Both neighbours must exist, so a secret at the very start or end of the text does
            // not count as quoted.
            if (at > 0 && end < text.size() && quotesAround(text[at - 1], text[end])) {
                text.replace(at, secret.size(), kBlot);
                // Goes on behind the inserted "***", so that a secret made of asterisks is not
                // found in it again.
                at = text.find(secret, at + kBlot.size());
            } else {
                // Moves on by one character only, so that an occurrence overlapping the one just
                // passed over is still tried.
                at = text.find(secret, at + 1);
            }
        }
    }
    return text;
}

std::string formatNumber(std::int64_t value, std::string_view zeroPattern) {
    const bool negative = value < 0;
    // Negates in unsigned arithmetic, since the smallest int64_t has no positive counterpart: 0 -
    // 2^63 wraps around to 2^63, its magnitude.
    const std::uint64_t magnitude =
        negative ? std::uint64_t{0} - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    std::string digits = std::to_string(magnitude);
    // Only the length of the pattern counts, and the sign is not part of it: -5 with "000" gives
    // "-005".
    if (digits.size() < zeroPattern.size()) digits.insert(0, zeroPattern.size() - digits.size(), '0');
    return negative ? "-" + digits : digits;
}

std::string formatDateTime(const DateTime& value, std::string_view pattern) {
    const DateTime::Parts p = value.parts();
    std::string out;
    // After "hh" (and one ":" after it) an "mm" means minutes.
    enum class AfterHour { No, Hour, HourAndSeparator } afterHour = AfterHour::No;
    std::size_t i = 0;
    auto startsWith = [&](std::string_view token) {
        // `i` is below the pattern's size whenever this is called, so the subtraction cannot wrap.
        if (pattern.size() - i < token.size()) return false;
        return equalsNoCase(pattern.substr(i, token.size()), token);
    };
    while (i < pattern.size()) {
        // Each step falls back to No unless its branch says otherwise, so the hour is remembered
        // only across one separator. In "yyyy-mm-dd hh:mm" the first "mm" is the month and the
        // second the minutes; in "hh mm" the blank ends the memory and "mm" is the month.
        AfterHour next = AfterHour::No;
        if (startsWith("yyyy")) {
            out += fmt::format("{:04}", p.year);
            i += 4;
        } else if (startsWith("hh")) {
            out += fmt::format("{:02}", p.hour);
            next = AfterHour::Hour;
            i += 2;
        } else if (startsWith("mm")) {
            out += fmt::format("{:02}", afterHour == AfterHour::No ? p.month : p.minute);
            i += 2;
        } else if (startsWith("nn")) {
            out += fmt::format("{:02}", p.minute);
            i += 2;
        } else if (startsWith("dd")) {
            out += fmt::format("{:02}", p.day);
            i += 2;
        } else if (startsWith("ss")) {
            out += fmt::format("{:02}", p.second);
            i += 2;
        } else if (pattern[i] == '/') {
            out += kDateSeparator;
            ++i;
        } else if (pattern[i] == ':') {
            out += kTimeSeparator;
            if (afterHour == AfterHour::Hour) next = AfterHour::HourAndSeparator;
            ++i;
        } else {
            // Letters too few for a token, such as "yy" or a single "d", are copied as they stand.
            out += pattern[i++];
        }
        afterHour = next;
    }
    return out;
}

std::optional<DateTime> parseDateTime(std::string_view text) {
    const std::string trimmed = trim(text);
    const std::string_view s = trimmed;
    std::size_t pos = 0;
    // The year needs exactly four digits, while month and day may have one or two: "2024-2-5" is
    // read.
    const auto year = readDigits(s, pos, 4, 4);
    if (!year || !expect(s, pos, kDateSeparator)) return std::nullopt;
    const auto month = readDigits(s, pos, 1, 2);
    if (!month || !expect(s, pos, kDateSeparator)) return std::nullopt;
    const auto day = readDigits(s, pos, 1, 2);
    if (!day || !validDate(*year, *month, *day)) return std::nullopt;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
    if (pos < s.size()) {
        // Only blanks may part the date from the time, so a "T" between them gives nothing.
        if (s[pos] != ' ') return std::nullopt;
        while (pos < s.size() && s[pos] == ' ')
            ++pos;
        const auto h = readDigits(s, pos, 1, 2);
        if (!h || !expect(s, pos, kTimeSeparator)) return std::nullopt;
        const auto n = readDigits(s, pos, 1, 2);
        if (!n) return std::nullopt;
        // Starts as 0 so that a time without seconds passes the check below; a failed read of the
        // seconds empties it and the text is refused.
        std::optional<int> sec = 0;
        if (expect(s, pos, kTimeSeparator)) {
            sec = readDigits(s, pos, 1, 2);
            // Seconds may carry a fraction of up to seven digits (a database server's text of a
            // date-time); what lies below the millisecond is dropped, never rounded up.
            if (sec && expect(s, pos, '.')) {
                const std::size_t first = pos;
                // Called for its check and to move `pos`; the number is not used, because it would
                // lose leading zeros. The digits are taken from the text instead: ".05" gives 0, 5
                // and a padded 0, so 50 milliseconds, and ".1239999" gives 123.
                if (!readDigits(s, pos, 1, kMostFractionDigits)) return std::nullopt;
                const std::string_view digits = s.substr(first, pos - first);
                for (std::size_t k = 0; k < 3; ++k)
                    millisecond = millisecond * 10 + (k < digits.size() ? digits[k] - '0' : 0);
            }
        }
        // Anything left over after the time refuses the whole text, as do hour 24 and second 60.
        if (!sec || pos != s.size() || *h > 23 || *n > 59 || *sec > 59) return std::nullopt;
        hour = *h;
        minute = *n;
        second = *sec;
    }
    return DateTime::fromParts(*year, *month, *day, hour, minute, second, millisecond);
}

std::optional<DateTime> parseServerDateTime(std::string_view text) {
    // The plain form comes first, so the special forms below see only what parseDateTime refused.
    if (auto dateTime = parseDateTime(text)) return dateTime;
    const std::string trimmed = trim(text);
    const std::string_view s = trimmed;
    // A time of day: hours, minutes and seconds, maybe a fraction; a shorter time is no value.
    if (std::count(s.begin(), s.end(), kTimeSeparator) == 2 && s.find(kDateSeparator) == std::string_view::npos)
        return parseDateTime("1899-12-30 " + trimmed);
    // A date and time, then its offset from UTC: the last six characters "+hh:mm" or "-hh:mm".
    constexpr std::size_t kOffsetLength = 6;
    // Something must stand before the offset; this also keeps the subtraction below from wrapping.
    if (s.size() <= kOffsetLength) return std::nullopt;
    // In "2030-12-31 00:00:00 +08:00", 26 characters long, `at` is 20, the place of the sign. Two
    // digits, a colon and two digits then end exactly at the end of the text, so no check for
    // leftovers is needed.
    const std::size_t at = s.size() - kOffsetLength;
    std::size_t pos = at + 1;
    const auto hours = readDigits(s, pos, 2, 2);
    const bool isSigned = s[at] == '+' || s[at] == '-';
    if (!isSigned || !hours || !expect(s, pos, kTimeSeparator)) return std::nullopt;
    const auto minutes = readDigits(s, pos, 2, 2);
    // Compared in minutes, so that 14:00 is the last offset taken: "+14:00" is 840 and passes,
    // "+14:01" is 841 and does not.
    if (!minutes || *minutes > 59 || *hours * 60 + *minutes > 14 * 60) return std::nullopt;
    // Without the checks below, "2030-12-31 +08:00" would be read as a bare date. A blank left
    // before the sign does no harm, since parseDateTime trims.
    const std::string_view written = s.substr(0, at);
    // Only a date with its time carries an offset; the digit before the sign is the time's.
    if (written.find(' ') == std::string_view::npos || written.find(kTimeSeparator) == std::string_view::npos)
        return std::nullopt;
    return parseDateTime(written);
}

DateTime Clock::now() {
    {
        // The block ends the lock before the system clock is read; a fixed time is copied out
        // while the lock is still held.
        std::lock_guard lock(clockMutex);
        if (fixedClock) return *fixedClock;
    }
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    // Fills the caller's own buffer, whereas localtime shares one between threads.
    localtime_r(&seconds, &local);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    // tm_year counts from 1900 and tm_mon from 0. A leap second can give tm_sec 60, which is
    // capped at 59.
    return DateTime::fromParts(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                               std::min(local.tm_sec, 59), static_cast<int>(ms < 0 ? 0 : ms));
}

void Clock::set(std::optional<DateTime> fixedNow) {
    // The setting is one for the whole process: calls of Clock::now on other threads see it too.
    std::lock_guard lock(clockMutex);
    fixedClock = fixedNow;
}

}  // namespace kaven::data

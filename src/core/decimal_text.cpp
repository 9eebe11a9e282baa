// Exact decimal numbers as text, and the ACCESS_DECIMAL collation that orders them by value.
#include "core/decimal_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "core/errors.h"

namespace kaven::data {

namespace {

// Inserts the point `scale` digits from the right and drops the zeros the canonical form omits.
std::string placePoint(std::string digits, bool negative, int scale) {
    if (scale > 0) {
        const auto fraction = static_cast<std::size_t>(scale);
        // Pads so that a digit remains before the point: "5" with scale 3 becomes "0005", then
        // "0.005".
        if (digits.size() <= fraction) digits.insert(0, fraction - digits.size() + 1, '0');
        digits.insert(digits.size() - fraction, 1, '.');
        // The point stops this erase, so zeros of the integer part survive: "1200" with scale 2
        // becomes "12.00", then "12." and finally "12".
        digits.erase(digits.find_last_not_of('0') + 1);
        if (digits.back() == '.') digits.pop_back();
    }
    // Zero carries no minus sign, so it has a single spelling.
    if (negative && digits != "0") digits.insert(0, 1, '-');
    return digits;
}

// A number as sign, significant digits and the place of the point: value = 0.D x 10^point.
// Zero has no digits.
struct Normalised {
    bool negative = false;
    std::string digits;
    long point = 0;
};

// Accepts an optional sign, digits with at most one point, and an optional exponent, and returns
// nothing unless the whole text fits. "-012.50" gives digits "125" and point 2, that is -0.125 x
// 10^2. Zeros at both ends are stripped, so equal values end up with equal digits and point, which
// compareMagnitude relies on.
std::optional<Normalised> normalise(std::string_view text) {
    std::size_t i = 0;
    Normalised n;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) n.negative = text[i++] == '-';
    std::string mantissa;
    long integerDigits = 0;
    bool sawDigit = false;
    bool sawPoint = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            mantissa.push_back(c);
            if (!sawPoint) ++integerDigits;
            sawDigit = true;
        } else if (c == '.' && !sawPoint) {
            sawPoint = true;
        } else {
            break;
        }
    }
    if (!sawDigit) return std::nullopt;
    long exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) negativeExponent = text[i++] == '-';
        // An exponent mark with nothing after it, as in "1e" or "1e-", is not a number.
        if (i == text.size()) return std::nullopt;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            // Further digits are still consumed but no longer counted, which keeps the exponent
            // below 1'000'000 and clear of overflow.
            if (exponent < 100'000) exponent = exponent * 10 + (text[i] - '0');
        }
        if (negativeExponent) exponent = -exponent;
    }
    if (i != text.size()) return std::nullopt;
    const std::size_t first = mantissa.find_first_not_of('0');
    if (first == std::string::npos) return Normalised{};  // zero, whatever its sign
    const std::size_t last = mantissa.find_last_not_of('0');
    n.digits = mantissa.substr(first, last - first + 1);
    // Leading zeros dropped from the mantissa move the point left: "0.005" has one integer digit
    // and three leading zeros, so the point is -2.
    n.point = integerDigits - static_cast<long>(first) + exponent;
    return n;
}

int compareMagnitude(const Normalised& a, const Normalised& b) {
    // Zero has no digits and a meaningless point, so it must be settled before points are
    // compared.
    if (a.digits.empty() || b.digits.empty()) return a.digits.empty() ? (b.digits.empty() ? 0 : -1) : 1;
    // The first digit is never zero here, so the larger point alone decides.
    if (a.point != b.point) return a.point < b.point ? -1 : 1;
    // With equal points the digits compare as fractions, so text order is numeric order: "125" is
    // below "13" as 0.125 is below 0.13.
    const int c = a.digits.compare(b.digits);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace

// The words run from most to least significant, as the division carries its remainder from the
// first to the last.
std::string scaledDecimalText(bool negative, const std::array<std::uint32_t, 4>& magnitude, int scale) {
    std::array<std::uint32_t, 4> words = magnitude;
    std::string digits;
    // Repeated division by ten of the 128-bit magnitude, one 32-bit word at a time.
    while (std::any_of(words.begin(), words.end(), [](std::uint32_t w) { return w != 0; })) {
        std::uint64_t remainder = 0;
        for (std::uint32_t& word : words) {
            // The remainder is at most 9, so the quotient always fits back into 32 bits.
            const std::uint64_t current = (remainder << 32) | word;
            word = static_cast<std::uint32_t>(current / 10);
            remainder = current % 10;
        }
        // Each pass yields the lowest remaining digit, hence the reversal afterwards.
        digits.push_back(static_cast<char>('0' + remainder));
    }
    // A zero magnitude never enters the loop and still needs one digit.
    if (digits.empty()) digits.push_back('0');
    std::reverse(digits.begin(), digits.end());
    return placePoint(std::move(digits), negative, scale);
}

std::string scaledDecimalText(std::int64_t count, int scale) {
    // The magnitude of the most negative count does not fit the signed type; unsigned arithmetic
    // gives it exactly.
    const bool negative = count < 0;
    const std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
    return placePoint(std::to_string(magnitude), negative, scale);
}

// Rewrites a plain decimal in its one canonical spelling, so "+007.50" becomes "7.5". Exponent
// forms are refused, which also keeps the zeros added below in proportion to the length of the
// input.
std::optional<std::string> canonicalDecimalText(std::string_view text) {
    if (text.empty() || text.find_first_of("eE") != std::string_view::npos) return std::nullopt;
    const auto n = normalise(text);
    if (!n) return std::nullopt;
    if (n->digits.empty()) return std::string("0");
    std::string digits = n->digits;
    int scale = 0;
    if (n->point <= 0) {
        // The value is below one, so the scale covers the zeros after the point as well: "0.005"
        // has digits "5" and point -2, giving scale 3.
        scale = static_cast<int>(digits.size() - n->point);
    } else if (static_cast<std::size_t>(n->point) >= digits.size()) {
        // Restores the integer zeros that normalise stripped: "1200" arrives as "12" with point 4.
        digits.append(static_cast<std::size_t>(n->point) - digits.size(), '0');
    } else {
        scale = static_cast<int>(digits.size()) - static_cast<int>(n->point);
    }
    return placePoint(std::move(digits), n->negative, scale);
}

// Orders by value, so "1.0" equals "1" and "1e3" equals "1000". Texts that are not numbers sort
// after all numbers and among themselves by their characters, which gives any pair of texts a
// defined order.
int compareDecimalTexts(std::string_view left, std::string_view right) {
    const auto a = normalise(left);
    const auto b = normalise(right);
    if (!a || !b) {
        if (a) return -1;
        if (b) return 1;
        const int c = left.compare(right);
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    const bool aNegative = a->negative && !a->digits.empty();
    const bool bNegative = b->negative && !b->digits.empty();
    if (aNegative != bNegative) return aNegative ? -1 : 1;
    const int magnitude = compareMagnitude(*a, *b);
    // Among negatives the larger magnitude is the smaller value: -5 comes before -3.
    return aNegative ? -magnitude : magnitude;
}

std::string floatText(double d) {
    if (std::isnan(d)) return "NAN";
    if (std::isinf(d)) return d > 0 ? "INF" : "-INF";
    // Negative zero also compares equal to 0.0, so it loses its sign here.
    if (d == 0.0) return "0";
    char buffer[64];
    // Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 prints as 0.3.
    std::snprintf(buffer, sizeof buffer, "%.15g", d);
    std::string text = buffer;
    // Very large and very small magnitudes keep the platform's exponent form: "1E15", "1E-5".
    const auto e = text.find('e');
    if (e == std::string::npos) return text;
    std::string mantissa = text.substr(0, e);
    const char sign = text[e + 1];
    std::string digits = text.substr(e + 2);
    // The C library pads the exponent to two digits, so "05" becomes "5"; the minimum keeps the
    // last digit if all are zeros.
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
    return mantissa + "E" + (sign == '-' ? "-" : "") + digits;
}

}  // namespace kaven::data

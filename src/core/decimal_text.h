// Exact decimal numbers as text: Currency and Decimal values of Access files keep every digit as
// "-123.4567"-style text (no exponent, no trailing zeros after the point, no point for a whole
// number), and compare as numbers (the ACCESS_DECIMAL collation of an Access file's copy).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kaven::data {

// The canonical text of `magnitude` (most significant 32-bit word first) divided by 10^scale,
// negative when `negative` (a zero is never negative).
std::string scaledDecimalText(bool negative, const std::array<std::uint32_t, 4>& magnitude, int scale);
std::string scaledDecimalText(std::int64_t count, int scale);

// The canonical text of a plain decimal text ("+0012.50" -> "12.5", "-0.000" -> "0"); nothing
// when the text is not an optional sign, digits and an optional fraction.
std::optional<std::string> canonicalDecimalText(std::string_view text);

// Orders two numeric texts by value (plain decimals exactly, exponent forms as well); texts that
// are not numbers order after all numbers, bytewise among themselves.
int compareDecimalTexts(std::string_view left, std::string_view right);

// A double as the platform writes it: up to 15 significant digits, "1E15" and "1E-5" for very large
// and very small magnitudes, "NAN", "INF", "-INF".
std::string floatText(double d);

}  // namespace kaven::data

#pragma once

#include <optional>
#include <string>
#include <string_view>

// The amounts of the authorization data: a value that reads as a number is rewritten with a fixed
// number of decimals; anything else stays as the host wrote it.

// The value as a double when the whole text is a number: optional leading spaces, an optional
// sign, digits with an optional decimal point, an optional exponent. A comma is no decimal point,
// trailing blanks and the empty text are no number, and neither is a value too large for a double.
std::optional<double> ReadAmount(std::string_view text);

// The number with exactly `decimals` decimals, "." as the point, no thousands separator, rounded
// half away from zero on the double's exact decimal value; a result of zero carries no sign.
std::string FormatAmount(double value, int decimals);

// ReadAmount then FormatAmount; the text itself when it is no number.
std::string RewriteAmount(std::string_view text, int decimals);

/*
 * Parses amount text into a double and formats a double with a fixed number of decimals.
 * ReadAmount accepts only a strict number syntax before calling strtod. FormatAmount prints the
 * value's exact decimal expansion and rounds that digit string by hand, so the rounding does not
 * depend on printf's own rounding. RewriteAmount joins the two and returns the original text when
 * the parse fails.
 */
#include "EDeklaracje/UAmountText.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<double> ReadAmount(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  const size_t start = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < text.size() && IsDigit(text[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  const std::string number(text.substr(start));
  // strtod starts after the skipped spaces; "  -12.5e1" gives -125.
  const double value = std::strtod(number.c_str(), nullptr);  // the "C" locale's point: the module sets no locale
  // Overflow, such as "1e400", gives an infinite value and no number.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

std::string FormatAmount(double value, int decimals) {
  // Every double has a finite decimal expansion; printing far more digits than it needs gives the
  // exact expansion, which is then rounded by hand, half away from zero.
  std::vector<char> buf(1500);
  const double magnitude = std::fabs(value);
  // 1100 decimals cover every double's fraction, and 1500 bytes cover its integer digits as well.
  int n = std::snprintf(buf.data(), buf.size(), "%.1100f", magnitude);
  if (n < 0 || static_cast<size_t>(n) >= buf.size()) {
    buf.resize(static_cast<size_t>(n) + 1);
    std::snprintf(buf.data(), buf.size(), "%.1100f", magnitude);
  }
  std::string exact(buf.data());
  const size_t point = exact.find('.');
  // decimals must be between 0 and 1099, so the rounding digit read next exists in the printed
  // text.
  std::string digits = exact.substr(0, point) + exact.substr(point + 1, static_cast<size_t>(decimals));
  // Only the first dropped digit decides. For 0.995, the double is 0.99499999…, so decimals 2 keep
  // "099" and give "0.99". For 2.5 with decimals 0, the next digit is '5' and the result is "3".
  const bool round_up = exact[point + 1 + static_cast<size_t>(decimals)] >= '5';
  if (round_up) {
    size_t k = digits.size();
    while (k > 0) {
      --k;
      if (digits[k] == '9') {
        digits[k] = '0';
      } else {
        ++digits[k];
        break;
      }
      // A carry out of the leftmost digit adds a new leading 1, so "99" rounded up becomes "100".
      if (k == 0) digits.insert(digits.begin(), '1');
    }
  }
  const size_t int_len = digits.size() - static_cast<size_t>(decimals);
  std::string out = digits.substr(0, int_len);
  if (decimals > 0) out += "." + digits.substr(int_len);
  // -0.004 with 2 decimals rounds to "000", so it prints "0.00" with no sign.
  const bool zero = digits.find_first_not_of('0') == std::string::npos;
  if (value < 0 && !zero) out.insert(out.begin(), '-');
  return out;
}

std::string RewriteAmount(std::string_view text, int decimals) {
  const auto value = ReadAmount(text);
  return value ? FormatAmount(*value, decimals) : std::string(text);
}

/*
 * Implements small helpers that stand on their own: text transforms for folder names, file names
 * and HTML, strict parsing of decimal and hexadecimal numbers, a nested busy cursor,
 * two-digit-year expansion, and thin forwarders to the platform user interface for the message
 * box, the mouse position and the file manager. The only shared state is the wait-cursor depth and
 * the saved cursor, kept in a function-local static so that BeginWaitCursor and EndWaitCursor pair
 * up across callers. Every other function works only on its arguments or on the current user
 * interface object.
 */
#include "lib/UVeskLIBUtils.h"

#include <cfenv>

namespace vesklib {
namespace {

// Holds the nesting depth of BeginWaitCursor calls and the cursor that was on screen when the
// depth went from 0 to 1.
struct WaitCursorState {
  int32_t count = 0;
  int saved = platform::kCursorDefault;
};

// Built on first use and shared by every Begin/End call; nothing locks it, which matches the
// header's rule that these run on the window thread.
WaitCursorState& WaitCursor() {
  static WaitCursorState state;
  return state;
}

}  // namespace

std::string IncludePathDelimiter(std::string_view folder) {
  std::string out(folder);
  if (!out.empty() && out.back() != '/') out += '/';
  return out;
}

std::string ValidFileName(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes 128 and above pass, so UTF-8 letters stay intact; only ASCII control codes and the
    // nine listed punctuation marks become '_'.
    const bool bad = u < 32 || c == '"' || c == '*' || c == '/' || c == ':' || c == '<' || c == '>' ||
                     c == '?' || c == '\\' || c == '|';
    out += bad ? '_' : c;
  }
  return out;
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::optional<int32_t> ParseInteger(std::string_view text) {
  // Only spaces are skipped, so a leading tab leaves a non-digit first and the result is empty.
  size_t i = text.find_first_not_of(' ');
  if (i == std::string_view::npos) return std::nullopt;
  bool negative = false;
  // At most one sign is taken; a second sign or a blank after it then fails the digit check.
  if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
  if (i == text.size()) return std::nullopt;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    v = v * 10 + (text[i] - '0');
    // Stops as soon as the magnitude passes 2147483648, the largest that can still fit after
    // negation; this also keeps a 20-digit input from overflowing int64.
    if (v > int64_t{INT32_MAX} + 1) return std::nullopt;
  }
  if (negative) v = -v;
  // Worked: "2147483648" leaves v = 2147483648, which the loop allows but this check rejects;
  // "-2147483648" becomes -2147483648, passes, and casts to INT32_MIN.
  if (v > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(v);
}

bool HexToInt64(std::string_view text, int64_t& value) {
  uint64_t v = 0;
  bool ok = true;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else {
      ok = false;
      // A bad character is skipped, not fatal: "x41" still reads as hex 41 = 65, with false
      // returned.
      continue;
    }
    // Unsigned arithmetic wraps modulo 2^64, so the seventeen digits "10000000000000000" give 0;
    // the final cast turns "ffffffffffffffff" into -1.
    v = v * 16 + static_cast<uint64_t>(d);
  }
  value = static_cast<int64_t>(v);
  return ok;
}

bool CursorPosition(platform::ScreenPoint& point) { return platform::UserInterface()->CursorPosition(point); }

int ShowMessageBox(const std::string& text, const std::string& caption, uint32_t flags) {
  return platform::UserInterface()->MessageBox(text, caption, flags);
}

void BeginWaitCursor() {
  WaitCursorState& s = WaitCursor();
  // Only the outermost call saves and replaces the cursor; inner calls just deepen the count.
  if (s.count == 0) {
    auto ui = platform::UserInterface();
    s.saved = ui->ScreenCursor();
    ui->SetScreenCursor(platform::kCursorHourGlass);
  }
  ++s.count;
}

void EndWaitCursor() {
  WaitCursorState& s = WaitCursor();
  // An unmatched End does nothing, so the count never goes below zero.
  if (s.count <= 0) return;
  --s.count;
  if (s.count == 0) platform::UserInterface()->SetScreenCursor(s.saved);
}

bool ShowFileInExplorer(const std::string& path) {
  // An empty path is refused without calling the user interface.
  if (path.empty()) return false;
  return platform::UserInterface()->ShowFileInFileManager(path);
}

// Sets the rounding mode in the calling thread's floating-point environment.
void InitializeSupportLibrary() { std::fesetround(FE_TONEAREST); }

int ExpandTwoDigitYear(int yy, int current_year) {
  // Worked: for 2026, first is 1931 and (1931/100)*100 = 1900, so yy 31 gives 1931 and stays,
  // while yy 30 gives 1930 < 1931 and becomes 2030.
  const int first = current_year - TwoDigitYearCenturyWindow;
  int year = (first / 100) * 100 + yy;
  if (year < first) year += 100;
  return year;
}

}  // namespace vesklib

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/UserInterface.h"

// Small helpers of the support library: folder and file names, numbers, the busy cursor, the
// message box, the mouse position and the file manager.
namespace vesklib {

// The folder text ending in the path delimiter "/"; an empty text stays empty and a text that
// already ends in "/" comes back unchanged.
std::string IncludePathDelimiter(std::string_view folder);

// The text with every character that a file name may not hold (codes 0 to 31 and " * / : < > ? \ |)
// replaced by "_".
std::string ValidFileName(std::string_view text);

// The text as HTML character data or attribute value: "&", "<", ">", '"' and "'" become character
// references, every other byte stays. The one escaping of texts that a built page shows literally.
std::string HtmlEscape(std::string_view text);

// The one reading of a whole number in a text (a status, a port, a number shown in a cell):
// leading blanks, an optional sign "+" or "-", then one or more decimal digits and nothing after
// them, within the 32-bit signed range. Empty for any other text: empty, blanks only, letters, a
// decimal point, a trailing blank, a value out of range.
std::optional<int32_t> ParseInteger(std::string_view text);

// Reads hexadecimal digits into value (64-bit, wrapping on overflow). Any other character is
// skipped and makes the result false. An empty text gives 0 and true.
bool HexToInt64(std::string_view text, int64_t& value);

// The mouse position on the screen; false when it cannot be read.
bool CursorPosition(platform::ScreenPoint& point);

// Shows the application's modal message box and returns the id of the button that closed it.
int ShowMessageBox(const std::string& text, const std::string& caption, uint32_t flags);

// The nested busy cursor: only the outermost Begin/End pair changes the screen cursor. Window thread.
void BeginWaitCursor();
void EndWaitCursor();

// Opens the file's folder in the file manager with the file selected; false when that failed.
bool ShowFileInExplorer(const std::string& path);

// Load-time defaults of the module: floating-point rounding to nearest and the two-digit-year
// window. Called once when the module is loaded.
void InitializeSupportLibrary();

// The window of two-digit years: a year yy is read as the year within the hundred years that
// begin TwoDigitYearCenturyWindow years before the current year.
inline constexpr int TwoDigitYearCenturyWindow = 95;
int ExpandTwoDigitYear(int yy, int current_year);

}  // namespace vesklib

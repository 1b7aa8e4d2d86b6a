#pragma once

#include <string>
#include <string_view>

namespace platform {

// Converts UTF-8 to the 8-bit code page of the system, which on Linux is the codeset of the locale
// the environment names (LC_ALL, LC_CTYPE, LANG), found without changing the process locale. Under
// a UTF-8 locale the text comes back as valid UTF-8. A character the codeset lacks, and every byte
// of a malformed UTF-8 sequence, becomes "?". Any thread.
std::string Utf8ToSystemCodePage(std::string_view utf8);

// The name of that codeset, as iconv knows it ("UTF-8", "ISO-8859-2", "ANSI_X3.4-1968", ...).
std::string SystemCodeset();

}  // namespace platform

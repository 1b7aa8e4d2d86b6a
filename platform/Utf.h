#pragma once

#include <string>
#include <string_view>

// Conversions between UTF-8, UTF-16LE byte strings and code points. A malformed sequence becomes
// U+FFFD (one for each byte that cannot start or continue a valid sequence; an unpaired surrogate
// in UTF-16 gives one U+FFFD).
namespace platform {

std::u32string DecodeUtf8(std::string_view utf8);
std::string EncodeUtf8(std::u32string_view text);
void AppendUtf8(std::string& out, char32_t cp);

// The UTF-8 text with every malformed sequence replaced by U+FFFD.
std::string SanitizeUtf8(std::string_view utf8);
// The number of bytes of utf8 that give the first max_chars characters of SanitizeUtf8(utf8).
size_t SanitizedUtf8PrefixBytes(std::string_view utf8, size_t max_chars);

std::string Utf16LeToUtf8(std::string_view bytes);  // an odd last byte is dropped
std::string Utf8ToUtf16Le(std::string_view utf8);

}  // namespace platform

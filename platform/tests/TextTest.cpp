/*
 * Checks the UTF-8 sanitizer and character counting, UTF-16LE conversion, and conversion to the
 * code page named by the environment. The sanitizer replaces each malformed byte on its own with
 * U+FFFD (EF BF BD) and leaves valid text, including characters outside the BMP, alone.
 * SanitizedUtf8PrefixBytes counts in the same way, so the text cut at its result and then
 * sanitized gives exactly the first characters of the sanitized whole. Conversion to the system
 * code page follows LC_ALL and writes '?' for what it cannot encode.
 */
#include <gtest/gtest.h>

#include "platform/CodePage.h"
#include "platform/Utf.h"
#include "tests/support/TestSupport.h"

using testsupport::EnvVar;

TEST(Utf, SanitizeReplacesEachMalformedSequence) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"zażółć", "zażółć"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xC3", "\xEF\xBF\xBD"},                    // truncated two-byte sequence
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},    // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},    // outside the BMP
  };
  for (const auto& c : cases) EXPECT_EQ(platform::SanitizeUtf8(c.in), c.out) << c.in;
}

// The bytes of a prefix of characters count as SanitizeUtf8 counts them: a malformed byte is one.
TEST(Utf, APrefixOfCharactersEndsWhereTheSanitizedTextWouldBeCut) {
  struct Case {
    std::string in;
    size_t chars, bytes;
  } cases[] = {
      {"abc", 5, 3},
      {"zażółć", 3, 4},
      {"a\xFF\xFF" "b", 3, 3},
      {"\xC3" "a", 1, 1},
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 1, 4},
      {"\xED\xA0\x80x", 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // For example, three characters of zażółć are z, a and the two-byte ż, so 4 bytes; a lone C3
    // byte is one character even when followed by a; asking for 5 of abc gives its whole 3 bytes.
    const size_t bytes = platform::SanitizedUtf8PrefixBytes(c.in, c.chars);
    EXPECT_EQ(bytes, c.bytes);
    const std::u32string whole = platform::DecodeUtf8(platform::SanitizeUtf8(c.in));
    EXPECT_EQ(platform::DecodeUtf8(platform::SanitizeUtf8(c.in.substr(0, bytes))), whole.substr(0, c.chars));
  }
}

TEST(Utf, Utf16RoundTrips) {
  for (std::string s : {"", "abc", "Zażółć gęślą jaźń", "\xF0\x9F\x98\x80 x"}) {
    EXPECT_EQ(platform::Utf16LeToUtf8(platform::Utf8ToUtf16Le(s)), s);
  }
  // U+1F600 becomes the surrogate pair D83D DE00, each unit stored low byte first.
  EXPECT_EQ(platform::Utf8ToUtf16Le("\xF0\x9F\x98\x80"), std::string("\x3D\xD8\x00\xDE", 4));
  // The lone high surrogate D800 and the odd byte left after it come out as one replacement
  // character.
  EXPECT_EQ(platform::Utf16LeToUtf8(std::string("\x00\xD8" "a", 3)), "\xEF\xBF\xBD");  // lone surrogate, odd byte
}

TEST(CodePage, FollowsTheEnvironmentsCodeset) {
  {
    EnvVar lc("LC_ALL", "C.UTF-8");
    EXPECT_EQ(platform::SystemCodeset(), "UTF-8");
    EXPECT_EQ(platform::Utf8ToSystemCodePage("Dokument przyjęty"), "Dokument przyjęty");
    // In a UTF-8 locale, valid text passes unchanged and a malformed byte becomes '?'.
    EXPECT_EQ(platform::Utf8ToSystemCodePage("a\xFF"), "a?");
  }
  {
    EnvVar lc("LC_ALL", "C");
    // In the C locale, ę cannot be encoded and becomes '?'.
    EXPECT_EQ(platform::Utf8ToSystemCodePage("Dokument przyjęty"), "Dokument przyj?ty");
  }
}

/*
 * Converts text between UTF-8, code points and UTF-16LE byte strings, all through one strict
 * decoder, DecodeOne, and one encoder, AppendUtf8. DecodeOne rejects overlong forms, surrogates,
 * values above U+10FFFF and truncated or broken sequences. Each of these gives U+FFFD and advances
 * a single byte, so every rejected byte costs exactly one replacement character. SanitizeUtf8 and
 * SanitizedUtf8PrefixBytes step through the input with the same decoder, which keeps their
 * character counts in step.
 */
#include "platform/Utf.h"

namespace platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at s[i], advancing i; malformed input yields U+FFFD and advances one byte.
char32_t DecodeOne(std::string_view s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len;
  char32_t cp;
  char32_t min;
  // Lead bytes C0 and C1 are left out because they could only start an overlong two-byte form.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  // A sequence cut off by the end of the input is malformed; only its lead byte is consumed, and
  // each byte after it is then decoded on its own.
  if (i + len > s.size()) {
    ++i;
    return kReplacement;
  }
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Rejects overlong forms (E0 80 80 gives 0, below min 0x800), values past U+10FFFF that an F4
  // lead can still reach (F4 90 80 80 gives 0x110000), and surrogate code points.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += len;
  return cp;
}

}  // namespace

void AppendUtf8(std::string& out, char32_t cp) {
  // Values that UTF-8 cannot carry are written as U+FFFD instead of being encoded.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::u32string DecodeUtf8(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  // Reserving one code point per byte is an upper bound, since every decoded character consumes at
  // least one byte.
  for (size_t i = 0; i < utf8.size();) out += DecodeOne(utf8, i);
  return out;
}

std::string EncodeUtf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) AppendUtf8(out, cp);
  return out;
}

std::string SanitizeUtf8(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  // Valid bytes are copied in runs: from run up to the next byte that needs replacing.
  size_t run = 0;
  for (size_t i = 0; i < utf8.size();) {
    // ASCII bytes stay in the current run without a decode.
    if (static_cast<unsigned char>(utf8[i]) < 0x80) {
      ++i;
      continue;
    }
    const size_t start = i;
    const char32_t cp = DecodeOne(utf8, i);
    // DecodeOne also returns U+FFFD for a correctly encoded U+FFFD in the input; only a three-byte
    // step over exactly that encoding is kept as valid. Anything else flushes the run and writes
    // one replacement.
    if (cp == kReplacement && !(i - start == 3 && utf8.substr(start, 3) == "\xEF\xBF\xBD")) {
      out.append(utf8.substr(run, start - run));
      AppendUtf8(out, kReplacement);
      run = i;
    }
  }
  out.append(utf8.substr(run));
  return out;
}

size_t SanitizedUtf8PrefixBytes(std::string_view utf8, size_t max_chars) {
  // Every character takes at least one byte; a malformed byte gives one character.
  if (utf8.size() <= max_chars) return utf8.size();
  size_t i = 0;
  for (size_t chars = 0; chars < max_chars && i < utf8.size(); ++chars) {
    if (static_cast<unsigned char>(utf8[i]) < 0x80) {
      ++i;
    } else {
      // DecodeOne advances by exactly what SanitizeUtf8 consumes per output character, so the byte
      // count lines up. With max_chars 2 and C3 A9 78 79, the loop stops at i = 3.
      DecodeOne(utf8, i);
    }
  }
  return i;
}

std::string Utf16LeToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const size_t units = bytes.size() / 2;
  auto unit = [&](size_t k) -> char16_t {
    return static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * k]) |
                                 (static_cast<unsigned char>(bytes[2 * k + 1]) << 8));
  };
  for (size_t k = 0; k < units; ++k) {
    const char16_t u = unit(k);
    // A high surrogate combines only with a following low one: D83D then DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = U+1F600.
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
      const char16_t v = unit(k + 1);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (v - 0xDC00));
        ++k;
        continue;
      }
    }
    // A lone surrogate of either kind becomes one U+FFFD, and the following unit is decoded by
    // itself.
    AppendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacement : u);
  }
  return out;
}

std::string Utf8ToUtf16Le(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() * 2);
  auto put = [&](char16_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  };
  for (size_t i = 0; i < utf8.size();) {
    const char32_t cp = DecodeOne(utf8, i);
    // Above the BMP the code point is split into a pair: U+1F600 gives v = 0xF600, so the high
    // unit is D83D and the low unit is DE00.
    if (cp >= 0x10000) {
      const char32_t v = cp - 0x10000;
      put(static_cast<char16_t>(0xD800 + (v >> 10)));
      put(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      put(static_cast<char16_t>(cp));
    }
  }
  return out;
}

}  // namespace platform

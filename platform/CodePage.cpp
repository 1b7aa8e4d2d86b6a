#include "platform/CodePage.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "platform/Utf.h"

namespace platform {

namespace {

// The variables that choose the locale's character type (and where locales are looked for).
std::array<std::string, 4> LocaleVariables() {
  std::array<std::string, 4> values;
  const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG", "LOCPATH"};
  for (size_t i = 0; i < values.size(); ++i) {
    if (const char* v = std::getenv(names[i])) values[i] = v;
  }
  return values;
}

std::string FindCodeset() {
  locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (loc == static_cast<locale_t>(nullptr)) return "ANSI_X3.4-1968";
  std::string codeset = nl_langinfo_l(CODESET, loc);
  freelocale(loc);
  return codeset.empty() ? "ANSI_X3.4-1968" : codeset;
}

}  // namespace

// Building a locale reads its files (about 0.1 ms), so the codeset is found once for the values
// of the environment's locale variables, and again only when they change.
std::string SystemCodeset() {
  static std::mutex mutex;
  static std::optional<std::array<std::string, 4>> found_for;
  static std::string codeset;
  std::array<std::string, 4> variables = LocaleVariables();
  std::lock_guard lock(mutex);
  if (!found_for || *found_for != variables) {
    codeset = FindCodeset();
    found_for = std::move(variables);
  }
  return codeset;
}

std::string Utf8ToSystemCodePage(std::string_view utf8) {
  const std::string codeset = SystemCodeset();
  const std::u32string points = DecodeUtf8(utf8);
  if (codeset == "UTF-8" || codeset == "utf8") {
    std::string out;
    for (char32_t cp : points) {
      if (cp == 0xFFFD) {
        out += '?';
      } else {
        AppendUtf8(out, cp);
      }
    }
    return out;
  }
  iconv_t cd = iconv_open(codeset.c_str(), "UTF-32LE");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    std::string out;
    for (char32_t cp : points) out += cp < 0x80 ? static_cast<char>(cp) : '?';
    return out;
  }
  std::string out;
  out.reserve(utf8.size());
  // One code point at a time, so that a character the codeset lacks becomes exactly one "?".
  for (char32_t cp : points) {
    if (cp == 0xFFFD) {
      out += '?';
      continue;
    }
    char in[4] = {static_cast<char>(cp & 0xFF), static_cast<char>((cp >> 8) & 0xFF),
                  static_cast<char>((cp >> 16) & 0xFF), static_cast<char>((cp >> 24) & 0xFF)};
    char buf[16];
    char* inp = in;
    size_t inleft = sizeof in;
    char* outp = buf;
    size_t outleft = sizeof buf;
    if (iconv(cd, &inp, &inleft, &outp, &outleft) == static_cast<size_t>(-1)) {
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      out += '?';
    } else {
      out.append(buf, static_cast<size_t>(outp - buf));
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace platform

#include "module/UDorvaneText.h"

#include <charconv>

#include "platform/TextCase.h"
#include "rendering/uXmlXsltText.h"
#include "platform/Utf.h"

namespace {

void AppendNbsp(std::string& out, size_t count) {
  for (size_t i = 0; i < count; ++i) out += "&nbsp;";
}

// A character of the text, escaped where HTML would take it for markup.
void WriteCharacter(std::string& out, char32_t c) {
  switch (c) {
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '&':
      out += "&amp;";
      break;
    default:
      platform::AppendUtf8(out, c);
  }
}

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsAsciiDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
bool IsNameStart(char c) { return IsAsciiLetter(c) || c == '_' || c == ':'; }
bool IsNameCharacter(char c) { return IsNameStart(c) || IsAsciiDigit(c) || c == '.' || c == '-'; }

// The length of the well-formed reference at the start of text ("&name;", "&#digits;", "&#xhex;"
// or "&#Xhex;"), 0 when text starts with no such reference. It reads no further than the first
// character that cannot belong to the reference.
size_t ReferenceLength(std::string_view text) {
  size_t i = 1;
  if (i < text.size() && text[i] == '#') {
    ++i;
    bool (*digit)(char) = IsAsciiDigit;
    if (i < text.size() && (text[i] == 'x' || text[i] == 'X')) {
      digit = IsHexDigit;
      ++i;
    }
    const size_t first = i;
    while (i < text.size() && digit(text[i])) ++i;
    if (i == first) return 0;
  } else {
    if (i >= text.size() || !IsNameStart(text[i])) return 0;
    while (i < text.size() && IsNameCharacter(text[i])) ++i;
  }
  return i < text.size() && text[i] == ';' ? i + 1 : 0;
}

// A well-formed reference: a numeric one gives its character (one UTF-16 unit, escaped like any
// other character); a named one, or a number beyond every unit, stays as it is written.
void WriteReference(std::string& out, std::string_view ref) {
  if (ref[1] == '#') {
    std::string_view digits = ref.substr(2, ref.size() - 3);
    int base = 10;
    if (digits[0] == 'x' || digits[0] == 'X') {
      base = 16;
      digits.remove_prefix(1);
    }
    uint32_t value = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (ec == std::errc() && ptr == digits.data() + digits.size()) {
      const char32_t unit = value & 0xFFFF;
      WriteCharacter(out, (unit == 0 || (unit >= 0xD800 && unit <= 0xDFFF)) ? 0xFFFD : unit);
      return;
    }
  }
  out += ref;
}

}  // namespace

bool IsCollectiveDocument(std::string_view xml) {
  const std::string upper = platform::AsciiUpperCase(xml);
  return upper.find("KODURZEDU>0000<") != std::string::npos &&
         (upper.find("<POZYCJA TYP=\"G\">") != std::string::npos ||
          upper.find(":POZYCJA TYP=\"G\">") != std::string::npos);
}

std::string XmlTextToHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  std::string run;  // a pending line break or run of blanks
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (run.empty()) {
      switch (c) {
        case '\n':
        case '\r':
        case ' ':
          run = c;
          break;
        case '&':
          if (const size_t length = ReferenceLength(text.substr(i))) {
            WriteReference(out, text.substr(i, length));
            i += length;
            continue;
          }
          // An "&" that starts no reference is a character of the text; what follows it is read
          // as text too.
          [[fallthrough]];
        case '<':
        case '>':
          WriteCharacter(out, static_cast<unsigned char>(c));
          break;
        default:
          out += c;
      }
      ++i;
      continue;
    }
    if (run[0] == '\n' || run[0] == '\r') {
      out += "<br>";
      const char partner = run[0] == '\n' ? '\r' : '\n';
      run.clear();
      if (c == partner) ++i;  // the pair gives one line break; anything else is processed again
    } else if (c == ' ') {
      run += "  ";
      ++i;
      if (i == text.size()) {
        AppendNbsp(out, run.size());
        run.clear();
      }
    } else {
      AppendNbsp(out, run.size() + 1);
      run.clear();
    }
  }
  out += run;
  return out;
}

std::string ReindentXmlText(std::string_view text) { return ReindentXml(std::string(text)); }

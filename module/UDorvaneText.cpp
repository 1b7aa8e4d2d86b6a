#include "module/UDorvaneText.h"

#include <charconv>

#include "platform/TextCase.h"
#include "rendering/uXmlXsltText.h"
#include "platform/Utf.h"

namespace {

void AppendNbsp(std::string& out, size_t count) {
  for (size_t i = 0; i < count; ++i) out += "&nbsp;";
}

// A complete "&...;" run: a numeric reference gives its character, anything else stays as it is.
void WriteReference(std::string& out, const std::string& run) {
  if (run.size() > 3 && run[1] == '#') {
    std::string_view digits(run.data() + 2, run.size() - 3);
    int base = 10;
    if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
      base = 16;
      digits.remove_prefix(1);
    }
    uint32_t value = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (!digits.empty() && ec == std::errc() && ptr == digits.data() + digits.size()) {
      const char32_t unit = value & 0xFFFF;  // one UTF-16 unit
      platform::AppendUtf8(out, (unit == 0 || (unit >= 0xD800 && unit <= 0xDFFF)) ? 0xFFFD : unit);
      return;
    }
  }
  out += run;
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
  std::string run;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (run.empty()) {
      switch (c) {
        case '<':
          out += "&lt;";
          break;
        case '>':
          out += "&gt;";
          break;
        case '\n':
        case '\r':
        case ' ':
        case '&':
          run = c;
          break;
        default:
          out += c;
      }
      ++i;
      continue;
    }
    const char first = run[0];
    if (first == '\n' || first == '\r') {
      out += "<br>";
      run.clear();
      const char partner = first == '\n' ? '\r' : '\n';
      if (c == partner) ++i;  // the pair gives one line break; anything else is processed again
    } else if (first == ' ') {
      if (c == ' ') {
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
    } else {  // '&'
      run += c;
      ++i;
      if (c == ';') {
        WriteReference(out, run);
        run.clear();
      }
    }
  }
  out += run;
  return out;
}

std::string ReindentXmlText(std::string_view text) { return ReindentXml(std::string(text)); }

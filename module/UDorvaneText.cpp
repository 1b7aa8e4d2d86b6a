#include "module/UDorvaneText.h"

#include <charconv>

#include "platform/TextCase.h"
#include "platform/Utf.h"

namespace {

struct ElementBounds {
  size_t start = std::string_view::npos;          // the "<" of the start tag
  size_t content = std::string_view::npos;        // first character after the start tag
  size_t end_tag = std::string_view::npos;        // the "<" of the end tag
  size_t after = std::string_view::npos;          // first character after the end tag
};

ElementBounds FindElement(std::string_view tag, std::string_view text) {
  const std::string upper = platform::AsciiUpperCase(text);
  const std::string utag = platform::AsciiUpperCase(tag);
  ElementBounds b;
  const std::string plain = "<" + utag + ">";
  b.start = upper.find(plain);
  if (b.start != std::string::npos) {
    b.content = b.start + plain.size();
  } else {
    b.start = upper.find("<" + utag + " ");
    if (b.start != std::string::npos) {
      const size_t gt = upper.find('>', b.start);
      b.content = gt == std::string::npos ? std::string::npos : gt + 1;
    }
  }
  const std::string close = "</" + utag + ">";
  b.end_tag = upper.find(close);
  if (b.end_tag != std::string::npos) b.after = b.end_tag + close.size();
  return b;
}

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

std::string ElementText(std::string_view tag, std::string_view text) {
  const ElementBounds b = FindElement(tag, text);
  if (b.start == std::string::npos || b.content == std::string::npos || b.end_tag == std::string::npos ||
      b.end_tag < b.content) {
    return {};
  }
  return std::string(text.substr(b.content, b.end_tag - b.content));
}

std::string RemoveElement(std::string_view tag, std::string_view text) {
  const ElementBounds b = FindElement(tag, text);
  if (b.start == std::string::npos || b.after == std::string::npos || b.end_tag < b.start) {
    return std::string(text);
  }
  return std::string(text.substr(0, b.start)) + std::string(text.substr(b.after));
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

std::string Base64EncodeWith(std::string_view data, std::string_view alphabet) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  auto put = [&](size_t index) {
    if (index < alphabet.size()) out += alphabet[index];
  };
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const uint32_t v = (uint32_t{static_cast<unsigned char>(data[i])} << 16) |
                       (uint32_t{static_cast<unsigned char>(data[i + 1])} << 8) |
                       static_cast<unsigned char>(data[i + 2]);
    put(v >> 18), put((v >> 12) & 63), put((v >> 6) & 63), put(v & 63);
  }
  const size_t rest = data.size() - i;
  if (rest == 1) {
    const uint32_t v = uint32_t{static_cast<unsigned char>(data[i])} << 16;
    put(v >> 18), put((v >> 12) & 63), put(64), put(64);
  } else if (rest == 2) {
    const uint32_t v = (uint32_t{static_cast<unsigned char>(data[i])} << 16) |
                       (uint32_t{static_cast<unsigned char>(data[i + 1])} << 8);
    put(v >> 18), put((v >> 12) & 63), put((v >> 6) & 63), put(64);
  }
  return out;
}

std::string Base64Encode(std::string_view data) {
  return Base64EncodeWith(data, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=");
}

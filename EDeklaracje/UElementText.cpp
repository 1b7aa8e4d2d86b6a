#include "EDeklaracje/UElementText.h"

#include "platform/TextCase.h"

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

}  // namespace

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


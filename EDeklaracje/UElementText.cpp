#include "EDeklaracje/UElementText.h"

#include <algorithm>

#include "platform/TextCase.h"

namespace {

constexpr size_t npos = std::string_view::npos;

bool EndsTagName(std::string_view text, size_t at) {
  if (at >= text.size()) return false;
  switch (text[at]) {
    case ' ':
    case '\t':
    case '\r':
    case '\n':
    case '>':
      return true;
    case '/':
      return at + 1 < text.size() && text[at + 1] == '>';
    default:
      return false;
  }
}

size_t FindIgnoringAsciiCase(std::string_view text, std::string_view pattern, size_t from) {
  if (from > text.size()) return npos;
  const auto same = [](char a, char b) { return platform::AsciiUpper(a) == platform::AsciiUpper(b); };
  const auto it = std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), pattern.begin(),
                              pattern.end(), same);
  return it == text.end() && !pattern.empty() ? npos : static_cast<size_t>(it - text.begin());
}

// The ">" that ends the start tag whose name ends at from; a ">" inside a quoted attribute value
// does not end it.
size_t StartTagEnd(std::string_view text, size_t from) {
  char quote = 0;
  for (size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i;
    }
  }
  return npos;
}

struct ElementBounds {
  size_t start = npos;    // the "<" of the start tag
  size_t content = npos;  // first character after the start tag
  size_t end_tag = npos;  // the "<" of the end tag
  size_t after = npos;    // first character after the element
};

// The first element with this tag; start stays npos when it is not there whole.
ElementBounds FindElement(std::string_view tag, std::string_view text) {
  ElementBounds b;
  const size_t start = FindStartTag(text, tag);
  if (start == npos) return b;
  const size_t gt = StartTagEnd(text, start + 1 + tag.size());
  if (gt == npos) return b;
  b.start = start;
  b.content = gt + 1;
  if (text[gt - 1] == '/') {  // "<tag/>" or "<tag .../>": an element without content
    b.end_tag = b.after = b.content;
    return b;
  }
  // The first end tag of the text: one that stands before the start tag gives no element.
  const std::string close = "</" + std::string(tag) + ">";
  b.end_tag = FindIgnoringAsciiCase(text, close, 0);
  if (b.end_tag == npos || b.end_tag < b.content) {
    b.start = npos;
    return b;
  }
  b.after = b.end_tag + close.size();
  return b;
}

}  // namespace

size_t FindTagName(std::string_view text, std::string_view name, size_t from) {
  for (size_t at = FindIgnoringAsciiCase(text, name, from); at != npos;
       at = FindIgnoringAsciiCase(text, name, at + 1)) {
    if (EndsTagName(text, at + name.size())) return at;
  }
  return npos;
}

size_t FindStartTag(std::string_view text, std::string_view tag, size_t from) {
  return FindTagName(text, "<" + std::string(tag), from);
}

std::string ElementText(std::string_view tag, std::string_view text) {
  const ElementBounds b = FindElement(tag, text);
  if (b.start == npos) return {};
  return std::string(text.substr(b.content, b.end_tag - b.content));
}

std::string RemoveElement(std::string_view tag, std::string_view text) {
  const ElementBounds b = FindElement(tag, text);
  if (b.start == npos) return std::string(text);
  return std::string(text.substr(0, b.start)) + std::string(text.substr(b.after));
}

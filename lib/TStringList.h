#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/TextCase.h"

namespace vesklib {

// Lines of text, read as name=value pairs where the system stores settings or fields that way.
// Names compare without regard to the case of ASCII letters; the first matching line wins.
class TStringList {
 public:
  void Add(std::string line) { lines_.push_back(std::move(line)); }
  void Clear() { lines_.clear(); }
  size_t Count() const { return lines_.size(); }
  const std::string& operator[](size_t i) const { return lines_[i]; }
  const std::vector<std::string>& Lines() const { return lines_; }

  // The value of the first line "name=value"; empty when there is none.
  std::string Value(std::string_view name) const {
    for (const auto& line : lines_) {
      const size_t eq = line.find('=');
      if (eq != std::string::npos && platform::EqualsIgnoringAsciiCase(std::string_view(line).substr(0, eq), name)) {
        return line.substr(eq + 1);
      }
    }
    return {};
  }

  // The lines, each followed by CR LF.
  std::string Text() const {
    std::string out;
    for (const auto& line : lines_) out += line + "\r\n";
    return out;
  }

 private:
  std::vector<std::string> lines_;
};

}  // namespace vesklib

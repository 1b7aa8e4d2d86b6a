#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace platform::qt {

// A value for a key=value output line: backslash, line feed, carriage return and tab as \\ \n \r
// \t, other control characters as \xNN, everything else (UTF-8 included) unchanged. dorvane-host
// and the autopilot write their lines this way.
inline std::string EscapeValue(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02X", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  return out;
}

}  // namespace platform::qt

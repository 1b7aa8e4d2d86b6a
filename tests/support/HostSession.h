#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace testsupport {

// The output of one dorvane-host command: its key=value lines, in order (callback lines too).
struct HostReply {
  std::string command;
  std::vector<std::pair<std::string, std::string>> lines;

  std::string operator[](const std::string& key) const {
    for (const auto& [k, v] : lines) {
      if (k == key) return v;
    }
    return "<missing>";
  }
};

// Runs dorvane-host over a script and splits its output into one reply per command. A prefix runs
// the host through another program (env -u ..., xvfb-run).
inline std::vector<HostReply> RunHost(const std::string& script, const std::vector<std::string>& env = {},
                                      int* exit_code = nullptr, const std::vector<std::string>& prefix = {}) {
  std::vector<std::string> argv = prefix;
  argv.push_back(BinPath("dorvane-host"));
  const ProcessResult r = RunProcess(argv, script, env);
  if (exit_code) *exit_code = r.exit_code;
  std::vector<HostReply> replies;
  size_t pos = 0;
  while (pos < r.out.size()) {
    size_t end = r.out.find('\n', pos);
    if (end == std::string::npos) end = r.out.size();
    const std::string line = r.out.substr(pos, end - pos);
    pos = end + 1;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "command") {
      replies.push_back({value, {}});
    } else if (!replies.empty()) {
      replies.back().lines.emplace_back(key, value);
    }
  }
  return replies;
}

}  // namespace testsupport

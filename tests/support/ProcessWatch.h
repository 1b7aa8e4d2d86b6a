#pragma once

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

// Watching processes from outside, through /proc: what a process holds open, which processes
// carry a mark in their environment, and waiting with a bound.
namespace testsupport {

// Checks done() every 20 ms until it holds or timeout_ms have passed; true when it held.
template <class Pred>
bool WaitUntil(Pred done, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The descriptors process pid has open, in order; empty when it is gone.
inline std::vector<int> DescriptorsOf(pid_t pid) {
  std::vector<int> fds;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    fds.push_back(std::atoi(e.path().filename().c_str()));
  }
  std::sort(fds.begin(), fds.end());
  return fds;
}

inline bool Alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

// A mark for the environment of the programs a test starts ("DORVANE_TEST_RUN=<random>"): what
// they start inherits it, so it tells their processes from every other on the machine.
inline std::string NewProcessMark() {
  std::random_device random;
  return "DORVANE_TEST_RUN=" + std::to_string(random()) + std::to_string(random());
}

// The live processes whose environment holds mark and whose program (the first word of their
// command line) ends with program ("" for any).
inline std::vector<pid_t> MarkedProcesses(const std::string& mark, const std::string& program = "") {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream environ(e.path() / "environ", std::ios::binary);
    const std::string env((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
    if (env.find(std::string(1, '\0') + mark + std::string(1, '\0')) == std::string::npos &&
        env.compare(0, mark.size() + 1, mark + std::string(1, '\0')) != 0) {
      continue;
    }
    std::ifstream cmdline(e.path() / "cmdline", std::ios::binary);
    std::string first;
    std::getline(cmdline, first, '\0');
    if (first.size() >= program.size() && first.compare(first.size() - program.size(), program.size(), program) == 0) {
      found.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return found;
}

}  // namespace testsupport

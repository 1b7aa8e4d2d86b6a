#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

// Helpers the benchmarks share.
namespace benchsupport {

// Gives a file or folder, and with `recursive` everything in it, the times it would have had had it
// been put there a month ago, as a user's store files have.
inline void DateAsAUsers(const std::filesystem::path& path, bool recursive = true) {
  timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= 30 * 24 * 3600;
  times[1] = times[0];
  std::error_code ec;
  if (recursive && std::filesystem::is_directory(path, ec)) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(path, ec)) {
      utimensat(AT_FDCWD, e.path().c_str(), times, 0);
    }
  }
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

struct Stats {
  double min = 0, median = 0, max = 0;
};

inline Stats Summary(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2], v.back()};
}

inline double Milliseconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}
inline double Milliseconds(const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; }

struct ProcessRun {
  double wall_ms = -1;
  double cpu_ms = -1;
  long peak_kib = 0;
  bool ok = false;  // started, and ended with exit code 0
};

// Runs a program (args[0], searched in PATH when it names no folder) with its output sent to out
// (standard error to /dev/null) and waits for it; env entries are added to this process's own.
inline ProcessRun Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                        const std::string& out = "/dev/null") {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  ProcessRun run;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return run;
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.wall_ms = Milliseconds(std::chrono::steady_clock::now() - start);
  run.cpu_ms = Milliseconds(usage.ru_utime) + Milliseconds(usage.ru_stime);
  run.peak_kib = usage.ru_maxrss;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

}  // namespace benchsupport

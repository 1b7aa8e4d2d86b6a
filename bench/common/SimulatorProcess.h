#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/common/BenchSupport.h"
#include "tests/support/TestSupport.h"

extern char** environ;

// Helpers the benchmarks share.
namespace benchsupport {

// The gateway simulator as a program of its own on loopback (so that its CPU time is not the
// client's), its first output line (the ports) read from a pipe.
struct SimulatorProcess {
  pid_t pid = -1;
  FILE* out = nullptr;
  std::string ports;

  explicit SimulatorProcess(const std::vector<std::string>& options) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const std::string program = testsupport::BinPath("gateway-sim");
    std::vector<std::string> args = {program};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("cannot start " + program);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out = fdopen(fds[0], "r");
    char line[512];
    if (std::fgets(line, sizeof line, out) == nullptr) throw std::runtime_error("gateway-sim did not start");
    ports = line;
  }
  SimulatorProcess(const SimulatorProcess&) = delete;
  SimulatorProcess& operator=(const SimulatorProcess&) = delete;
  ~SimulatorProcess() {
    if (pid > 0) Stop();
  }

  int Port(const std::string& name) const {
    const size_t at = ports.find(name + "=");
    return at == std::string::npos ? 0 : std::atoi(ports.c_str() + at + name.size() + 1);
  }

  // Its request counters now: "requests=N max_in_flight=M resumed=R".
  std::string Counters() {
    kill(pid, SIGUSR1);
    char line[512];
    if (std::fgets(line, sizeof line, out) == nullptr) return {};
    std::string text = line;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  // A number of a counters line ("resumed"); 0 when it holds none.
  static long Counter(const std::string& counters, const std::string& name) {
    const size_t at = (" " + counters).find(" " + name + "=");
    return at == std::string::npos ? 0 : std::atol(counters.c_str() + at + name.size() + 1);
  }

  // Stops it and returns its last line (its request counters).
  std::string Stop() {
    kill(pid, SIGTERM);
    std::string last;
    char line[512];
    while (std::fgets(line, sizeof line, out) != nullptr) last = line;
    fclose(out);
    waitpid(pid, nullptr, 0);
    pid = -1;
    while (!last.empty() && last.back() == '\n') last.pop_back();
    return last;
  }
};

}  // namespace benchsupport

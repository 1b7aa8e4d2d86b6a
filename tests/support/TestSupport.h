#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Small tools the tests share: temporary folders, environment variables set for one test, files
// and child processes.
namespace testsupport {

// A fresh folder under the system's temporary folder, removed with its content at the end.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "dorvane-test-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) an environment variable and puts the old value back at the end.
class EnvVar {
 public:
  EnvVar(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
      setenv(name_.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ~EnvVar() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteFile(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

// The names in a folder, sorted.
inline std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A file's permission bits, the set-id and sticky bits with them.
inline mode_t ModeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
  return st.st_mode & 07777;
}

struct ProcessResult {
  int exit_code = -1;
  std::string out;
  std::string err;
  bool timed_out = false;  // killed at the end of its time limit
  std::string stacks;      // its threads' stacks just before it was killed
};

// How long a program that a test runs may take: generous, far below the test's own time-out.
constexpr std::chrono::seconds kProcessTimeLimit{120};

// The stacks of every thread of a running process, as the debugger prints them (at most a minute
// of it), or a line saying why there are none.
inline std::string ThreadStacks(pid_t pid, const std::string& path) {
  const pid_t child = fork();
  if (child < 0) return "(no stacks: fork failed)";
  if (child == 0) {
    if (!freopen("/dev/null", "rb", stdin) || !freopen(path.c_str(), "wb", stdout) || dup2(1, 2) < 0) _exit(127);
    const std::string target = std::to_string(pid);
    execlp("timeout", "timeout", "-s", "KILL", "60", "gdb", "-nx", "-batch", "-p", target.c_str(), "-ex",
           "thread apply all bt 24", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str().empty() ? "(no stacks: the debugger printed nothing)" : text.str();
}

// Runs a program with an argument list (no shell), feeding stdin and collecting both outputs. A
// program that has not ended within the limit is killed with the processes it started, and the
// test fails with what it had written so far and the stacks of its threads.
inline ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input = {},
                                const std::vector<std::string>& extra_env = {},
                                std::chrono::milliseconds limit = kProcessTimeLimit) {
  TempDir dir;
  const std::string in_path = dir / "in", out_path = dir / "out", err_path = dir / "err";
  WriteFile(in_path, input);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // A group of its own, so that what it starts (an X server, the host under a wrapper) is
    // killed with it.
    setpgid(0, 0);
    // The debugger that takes its stacks at the end of its time is not its ancestor.
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    if (!freopen(in_path.c_str(), "rb", stdin) || !freopen(out_path.c_str(), "wb", stdout) ||
        !freopen(err_path.c_str(), "wb", stderr)) {
      _exit(127);
    }
    for (const auto& e : extra_env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  setpgid(pid, pid);
  ProcessResult r;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid || (ended < 0 && errno != EINTR)) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      r.stacks = ThreadStacks(pid, dir / "stacks");
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      r.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = ReadFile(out_path);
  r.err = ReadFile(err_path);
  if (r.timed_out) {
    ADD_FAILURE() << argv[0] << " did not end within " << static_cast<double>(limit.count()) / 1000
                  << " s and was killed. Its output so far:\n"
                  << r.out << "\nIts error output so far:\n"
                  << r.err << "\nIts threads:\n"
                  << r.stacks;
  }
  return r;
}

inline std::string TestDataPath(const std::string& relative) { return std::string(DORVANE_TESTDATA_DIR) + "/" + relative; }
inline std::string BinPath(const std::string& name) { return std::string(DORVANE_BIN_DIR) + "/" + name; }
inline std::string SourcePath(const std::string& relative) { return std::string(DORVANE_SOURCE_DIR) + "/" + relative; }

}  // namespace testsupport

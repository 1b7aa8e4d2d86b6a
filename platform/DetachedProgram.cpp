#include "platform/DetachedProgram.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>

#include "platform/Files.h"

extern char** environ;

namespace platform {
namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The file program names: itself when it holds a "/", else the first executable file of that name
// in a folder of $PATH (the C library's default list when $PATH is not set); empty when none.
std::string FindProgram(const std::string& program) {
  if (program.empty()) return {};
  if (program.find('/') != std::string::npos) return IsExecutableFile(program) ? program : std::string();
  const char* env = std::getenv("PATH");
  const std::string path = env != nullptr ? env : "/bin:/usr/bin";
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string folder = end > start ? path.substr(start, end - start) : ".";
    const std::string candidate = folder + "/" + program;
    if (IsExecutableFile(candidate)) return candidate;
    start = end + 1;
  }
  return {};
}

// Closes every descriptor from low up.
void CloseFrom(int low) {
  if (::close_range(static_cast<unsigned>(low), UINT_MAX, 0) == 0) return;
  const long limit = ::sysconf(_SC_OPEN_MAX);
  for (long fd = low; fd < (limit > 0 ? limit : 65536); ++fd) ::close(static_cast<int>(fd));
}

// What the program starts with: every signal's default action and no signal blocked, whatever the
// host ignores, handles or blocks (xdg-open, and the file manager after it, would inherit them).
// Made before the fork, since the children may only make system calls.
struct SignalStart {
  SignalStart() {
    sigfillset(&all);
    sigemptyset(&none);
    sigemptyset(&default_action.sa_mask);
    default_action.sa_handler = SIG_DFL;
    default_action.sa_flags = 0;
  }
  sigset_t all;
  sigset_t none;
  struct sigaction default_action {};
};

// In the grandchild, while every signal is still blocked, so that no handler of the host runs in
// it: every signal that can be set gets its default action. The C library keeps a few realtime
// signals for itself and refuses them; the exec resets those, which it handles, by itself.
void ResetSignalActions(const SignalStart& start) {
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &start.default_action, nullptr);
  }
}

// The grandchild: it keeps its standard descriptors and the report pipe, moved to 3 and closed by
// the exec, and becomes program. On a failed exec it reports errno through the pipe. Its signals
// stay blocked until just before the exec: a signal sent to it on the way takes its default action
// then, as it would on the program.
[[noreturn]] void BecomeProgram(const char* path, char* const argv[], int report, const SignalStart& start) {
  constexpr int kReport = 3;
  ResetSignalActions(start);
  if (report != kReport && ::dup3(report, kReport, O_CLOEXEC) < 0) ::_exit(127);
  CloseFrom(kReport + 1);
  ::sigprocmask(SIG_SETMASK, &start.none, nullptr);
  ::execve(path, argv, environ);
  const int error = errno;
  [[maybe_unused]] const ssize_t n = ::write(kReport, &error, sizeof error);
  ::_exit(127);
}

}  // namespace

bool StartDetachedProgram(const std::string& program, const std::vector<std::string>& args) {
  const std::string path = FindProgram(program);
  if (path.empty()) return false;
  // Everything the children use is made here: between fork and exec they make system calls only,
  // since another thread of this process may have held a lock of the C library at the fork.
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return false;
  FileDescriptor read_end(report[0]);
  FileDescriptor write_end(report[1]);

  // The children start with every signal blocked: a handler of the host must not run in them, and
  // the intermediate child must not be ended by a signal (one the host blocks included) before its
  // exit status tells whether the program's process was made. It never unblocks them.
  const SignalStart start;
  sigset_t host_mask;
  ::pthread_sigmask(SIG_SETMASK, &start.all, &host_mask);
  const pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    // _Fork runs no fork handlers: none of them can wait for a lock that a thread which did not
    // come along with the first fork held.
    const pid_t grandchild = ::_Fork();
    if (grandchild == 0) BecomeProgram(path.c_str(), argv.data(), report[1], start);
    ::_exit(grandchild < 0 ? 1 : 0);
  }
  ::pthread_sigmask(SIG_SETMASK, &host_mask, nullptr);
  if (child < 0) return false;
  write_end.Close();
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  // The pipe ends when the program's exec closes it, or brings the error of a failed exec.
  int error = 0;
  ssize_t n;
  while ((n = ::read(read_end.Get(), &error, sizeof error)) < 0 && errno == EINTR) {
  }
  return n == 0;
}

}  // namespace platform

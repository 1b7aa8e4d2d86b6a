// Programs started detached: found on PATH, with their arguments as they are, in a session of their
// own and not children of the starting process, holding none of its descriptors but the standard
// ones, also while it holds descriptors without close-on-exec, and with default signal handling
// whatever the starting thread ignores and blocks; and a program that cannot be started.
#include "platform/DetachedProgram.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/ProcessWatch.h"
#include "tests/support/TestSupport.h"

namespace {

using platform::StartDetachedProgram;
using testsupport::TempDir;

// A stand-in that writes its pid and its arguments, one a line, and then stays for a while as
// sleep, with the descriptors that it was given (its standard ones put on /dev/null, so that it
// keeps no output of the test open).
std::string InstallStayingProgram(const TempDir& dir, const std::string& name) {
  const std::string script = dir / ("bin/" + name);
  testsupport::WriteFile(script, "#!/bin/sh\n"
                                 "{ echo $$; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '" +
                                     dir / "started.tmp" + "'\n"
                                     "mv '" + dir / "started.tmp" + "' '" + dir / "started" + "'\n"
                                     "exec sleep 30 </dev/null >/dev/null 2>&1\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  return script;
}

TEST(DetachedProgramTest, ItHoldsOnlyTheStandardDescriptorsAndBelongsToNoOne) {
  TempDir dir;
  InstallStayingProgram(dir, "stays");
  testsupport::EnvVar path("PATH", (dir / "bin") + ":" + std::getenv("PATH"));
  // Descriptors a program would inherit, as the web engine leaves them: without close-on-exec.
  int leaky[2];
  ASSERT_EQ(pipe(leaky), 0);
  const int file = open((dir / "open-file").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(file, 0);
  const int high = fcntl(file, F_DUPFD, 200);
  ASSERT_GE(high, 200);

  ASSERT_TRUE(StartDetachedProgram("stays", {"a b; $(touch pwned)", "", "'q' \"r\""}));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return std::filesystem::exists(dir / "started"); }, 5000));
  std::ifstream started(dir / "started");
  pid_t pid = 0;
  started >> pid;
  std::string line, args;
  std::getline(started, line);
  const struct Stop {
    pid_t pid;
    ~Stop() { kill(pid, SIGKILL); }
  } stop{pid};
  while (std::getline(started, line)) args += line + "\n";
  EXPECT_EQ(args, "a b; $(touch pwned)\n\n'q' \"r\"\n");
  // Once it is sleep, what it holds is what it was given (the shell's own descriptors close with
  // its exec; one that it was given would stay).
  EXPECT_TRUE(testsupport::WaitUntil([&] { return testsupport::DescriptorsOf(pid) == std::vector<int>{0, 1, 2}; },
                                     5000))
      << testsupport::DescriptorsOf(pid).size() << " descriptors";
  EXPECT_NE(getsid(pid), getsid(0));
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string word;
  for (int i = 0; i < 4; ++i) stat >> word;  // pid, name, state, parent
  EXPECT_NE(word, std::to_string(getpid())) << "the program is no child of this process";
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
  for (const int fd : {leaky[0], leaky[1], file, high}) close(fd);
}

// The bit of a signal in the masks of /proc/PID/status.
uint64_t SignalBit(int sig) { return uint64_t{1} << (sig - 1); }

// The hexadecimal mask of a line of /proc/PID/status ("SigIgn:\t0000000000001000").
uint64_t StatusMask(const std::string& status, const std::string& name) {
  std::istringstream lines(status);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(name + ":", 0) == 0) return std::stoull(line.substr(name.size() + 1), nullptr, 16);
  }
  ADD_FAILURE() << "no " << name << " in " << status;
  return 0;
}

// A host that ignores SIGPIPE and a realtime signal, and starts the program from a thread that
// blocks SIGTERM, SIGINT and a realtime signal: the program ignores and blocks none of them.
TEST(DetachedProgramTest, TheProgramStartsWithDefaultSignalHandling) {
  TempDir dir;
  const int ignored[] = {SIGPIPE, SIGRTMIN + 2};
  const int blocked[] = {SIGTERM, SIGINT, SIGRTMIN + 3};
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction before[std::size(ignored)];
  for (size_t i = 0; i < std::size(ignored); ++i) ASSERT_EQ(sigaction(ignored[i], &ignore, &before[i]), 0);
  const struct Restore {
    const int* signals;
    const struct sigaction* actions;
    size_t count;
    ~Restore() {
      for (size_t i = 0; i < count; ++i) sigaction(signals[i], &actions[i], nullptr);
    }
  } restore{ignored, before, std::size(ignored)};

  const std::string report = dir / "status";
  bool started = false;
  sigset_t mask_before;
  sigset_t mask_after;
  // The thread's own mask goes with it; the test's threads keep theirs.
  std::thread host([&] {
    sigset_t block;
    sigemptyset(&block);
    for (const int sig : blocked) sigaddset(&block, sig);
    pthread_sigmask(SIG_BLOCK, &block, nullptr);
    pthread_sigmask(SIG_BLOCK, nullptr, &mask_before);
    started = StartDetachedProgram("/bin/sh", {"-c", "exec cat /proc/self/status > '" + report + "'"});
    pthread_sigmask(SIG_BLOCK, nullptr, &mask_after);
  });
  host.join();
  ASSERT_TRUE(started);
  for (int sig = 1; sig < NSIG; ++sig) {
    EXPECT_EQ(sigismember(&mask_after, sig), sigismember(&mask_before, sig)) << "the thread's mask is as it was: " << sig;
  }
  std::string status;
  // The program runs on after the start returns: the file comes later, and is written whole once
  // its last line is there.
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] {
        if (!std::filesystem::exists(report)) return false;
        status = testsupport::ReadFile(report);
        return status.find("nonvoluntary_ctxt_switches") != std::string::npos && status.back() == '\n';
      },
      5000));
  const uint64_t ignoring = StatusMask(status, "SigIgn");
  const uint64_t blocking = StatusMask(status, "SigBlk");
  for (const int sig : ignored) EXPECT_EQ(ignoring & SignalBit(sig), 0u) << "signal " << sig << " is ignored";
  for (const int sig : blocked) EXPECT_EQ(blocking & SignalBit(sig), 0u) << "signal " << sig << " is blocked";
  EXPECT_EQ(ignoring, 0u);
  EXPECT_EQ(blocking, 0u);
  struct sigaction now {};
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_IGN) << "the host's own handling is as it was";
}

TEST(DetachedProgramTest, AProgramThatCannotStartGivesFalse) {
  TempDir dir;
  testsupport::WriteFile(dir / "bin/not-executable", "#!/bin/sh\n");
  testsupport::WriteFile(dir / "bin/no-interpreter", "#!/no/such/interpreter\n");
  std::filesystem::permissions(dir / "bin/no-interpreter", std::filesystem::perms::owner_all);
  std::filesystem::create_directories(dir / "bin/a-folder");
  testsupport::EnvVar path("PATH", dir / "bin");
  for (const std::string& program : std::vector<std::string>{"", "no-such-program", "not-executable", "no-interpreter", "a-folder",
                                    dir / "bin/no-interpreter", dir / "nothing-here"}) {
    SCOPED_TRACE(program);
    EXPECT_FALSE(StartDetachedProgram(program, {}));
  }
}

}  // namespace

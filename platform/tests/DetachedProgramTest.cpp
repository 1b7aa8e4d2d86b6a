// Programs started detached: found on PATH, with their arguments as they are, in a session of their
// own and not children of the starting process, holding none of its descriptors but the standard
// ones, also while it holds descriptors without close-on-exec; and a program that cannot be started.
#include "platform/DetachedProgram.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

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

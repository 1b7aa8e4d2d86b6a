// The bound on the programs that tests run.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;

// The state letter of a process, or none when it is gone.
char ProcessState(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) return 0;
  return line[line.rfind(')') + 2];
}

TEST(RunProcess, AProgramThatOutlivesItsLimitIsKilledWithWhatItStartedAndTheTestFailsWithItsStacks) {
  testsupport::TempDir dir;
  const std::string pid_file = dir / "pid";
  testsupport::ProcessResult r;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_NONFATAL_FAILURE(
      r = testsupport::RunProcess(
          {"sh", "-c", "echo started; echo trouble >&2; sleep 60 & echo $! > " + pid_file + "; wait"}, {}, {}, 3s),
      "sh did not end within 3 s and was killed. Its output so far:\nstarted\n\nIts error output so far:\ntrouble\n"
      "\nIts threads:\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.exit_code, 128 + SIGKILL);
  EXPECT_EQ(r.out, "started\n");
  // The debugger's stacks, or why there are none where the machine has no debugger or forbids it.
  EXPECT_FALSE(r.stacks.empty());
  // The program's own child went with it (at most a zombie is left until it is reaped).
  std::string pid = testsupport::ReadFile(pid_file);
  pid.erase(pid.find_last_not_of("\n") + 1);
  const auto gone = [&] {
    const char state = ProcessState(pid);
    return state == 0 || state == 'Z';
  };
  for (int i = 0; i < 500 && !gone(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(gone()) << ProcessState(pid);
}

TEST(RunProcess, AProgramThatEndsInTimeGivesItsExitCodeAndOutputs) {
  const auto r = testsupport::RunProcess({"sh", "-c", "cat; echo err >&2; exit 3"}, "input\n");
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "input\n");
  EXPECT_EQ(r.err, "err\n");
}

}  // namespace

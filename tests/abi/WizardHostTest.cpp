// The wizard through the module's exports, as a host program opens it: dorvane-host loads
// Dorvane.dll and the autopilot drives the window, under the offscreen platform, on a real X
// server (Xvfb), and with no display at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/TestSupport.h"

namespace {

using testsupport::BinPath;
using testsupport::RunProcess;
using testsupport::TempDir;
using testsupport::TestDataPath;

// A real declaration without authorization data: it is signed with a certificate.
const std::string kDeclaration = TestDataPath("declarations/pcc3-6_case.xml");

struct HostRun {
  int exit_code = -1;
  std::vector<std::string> lines;
  std::string err;
};

// Runs dorvane-host over the script, the program started through the given command prefix.
HostRun RunHost(const std::string& script, const std::vector<std::string>& prefix = {}) {
  TempDir dir;
  testsupport::WriteFile(dir / "script", script);
  std::vector<std::string> argv = prefix;
  argv.push_back(BinPath("dorvane-host"));
  argv.push_back(dir / "script");
  const testsupport::ProcessResult r = RunProcess(argv);
  HostRun run{r.exit_code, {}, r.err};
  std::string line;
  for (const char c : r.out) {
    if (c == '\n') {
      run.lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  return run;
}

// True when the lines hold the expected ones in this order (others may come between).
::testing::AssertionResult InOrder(const HostRun& run, const std::vector<std::string>& expected) {
  size_t at = 0;
  for (const std::string& line : run.lines) {
    if (at < expected.size() && line == expected[at]) ++at;
  }
  if (at == expected.size()) return ::testing::AssertionSuccess();
  std::string all;
  for (const std::string& line : run.lines) all += line + "\n";
  return ::testing::AssertionFailure() << "missing \"" << expected[at] << "\" in:\n" << all << run.err;
}

bool HasLineStarting(const HostRun& run, const std::string& prefix) {
  for (const std::string& line : run.lines) {
    if (line.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

TEST(WizardHostTest, TheWizardOpensAndTheExportAnswersByTheClosingPage) {
  struct Case {
    const char* name;
    std::string declarations;  // host commands that add them
    std::string autopilot;
    std::string result;
  };
  const std::string one = "add " + kDeclaration + " \"PCC-3 (6)\"\n";
  const std::string awaiting = "add2 " + kDeclaration + " NR-1 0 PCC\n";
  const std::vector<Case> cases = {
      {"close box on the first page", one, "wait ts_XML; close", "result=0"},
      {"Esc leaves the first page open", one, "wait ts_XML; key Escape; pause 300; wait ts_XML; close", "result=0"},
      {"nothing to sign: the sending page, closed", awaiting, "wait ts_Send; close", "result=-1"},
      {"nothing to sign: the sending page, Zamknij", awaiting, "wait ts_Send; click bClose", "result=-1"},
      {"Esc leaves the sending page open", awaiting, "wait ts_Send; key Escape; pause 300; click bClose", "result=-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HostRun run = RunHost(c.declarations + "autopilot " + c.autopilot + "\nwizard 1 7\n");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const auto steps = std::count(c.autopilot.begin(), c.autopilot.end(), ';') + 1;
    EXPECT_TRUE(InOrder(run, {"command=wizard", "autopilot.done=" + std::to_string(steps), c.result}));
    EXPECT_FALSE(HasLineStarting(run, "autopilot.failed"));
  }
}

TEST(WizardHostTest, PodpiszShowsTheCertificateErrorAndSignsNothing) {
  const HostRun run = RunHost("add " + kDeclaration +
                              "\n"
                              "autopilot wait ts_XML; click b_Sign; answer ok UWAGA!; key Return; answer ok UWAGA!;"
                              " wait ts_XML; close\n"
                              "wizard 1 7\n"
                              "autopilot wait ts_XML; close\n"
                              "wizard 1 7\n");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(InOrder(run, {"command=wizard", "autopilot.box.caption=UWAGA!",
                            "autopilot.box.text=Podpisywanie certyfikatem nie jest jeszcze dostępne.",
                            "autopilot.box.caption=UWAGA!", "autopilot.done=7", "result=0",
                            // Still unsigned, so a second wizard lists it again on the first page.
                            "command=wizard", "autopilot.done=2", "result=0"}));
}

TEST(WizardHostTest, ShowWizardAndTestEngineModeOpenTheWizardToo) {
  const HostRun run = RunHost("autopilot wait ts_XML; close\n"
                              "showwizard " + kDeclaration + " 1\n"
                              "autopilot wait ts_XML; select lb_XML 4; close\n"
                              "selftest 3 0\n"
                              "status <null>\n");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(InOrder(run, {"command=showwizard", "autopilot.done=2", "result=0", "refid=", "statustxt=",
                            "command=selftest", "autopilot.done=3", "result=0", "command=status"}));
}

TEST(WizardHostTest, WithNoDisplayTheExportReturnsFalseAndTheHostGoesOn) {
  TempDir runtime;
  for (const std::string qpa : {"", "xcb"}) {
    SCOPED_TRACE(qpa);
    std::vector<std::string> prefix = {"env", "-u", "QT_QPA_PLATFORM", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
                                       "XDG_RUNTIME_DIR=" + runtime.path().string()};
    if (!qpa.empty()) prefix.push_back("QT_QPA_PLATFORM=" + qpa);
    const HostRun run = RunHost("add " + kDeclaration + "\nwizard 1 7\nselftest 3 0\necho still here\n", prefix);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(InOrder(run, {"command=wizard", "result=0", "command=selftest", "result=0", "echo=still here"}));
  }
}

// Run by the ctest entry WizardHostTest.UnderXvfb, which sets DORVANE_TEST_XVFB and keeps X
// servers from starting side by side.
TEST(WizardHostTest, TheWizardRunsOnARealXDisplay) {
  if (std::getenv("DORVANE_TEST_XVFB") == nullptr) GTEST_SKIP() << "the Xvfb run is a ctest entry of its own";
  const HostRun run = RunHost("add2 " + kDeclaration +
                                  " NR-1 0\n"
                                  "autopilot wait ts_Send; click bClose\n"
                                  "wizard 1 7\n"
                                  "add " + kDeclaration +
                                  "\n"
                                  "autopilot wait ts_XML; select lb_XML 0; click b_Sign; answer ok UWAGA!; close\n"
                                  "wizard 1 7\n",
                              {"xvfb-run", "-a", "env", "-u", "QT_QPA_PLATFORM"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(InOrder(run, {"command=wizard", "autopilot.done=2", "result=-1", "command=wizard",
                            "autopilot.box.caption=UWAGA!", "autopilot.done=5", "result=0"}));
  EXPECT_FALSE(HasLineStarting(run, "autopilot.failed"));
}

}  // namespace

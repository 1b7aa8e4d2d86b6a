// Host programs of every kind with the wizard: a C program, Qt Widgets programs that made their
// own application before they loaded the module (offscreen and on a real X display) and a program
// with a QGuiApplication. And the web engine's helper processes, which end with the host although
// a program that the host or the module started after the wizard still runs.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "platform/Registry.h"
#include "tests/support/GatewayFixture.h"
#include "tests/support/ProcessWatch.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::BinPath;
using testsupport::TempDir;

const std::string kDeclaration = testsupport::TestDataPath("declarations/pcc3-6_case.xml");
// The PCC-3 form read back from the view ("Umowa zamiany" is a caption of the rendered form, not a
// text of the declaration), then the XML page; six steps.
const std::string kShowForm =
    "wait ts_XML; select TabControl1 1; text hv_XML \"Umowa zamiany\"; select TabControl1 0;"
    " text hv_XML \"Dane XML przed podpisaniem\"; close";
const std::vector<std::string> kUnderXvfb = {"xvfb-run", "-a", "env", "-u", "QT_QPA_PLATFORM"};

// True when the output holds line as a line of its own.
bool Printed(const std::string& out, const std::string& line) {
  return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
}

void ExpectCleanEnd(const testsupport::ProcessResult& r) {
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("autopilot.failed"), std::string::npos) << r.out;
}

struct HostKind {
  const char* name;
  std::vector<std::string> prefix;  // what runs the host
  std::vector<std::string> argv;
  std::string autopilot;
  std::vector<std::string> printed;  // lines the host prints
};

void PrintTo(const HostKind& h, std::ostream* os) { *os << h.name; }

const HostKind kHostKinds[] = {
    {"C", {}, {BinPath("exit-host"), BinPath("Dorvane.dll"), "wizard", "return", kDeclaration}, kShowForm,
     {"wizard=0", "autopilot.done=6", "end=1"}},
    {"QtWidgets", {}, {BinPath("qt-host"), "widgets", BinPath("Dorvane.dll"), kDeclaration}, kShowForm,
     {"wizard=0", "autopilot.done=6", "own.keys=2", "own.painted=1"}},
    {"QtWidgetsUnderXvfb", kUnderXvfb, {BinPath("qt-host"), "widgets", BinPath("Dorvane.dll"), kDeclaration},
     kShowForm, {"wizard=0", "autopilot.done=6", "own.keys=2", "own.painted=1"}},
    // A QGuiApplication cannot hold the wizard's widgets: the export answers false at once.
    {"QGuiApplication", {}, {BinPath("qt-host"), "gui", BinPath("Dorvane.dll"), kDeclaration}, "",
     {"wizard=0", "own.keys=2", "own.painted=1"}},
};

class EveryHostKind : public ::testing::TestWithParam<HostKind> {};

TEST_P(EveryHostKind, ShowsTheFormKeepsItsOwnWindowAndEnds) {
  const HostKind& h = GetParam();
  const bool xvfb = !h.prefix.empty();
  // Run by the ctest entry HostProgramsTest.UnderXvfb, which keeps X servers from starting side by
  // side.
  if (xvfb && std::getenv("DORVANE_TEST_XVFB") == nullptr) GTEST_SKIP() << "the Xvfb run is a ctest entry of its own";
  const testsupport::GatewayFixture gateway;
  std::vector<std::string> argv = h.prefix;
  argv.insert(argv.end(), h.argv.begin(), h.argv.end());
  const auto r = testsupport::RunProcess(argv, "", {"DORVANE_AUTOPILOT=" + h.autopilot});
  ExpectCleanEnd(r);
  for (const std::string& line : h.printed) EXPECT_TRUE(Printed(r.out, line)) << line << "\n" << r.out;
  if (h.autopilot.empty()) {
    EXPECT_EQ(r.out.find("autopilot.done"), std::string::npos) << "no window opened";
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, EveryHostKind, ::testing::ValuesIn(kHostKinds),
                         [](const ::testing::TestParamInfo<HostKind>& info) { return std::string(info.param.name); });

// The pid a line "key=pid" of the output gives; 0 when there is none.
pid_t PrintedPid(const std::string& out, const std::string& key) {
  std::smatch m;
  return std::regex_search(out, m, std::regex("(^|\n)" + key + "=(\\d+)\n")) ? std::stoi(m[2]) : 0;
}

// Ends, by their ids, the processes that a case left: the program that stays, and whatever of
// the host's engine a failure left behind.
struct Leftovers {
  std::string mark;
  std::vector<pid_t> pids;
  ~Leftovers() {
    for (const pid_t pid : pids) kill(pid, SIGKILL);
    for (const pid_t pid : testsupport::MarkedProcesses(mark, "QtWebEngineProcess")) kill(pid, SIGKILL);
  }
};

// A stand-in for xdg-open that writes its pid and then stays as sleep, as a file manager stays.
std::string InstallStayingXdgOpen(const TempDir& dir) {
  const std::string script = dir / "bin/xdg-open";
  testsupport::WriteFile(script, "#!/bin/sh\necho $$ > '" + dir / "xdg-open.tmp" + "'\nmv '" + dir / "xdg-open.tmp" +
                                     "' '" + dir / "xdg-open.pid" + "'\nexec sleep 30\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  return dir / "xdg-open.pid";
}

// The engine's zygotes and renderers hold their ends of sockets whose other ends the host holds;
// a program that inherited the host's ends would keep them open, and the helpers alive, after the
// host has ended. Each host starts a program that stays after a wizard showed the form, and ends;
// within 5 s no helper of its engine is left, while the program still runs. A second wizard of
// the same host, after the program was started, shows the form again: its renderer starts anew.
TEST(EngineHelpers, EndWithTheHostWhileAProgramStartedAfterTheWizardRuns) {
  const testsupport::GatewayFixture gateway;
  TempDir dir;
  const std::string stand_in = InstallStayingXdgOpen(dir);
  const std::string saved = dir.path().string() + "/saved/";
  std::filesystem::create_directories(saved);
  platform::Registry(platform::RegistryRoot::CurrentUser).WriteString("Software\\Tarvzef\\Halvo", "XMLSaveLastPath", saved);
  const std::string show_form = "autopilot " + kShowForm + "\nwizard 1 7\n";
  const struct {
    const char* name;
    std::vector<std::string> argv;
    std::string script;  // dorvane-host's input
    std::vector<std::string> env;
    long forms;             // wizards that show the form
    bool module_starts_it;  // the program is the file manager that the module opens after saving
  } cases[] = {
      {"dorvane-host starts a program between two wizards", {BinPath("dorvane-host")},
       "add " + kDeclaration + "\n" + show_form + "start sleep 30\n" + show_form, {}, 2, false},
      {"a Qt host starts a program after the wizard",
       {BinPath("qt-host"), "widgets", BinPath("Dorvane.dll"), kDeclaration, "sleep", "30"}, "",
       {"DORVANE_AUTOPILOT=" + kShowForm}, 1, false},
      {"the file manager opened after \"Zapisz XML\" stays", {BinPath("dorvane-host")},
       "add " + kDeclaration + " A\n"
       "autopilot " + kShowForm + "\nwizard 1 7\n"
       "add " + testsupport::SourcePath("module/resources/TESTXML.xml") + " B\n"
       "autopilot wait ts_XML; click b_SaveXML; click pm_SaveAllXMLs; wait SelectFolder; key Return; wait ts_XML;"
       " close\nwizard 1 7\n",
       {"PATH=" + (dir / "bin") + ":" + std::getenv("PATH"), "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir / "no-bus"},
       1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(stand_in);
    Leftovers leftovers{testsupport::NewProcessMark(), {}};
    std::vector<std::string> env = c.env;
    env.push_back(leftovers.mark);
    const auto r = testsupport::RunProcess(c.argv, c.script, env);
    ExpectCleanEnd(r);
    long forms = 0;
    for (size_t at = r.out.find("\nautopilot.done=6\n"); at != std::string::npos;
         at = r.out.find("\nautopilot.done=6\n", at + 1)) {
      ++forms;
    }
    EXPECT_EQ(forms, c.forms) << r.out;
    pid_t program = 0;
    if (c.module_starts_it) {
      ASSERT_TRUE(testsupport::WaitUntil([&] { return std::filesystem::exists(stand_in); }, 5000));
      std::ifstream(stand_in) >> program;
      leftovers.pids.push_back(program);
      EXPECT_TRUE(testsupport::WaitUntil(
          [&] { return testsupport::DescriptorsOf(program) == std::vector<int>{0, 1, 2}; }, 5000))
          << "the file manager holds no descriptor of the host but the standard ones";
    } else {
      EXPECT_TRUE(Printed(r.out, "started=1")) << r.out;
      program = PrintedPid(r.out, "started.pid");
      leftovers.pids.push_back(program);
    }
    ASSERT_GT(program, 0) << r.out;
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] { return testsupport::MarkedProcesses(leftovers.mark, "QtWebEngineProcess").empty(); }, 5000))
        << "helpers left: " << testsupport::MarkedProcesses(leftovers.mark, "QtWebEngineProcess").size();
    EXPECT_TRUE(testsupport::Alive(program)) << "the program still runs";
  }
}

}  // namespace

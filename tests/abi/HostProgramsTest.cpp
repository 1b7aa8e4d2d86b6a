// Host programs of every kind with the wizard: a C program, Qt Widgets programs that made their
// own application before they loaded the module (offscreen and on a real X display) and a program
// with a QGuiApplication.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/GatewayFixture.h"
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

}  // namespace

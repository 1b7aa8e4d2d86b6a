// The wizard through the module's exports, as a host program opens it: dorvane-host loads
// Dorvane.dll and the autopilot drives the window, under the offscreen platform, on a real X
// server (Xvfb), and with no display at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tests/support/GatewayFixture.h"
#include "tests/support/HostSession.h"

namespace {

using testsupport::HostReply;
using testsupport::RunHost;
using testsupport::TempDir;
using testsupport::TestDataPath;

// A real declaration without authorization data: it is signed with a certificate.
const std::string kDeclaration = TestDataPath("declarations/pcc3-6_case.xml");
// The built-in test declaration, with authorization data: signed without a certificate.
const std::string kWithAuthorizationData = testsupport::SourcePath("module/resources/TESTXML.xml");

// The host's environment: empty certificate stores, so the picker lists nothing, and a hive whose
// system proxy is a closed local port, so that the wizard's form preview reaches no server.
class Stores {
 public:
  // more_keys: further keys of the hive, in its text form.
  explicit Stores(const std::string& more_keys = "") {
    testsupport::WriteFile(dir_ / "HKCU.reg",
                           "Windows Registry Editor Version 5.00\r\n\r\n"
                           "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings]\r\n"
                           "\"ProxyEnable\"=dword:00000001\r\n\"ProxyServer\"=\"127.0.0.1:1\"\r\n\r\n" +
                               more_keys);
  }
  std::vector<std::string> Env() const {
    return {"TARVZEF_CERTSTORES=" + dir_.path().string(), "TARVZEF_REGISTRY_HKCU=" + dir_ / "HKCU.reg",
            "TMPDIR=" + dir_.path().string()};
  }

 private:
  TempDir dir_;
};

// A local gateway that knows the host's reference number NR-1 and accepts every declaration at its
// first status query; the module's settings and certificate stores in the environment point at it.
struct LocalGateway {
  testsupport::GatewayFixture gw{"reference NR-1 status=200\ndocument status=200\n"};
};

// The replies of the commands named cmd, in order.
std::vector<HostReply> Replies(const std::vector<HostReply>& all, const std::string& cmd) {
  std::vector<HostReply> found;
  std::copy_if(all.begin(), all.end(), std::back_inserter(found), [&](const HostReply& r) { return r.command == cmd; });
  return found;
}

TEST(WizardHostTest, TheWizardOpensAndTheExportAnswersByTheClosingPage) {
  struct Case {
    const char* name;
    std::string declarations;  // the host commands that add them
    std::string autopilot;
    std::string swn_param;
    std::string result;
  };
  const std::string one = "add " + kDeclaration + " \"PCC-3 (6)\"\n";
  const std::string awaiting = "add2 " + kDeclaration + " NR-1 0 PCC\n";
  // Zamknij is enabled once the send round has stopped; without bit 4 the window then waits.
  const std::vector<Case> cases = {
      {"close box on the first page", one, "wait ts_XML; close", "7", "0"},
      {"Esc leaves the first page open", one, "wait ts_XML; key Escape; pause 300; wait ts_XML; close", "7", "0"},
      {"nothing to sign: the sending page closes by itself after its round", awaiting, "wait ts_Send", "7", "-1"},
      {"nothing to sign: the sending page, Zamknij", awaiting, "wait ts_Send; click bClose", "3", "-1"},
      {"Esc leaves the sending page open", awaiting, "wait ts_Send; key Escape; pause 300; click bClose", "3", "-1"},
  };
  const LocalGateway local;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int exit_code = -1;
    const auto replies =
        RunHost(c.declarations + "autopilot " + c.autopilot + "\nwizard 1 " + c.swn_param + "\n", {}, &exit_code);
    EXPECT_EQ(exit_code, 0);
    const auto wizard = Replies(replies, "wizard");
    ASSERT_EQ(wizard.size(), 1u);
    const auto steps = std::count(c.autopilot.begin(), c.autopilot.end(), ';') + 1;
    EXPECT_EQ(wizard[0]["autopilot.done"], std::to_string(steps));
    EXPECT_EQ(wizard[0]["autopilot.failed"], "<missing>");
    EXPECT_EQ(wizard[0]["result"], c.result);
  }
}

TEST(WizardHostTest, TheCloseBoxWhileARoundRunsAsksFirst) {
  // The status query takes a while, so that the window is closed while it is under way.
  const testsupport::GatewayFixture gw("reference NR-1 status=200\nfault delay=1500 op=requestUPO times=0\n");
  TempDir dir;
  const std::string under_way = dir / "under-way";
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    while (!done && gw.sim->RequestsInFlight() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    testsupport::WriteFile(under_way, "query");
  });
  const std::string script = "add2 " + kDeclaration + " NR-1 0 PCC\n" +
                             "autopilot wait ts_Send; waitfile \"" + under_way + "\" query; close; answer yes UWAGA!\n" +
                             "wizard 1 3\nstatus NR-1\n";
  int exit_code = -1;
  const auto replies = RunHost(script, {}, &exit_code);
  done = true;
  watcher.join();
  EXPECT_EQ(exit_code, 0);
  const auto wizard = Replies(replies, "wizard");
  ASSERT_EQ(wizard.size(), 1u);
  EXPECT_EQ(wizard[0]["autopilot.done"], "4");
  EXPECT_EQ(wizard[0]["autopilot.box.text"], "Czy przerwać wysyłanie?");
  // The declaration had its thread: no user break, so the result is OK; the window closed once the
  // query under way had its answer, which the declaration holds.
  EXPECT_EQ(wizard[0]["result"], "-1");
  EXPECT_EQ(Replies(replies, "status")[0]["status"], "200");
}

TEST(WizardHostTest, PodpiszSignsShowsThePickerOrTheRunsError) {
  TempDir dir;
  // Authorization data, but no end tag of Deklaracja for its block.
  const std::string no_place = dir / "no-place.xml";
  testsupport::WriteFile(no_place,
                         "<Inna><podp:DaneAutoryzujace xmlns:podp=\"x\"><podp:NIP>1111111111</podp:NIP>"
                         "</podp:DaneAutoryzujace></Inna>");
  const LocalGateway local;
  const auto replies = RunHost(
      // Signed, shown, back, signed again by Enter, sent: the sending page closes with OK.
      "add " + kWithAuthorizationData +
          "\n"
          "autopilot wait ts_XML; click b_Sign; wait ts_SignedData; key Escape; wait ts_XML; key Return;"
          " wait ts_SignedData; click b_Send; wait ts_Send; click bClose\n"
          "wizard 1 3\n"
          "remove\n"
          // A certificate is needed: the picker comes up; cancelled, the wizard stays without a box.
          "add " + kDeclaration +
          "\n"
          "autopilot wait ts_XML; click b_Sign; wait ListBox1; close; wait ts_XML; close\n"
          "wizard 1 7\n"
          "remove\n"
          // The step fails: its error in the box.
          "add " + no_place +
          "\n"
          "autopilot wait ts_XML; click b_Sign; answer ok UWAGA!; wait ts_XML; close\n"
          "wizard 1 7\n");
  const auto wizard = Replies(replies, "wizard");
  ASSERT_EQ(wizard.size(), 3u);
  EXPECT_EQ(wizard[0]["autopilot.done"], "10");
  EXPECT_EQ(wizard[0]["result"], "-1");
  EXPECT_EQ(wizard[1]["autopilot.done"], "6");
  EXPECT_EQ(wizard[1]["autopilot.box.caption"], "<missing>");
  EXPECT_EQ(wizard[1]["result"], "0");
  EXPECT_EQ(wizard[2]["autopilot.box.caption"], "UWAGA!");
  EXPECT_EQ(wizard[2]["autopilot.box.text"],
            "Nie można umieścić danych autoryzujących w deklaracji: nie znaleziono znacznika końcowego "
            "elementu Deklaracja.");
  EXPECT_EQ(wizard[2]["autopilot.done"], "5");
  EXPECT_EQ(wizard[2]["result"], "0");
}

TEST(WizardHostTest, ShowWizardAndTestEngineModeOpenTheWizardToo) {
  const Stores stores;
  const auto replies = RunHost("autopilot wait ts_XML; close\n"
                               "showwizard " + kDeclaration + " 1\n"
                               "autopilot wait ts_XML; select lb_XML 4; close\n"
                               "selftest 3 0\n",
                               stores.Env());
  const auto show = Replies(replies, "showwizard");
  ASSERT_EQ(show.size(), 1u);
  EXPECT_EQ(show[0]["autopilot.done"], "2");
  EXPECT_EQ(show[0]["result"], "0");
  EXPECT_EQ(show[0]["refid"], "");
  EXPECT_EQ(show[0]["statustxt"], "");
  const auto self = Replies(replies, "selftest");
  ASSERT_EQ(self.size(), 1u);
  EXPECT_EQ(self[0]["autopilot.done"], "3");
  EXPECT_EQ(self[0]["result"], "0");
}

TEST(WizardHostTest, TheFormTabAndSavingEveryDeclarationThroughTheHost) {
  TempDir dir;
  const std::string out = dir.path().string() + "/";
  // The folder last saved into is the test's; no file manager can be reached.
  const Stores stores("[HKEY_CURRENT_USER\\Software\\Tarvzef\\Halvo]\r\n\"XMLSaveLastPath\"=\"" + out + "\"\r\n");
  std::vector<std::string> env = stores.Env();
  env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir / "no-bus");
  env.push_back("PATH=" + dir / "no-programs");
  const auto replies = RunHost("add " + kDeclaration + " A\nadd " + kWithAuthorizationData +
                                   " B\n"
                                   "autopilot wait ts_XML; select TabControl1 1; pause 200; select TabControl1 0;"
                                   " click b_SaveXML; click pm_SaveAllXMLs; wait SelectFolder; key Return; wait ts_XML;"
                                   " close\n"
                                   "wizard 1 7\n",
                               env);
  const auto wizard = Replies(replies, "wizard");
  ASSERT_EQ(wizard.size(), 1u);
  EXPECT_EQ(wizard[0]["autopilot.done"], "10");
  EXPECT_EQ(wizard[0]["autopilot.failed"], "<missing>");
  // Each file holds its declaration as stored, every line ended by CR LF.
  const std::string a = testsupport::ReadFile(out + "A.XML");
  std::string source = testsupport::ReadFile(kDeclaration);
  source.erase(source.find_last_not_of(" \t\r\n") + 1);
  std::string expected;
  for (const char ch : source) {
    if (ch != '\r') expected += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  }
  EXPECT_EQ(a, expected + "\r\n");
  const std::string b = testsupport::ReadFile(out + "B.XML");
  EXPECT_EQ(b.find("DaneAutoryzujace"), std::string::npos);
  EXPECT_NE(b.find("<KodFormularza kodSystemowy=\"VAT-7 (14)\""), std::string::npos);
}

// The web engine starts once in a process: a second wizard in the same host process uses the
// application and the engine of the first, and shows the rendered form as well. The views write
// nothing into the user's folders.
TEST(WizardHostTest, TwoWizardsInOneProcessBothShowTheForm) {
  const LocalGateway local;
  TempDir home;
  const std::vector<std::string> env = {"HOME=" + home.path().string(), "XDG_CACHE_HOME=" + home / ".cache",
                                        "XDG_DATA_HOME=" + home / ".local/share", "XDG_CONFIG_HOME=" + home / ".config"};
  // "Umowa zamiany" is a caption of the rendered form, not a text of the declaration.
  const std::string show_form =
      "autopilot wait ts_XML; select TabControl1 1; text hv_XML \"Umowa zamiany\"; select TabControl1 0;"
      " text hv_XML \"Dane XML przed podpisaniem\"; close\n";
  int exit_code = -1;
  const auto replies =
      RunHost("add " + kDeclaration + "\n" + show_form + "wizard 1 7\n" + show_form + "wizard 1 7\n", env, &exit_code);
  EXPECT_EQ(exit_code, 0);
  const auto wizard = Replies(replies, "wizard");
  ASSERT_EQ(wizard.size(), 2u);
  for (const HostReply& w : wizard) {
    EXPECT_EQ(w["autopilot.done"], "6");
    EXPECT_EQ(w["autopilot.failed"], "<missing>");
    EXPECT_EQ(w["result"], "0");
  }
  for (const auto& e : std::filesystem::recursive_directory_iterator(home.path())) {
    ADD_FAILURE() << "written: " << e.path();
  }
}

TEST(WizardHostTest, WithNoDisplayTheExportReturnsFalseAndTheHostGoesOn) {
  TempDir runtime;
  for (const std::string qpa : {"", "xcb"}) {
    SCOPED_TRACE(qpa);
    std::vector<std::string> prefix = {"env", "-u", "QT_QPA_PLATFORM", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
                                       "XDG_RUNTIME_DIR=" + runtime.path().string()};
    if (!qpa.empty()) prefix.push_back("QT_QPA_PLATFORM=" + qpa);
    int exit_code = -1;
    const auto replies =
        RunHost("add " + kDeclaration + "\nwizard 1 7\nselftest 3 0\necho still here\n", {}, &exit_code, prefix);
    EXPECT_EQ(exit_code, 0);
    ASSERT_EQ(replies.size(), 4u);
    EXPECT_EQ(replies[1]["result"], "0");
    EXPECT_EQ(replies[2]["result"], "0");
    EXPECT_EQ(replies[3]["echo"], "still here");
  }
}

// Run by the ctest entry WizardHostTest.UnderXvfb, which sets DORVANE_TEST_XVFB and keeps X
// servers from starting side by side.
TEST(WizardHostTest, TheWizardRunsOnARealXDisplay) {
  if (std::getenv("DORVANE_TEST_XVFB") == nullptr) GTEST_SKIP() << "the Xvfb run is a ctest entry of its own";
  int exit_code = -1;
  const LocalGateway local;
  const auto replies = RunHost("add2 " + kDeclaration +
                                   " NR-1 0\n"
                                   "autopilot wait ts_Send; click bClose\n"
                                   "wizard 1 3\n"
                                   "remove\n"
                                   "add " + kDeclaration +
                                   "\n"
                                   "add " + kWithAuthorizationData +
                                   "\n"
                                   "autopilot wait ts_XML; select TabControl1 1; text hv_XML \"Umowa zamiany\";"
                                   " select TabControl1 0; select lb_XML 1; click b_Sign; wait ListBox1; close;"
                                   " wait ts_XML; close\n"
                                   "wizard 1 7\n",
                               {}, &exit_code, {"xvfb-run", "-a", "env", "-u", "QT_QPA_PLATFORM"});
  EXPECT_EQ(exit_code, 0);
  const auto wizard = Replies(replies, "wizard");
  ASSERT_EQ(wizard.size(), 2u);
  EXPECT_EQ(wizard[0]["autopilot.done"], "2");
  EXPECT_EQ(wizard[0]["result"], "-1");
  // The form shows in the web view on the real display; the picker opens over the wizard there
  // and is closed there.
  EXPECT_EQ(wizard[1]["autopilot.done"], "10");
  EXPECT_EQ(wizard[1]["autopilot.failed"], "<missing>");
  EXPECT_EQ(wizard[1]["result"], "0");
}

}  // namespace

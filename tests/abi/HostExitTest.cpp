// Hosts that load the module, use it once and end: by returning from main with the module still
// loaded, by unloading it first, or by unloading it and loading it again. The host is a C program
// (tests/abi/ExitHost.c) whose output stays in stdio's buffer until it exits. Every way ends with
// exit status 0, the host's whole output and no sanitizer report; an unloaded module is gone from
// the process, and a new load starts with an empty list; a process that ends with the module loaded
// has no drawing thread of the web engine left when the last exit handlers run.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "tests/support/TestStores.h"
#include "tools/gateway-sim/GatewaySimulator.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// A real declaration without authorization data: it is signed with a certificate.
const std::string kDeclaration = testsupport::TestDataPath("declarations/pcc3-6_case.xml");
// The built-in test declaration, whose authorization block and rest are long texts.
const std::string kWithAuthorizationData = testsupport::SourcePath("module/resources/TESTXML.xml");

const std::string kSignWithTheFirstCertificate =
    "wait ts_XML; click b_Sign; wait ListBox1; select ListBox1 0; click Button1; wait ts_SignedData; close";

struct Use {
  const char* name;
  std::string use;  // exit-host's USE
  std::string file;
  std::string autopilot;
  bool external_signer = false;  // TARV_Sign.dll lies beside the module
  std::string expected;          // a line the host prints about the use, if any
  bool gateway = false;          // the gateway endpoints are a local simulator the module trusts
};

void PrintTo(const Use& u, std::ostream* os) { *os << u.name; }

const Use kUses[] = {
    {"Nothing", "nothing", "", "", false, ""},
    {"AddXML", "add", kDeclaration, "", false, "add=-1"},
    {"RefreshingGetStatusAgainstAClosedPort", "refresh", "", "", false, "result=0"},
    // Its TLS connections leave sessions behind for the module's unload.
    {"RefreshingGetStatusAtTheGateway", "refresh", "", "", false, "result=-1", true},
    {"ExtractWithLongTexts", "extract", kWithAuthorizationData, "", false, "result=-1"},
    // The XML page, then the form page with its preview, then the XML page again.
    {"WizardWithAPreview", "wizard", kDeclaration,
     "wait ts_XML; select TabControl1 1; pause 500; select TabControl1 0; wait ts_XML; close", false, "wizard=0"},
    // The certificate is chosen in the picker and the document goes to the external library, or to
    // the built-in signer.
    {"SigningThroughTheExternalLibrary", "wizard", kDeclaration, kSignWithTheFirstCertificate, true, "wizard=0"},
    {"SigningWithTheBuiltInSigner", "wizard", kDeclaration, kSignWithTheFirstCertificate, false, "wizard=0"},
};

// The host's environment: the test certificate stores, and a hive whose gateway endpoints and
// form repository are a closed local port.
class HostExit : public ::testing::TestWithParam<Use> {
 protected:
  void SetUp() override {
    if (GetParam().gateway) {
      gatewaysim::SimulatorOptions options;
      options.state_dir = stores.dir / "sim";
      sim = std::make_unique<gatewaysim::Simulator>(options);
      sim->Start();
      fs::copy_file(sim->Credentials().ca_certificate, stores.Path("CurrentUser/Root/gatewaysim.pem"));
    }
    const auto endpoint = [&](gatewaysim::Endpoint e) {
      return sim ? "127.0.0.1:" + std::to_string(sim->Port(e)) : std::string("127.0.0.1:1");
    };
    std::string hive = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Tarvzef\\Dorvane]\r\n";
    for (const auto& [name, e] : {std::pair{"GatewayHost", gatewaysim::Endpoint::GatewayProduction},
                                  {"GatewayTestHost", gatewaysim::Endpoint::GatewayTest},
                                  {"DocumentServiceHost", gatewaysim::Endpoint::DocumentProduction},
                                  {"DocumentServiceTestHost", gatewaysim::Endpoint::DocumentTest},
                                  {"SchemaRepositoryHost", gatewaysim::Endpoint::Forms}}) {
      hive += std::string("\"") + name + "\"=\"" + endpoint(e) + "\"\r\n";
    }
    testsupport::WriteFile(stores.dir / "HKCU.reg", hive);
  }

  // The module the host loads: the built one, or a copy in a folder of its own with the external
  // library beside it.
  std::string ModulePath(bool external_signer) {
    if (!external_signer) return testsupport::BinPath("Dorvane.dll");
    fs::copy_file(testsupport::BinPath("Dorvane.dll"), folder / "Dorvane.dll", fs::copy_options::overwrite_existing);
    fs::copy_file(testsupport::BinPath("testlibs/fake_tarv_sign_c.so"), folder / "TARV_Sign.dll",
                  fs::copy_options::overwrite_existing);
    return folder / "Dorvane.dll";
  }

  testsupport::TestStores stores;
  testsupport::EnvVar hkcu{"TARVZEF_REGISTRY_HKCU", stores.dir / "HKCU.reg"};
  testsupport::EnvVar hklm{"TARVZEF_REGISTRY_HKLM", stores.dir / "HKLM.reg"};
  testsupport::EnvVar tmp{"TMPDIR", stores.root};
  TempDir folder;
  std::unique_ptr<gatewaysim::Simulator> sim;
};

TEST_P(HostExit, EveryWayOfEndingIsClean) {
  const Use& u = GetParam();
  const std::string module = ModulePath(u.external_signer);
  const std::string sign_log = folder / "signxml.log";
  uint64_t requests = 0;
  for (const std::string end : {"return", "dlclose", "reload"}) {
    SCOPED_TRACE(end);
    std::vector<std::string> argv = {testsupport::BinPath("exit-host"), module, u.use, end};
    if (!u.file.empty()) argv.push_back(u.file);
    const auto r = testsupport::RunProcess(
        argv, "", {"DORVANE_AUTOPILOT=" + u.autopilot, "FAKE_TARV_SIGN_LOG=" + sign_log});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
    if (!u.expected.empty()) {
      EXPECT_NE(r.out.find("\n" + u.expected + "\n"), std::string::npos) << r.out;
    }
    EXPECT_EQ(r.out.find("error="), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("autopilot.failed"), std::string::npos) << r.out;
    if (!u.autopilot.empty()) {
      EXPECT_NE(r.out.find("autopilot.done="), std::string::npos) << r.out;
    }
    // The last two lines are written at the very end, the second by one of the last exit handlers,
    // and only reach the output from stdio's buffer.
    std::smatch last;
    ASSERT_TRUE(std::regex_search(r.out, last, std::regex(R"(\nend=1\nexit\.threads=(.*)\n$)"))) << r.out;
    // A process that ends without unloading the module ends the web engine's drawing threads before
    // the libraries' exit handlers free what they draw with.
    if (end == "return") {
      for (const char* drawing : {"Chrome_InProcGp", "VizCompositorTh", "CompositorTileW"}) {
        EXPECT_EQ(last[1].str().find(drawing), std::string::npos) << last[1];
      }
    }
    if (end != "return") {
      EXPECT_NE(r.out.find("\nmapped=0\n"), std::string::npos) << r.out;
    }
    if (end == "reload") {
      std::smatch m;
      ASSERT_TRUE(std::regex_search(r.out, m, std::regex(R"(\nreload\.id=(.*)\n)"))) << r.out;
      EXPECT_TRUE(std::regex_match(m[1].str(), std::regex(R"(\?\d{6} \d{6}1)"))) << m[1];
    }
    if (sim) {
      EXPECT_GT(sim->RequestCount(), requests) << "the host's requests reached the simulator";
      requests = sim->RequestCount();
    }
    if (u.use == "extract") {
      EXPECT_NE(r.out.find("\nxml.length=2013\nauthdata.length=222\n"), std::string::npos) << r.out;
    }
  }
  if (u.external_signer) {
    EXPECT_EQ(testsupport::ReadFile(sign_log), "SignXML\nSignXML\nSignXML\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Uses, HostExit, ::testing::ValuesIn(kUses),
                         [](const ::testing::TestParamInfo<Use>& info) { return std::string(info.param.name); });

}  // namespace

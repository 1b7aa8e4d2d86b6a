/*
 * Tests the exported interface of Dorvane.dll. One test reads the dynamic symbol table and expects
 * exactly nine defined names, and another scans the binary for the word "autopilot". The rest
 * drive a host through a script of add, status, remove and extract commands and check named fields
 * of each reply in order. Each test gets its own temp folder, with the registry hive files pointed
 * at through the environment.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <set>
#include <sstream>

#include "tests/support/HostSession.h"

using testsupport::RunHost;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

const std::string kTestXml = testsupport::SourcePath("module/resources/TESTXML.xml");

class Abi : public ::testing::Test {
 protected:
  TempDir dir;
  // Both registry roots are files inside this test's own TempDir, so the hives start empty and are
  // never shared between tests.
  std::vector<std::string> env{"TARVZEF_REGISTRY_HKCU=" + (dir / "HKCU.reg"),
                               "TARVZEF_REGISTRY_HKLM=" + (dir / "HKLM.reg")};
};

TEST_F(Abi, ExportsExactlyTheNineFunctions) {
  const auto r = testsupport::RunProcess({"nm", "-D", "--defined-only", testsupport::BinPath("Dorvane.dll")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::set<std::string> names;
  std::istringstream in(r.out);
  std::string addr, type, name;
  while (in >> addr >> type >> name) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{"AddXML", "AddXML2", "ExtractDaneAutoryzujace", "GetStatus", "RemoveXML",
                                          "SetEngineMode", "ShowWizard", "ShowWizardNew", "TestEngineMode"}));
}

// The autopilot is test tooling of the hosts: no code, symbol, text or variable name of it is in
// the shipped module (its debug information included).
TEST_F(Abi, TheModuleHoldsNoAutopilot) {
  std::string bytes = testsupport::ReadFile(testsupport::BinPath("Dorvane.dll"));
  ASSERT_FALSE(bytes.empty());
  // Lowercased first so that the word is caught in any letter case.
  std::transform(bytes.begin(), bytes.end(), bytes.begin(), [](unsigned char c) { return std::tolower(c); });
  EXPECT_EQ(bytes.find("autopilot"), std::string::npos);
}

TEST_F(Abi, AddStatusAndRemove) {
  const std::string other = dir / "other.xml";
  WriteFile(other, "  \r\n<Deklaracja/>");
  const auto r = RunHost(
      "add " + kTestXml + " \"Dane 1\"\n"
      "add " + other + "\n"
      "add2 " + other + " NR-1 300 \"Dane 3\"\n"
      "status NR-1\n"
      "status \"?000101 0000001\"\n"
      "status <null>\n"
      "remove NR-UNKNOWN\n"
      "remove NR-1\n"
      "status NR-1\n"
      "remove <null>\n"
      "engine 2\n",
      env);
  ASSERT_EQ(r.size(), 11u);
  // Group 1 captures what follows the second six-digit run. For "?000101 0000001", \d{6} takes
  // "000000" and the group gets "1".
  const std::regex temp_id(R"(\?\d{6} \d{6}(\d+))");
  std::smatch m;
  // The first two adds are numbered 1 and then 2, in the order they were made.
  const std::string id1 = r[0]["id"], id2 = r[1]["id"];
  ASSERT_TRUE(std::regex_match(id1, m, temp_id)) << id1;
  EXPECT_EQ(m[1], "1");
  ASSERT_TRUE(std::regex_match(id2, m, temp_id)) << id2;
  EXPECT_EQ(m[1], "2");
  EXPECT_EQ(r[0]["result"], "-1");
  // add2 keeps the reference number it was given as the id, instead of making a temporary one.
  EXPECT_EQ(r[2]["id"], "NR-1");

  EXPECT_EQ(r[3]["result"], "-1");
  EXPECT_EQ(r[3]["refid"], "NR-1");
  EXPECT_EQ(r[3]["status"], "300");
  EXPECT_EQ(r[3]["errortext"], "<null>");

  EXPECT_EQ(r[4]["result"], "0");  // a temporary id outside the list
  EXPECT_EQ(r[4]["refid"], "<null>");
  EXPECT_EQ(r[4]["upo"], "<null>");
  EXPECT_EQ(r[5]["result"], "-1");  // nil reads as an empty id: the first declaration without a number
  EXPECT_EQ(r[5]["refid"], "");

  EXPECT_EQ(r[6]["result"], "0");
  EXPECT_EQ(r[7]["result"], "-1");
  EXPECT_EQ(r[8]["result"], "0");
  EXPECT_EQ(r[9]["result"], "-1");
  EXPECT_EQ(r[10]["result"], "65535");
}

TEST_F(Abi, ExtractTwiceAndWithoutABlock) {
  const std::string plain = dir / "plain.xml";
  WriteFile(plain, "<Deklaracja/>");
  const auto r = RunHost("extract " + kTestXml + "\nextract " + kTestXml + "\nextract " + plain + "\n", env);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0]["result"], "-1");
  // Extracting from the same file twice gives the same XML.
  EXPECT_EQ(r[0]["xml"], r[1]["xml"]);
  // The authorization block is taken out of the returned XML and handed back in authdata.
  EXPECT_EQ(r[0]["xml"].find("DaneAutoryzujace"), std::string::npos);
  EXPECT_NE(r[0]["authdata"].find("<podp:Kwota>"), std::string::npos);
  EXPECT_EQ(r[2]["result"], "0");
}

}  // namespace

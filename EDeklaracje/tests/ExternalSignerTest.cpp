// The optional external signing library: loaded only from the module's folder, used for XML when
// it has SignXML, with the built-in signer as the fall-back.
#include <gtest/gtest.h>

#include <filesystem>

#include "EDeklaracje/PodpisElektronicznyUnit.h"
#include "platform/MessageBox.h"
#include "platform/testing/ScriptedUserInterface.h"
#include "tests/support/TestStores.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kBuiltIn = "<ds:Signature ";

class ExternalSignerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { stores_ = new testsupport::TestStores(); }
  static void TearDownTestSuite() {
    delete stores_;
    stores_ = nullptr;
  }
  void SetUp() override {
    ResetExternalSigningLibrary();
    platform::SetModuleFolderForTesting(folder_.path().string());
    signer_ = TPodpisElektroniczny::Create();
    signer_->SetListaMagazynCertyfikatowName("My");
    signer_->SetListaCertyfikatowIndex(0);
  }
  void TearDown() override {
    ResetExternalSigningLibrary();
    platform::SetModuleFolderForTesting(std::nullopt);
  }

  // Puts a built library in place as a new file, so that a loaded one keeps its own.
  void Install(const char* built_name) {
    const fs::path staged = folder_.path() / "staged";
    fs::copy_file(testsupport::BinPath(std::string("testlibs/") + built_name), staged,
                  fs::copy_options::overwrite_existing);
    fs::rename(staged, folder_.path() / kExternalSigningLibrary);
  }
  std::string Sign(const std::string& xml) { return signer_->PodpiszXML(xml); }
  // A signature of the built-in signer, checked by xmlsec1.
  bool BuiltIn(const std::string& signed_doc) {
    const size_t start = signed_doc.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    return signed_doc.compare(start, 14, kBuiltIn) == 0 && stores_->Verifies(signed_doc);
  }

  static testsupport::TestStores* stores_;
  testsupport::TempDir folder_;
  platform::testing::ScopedScriptedUserInterface ui_;
  std::shared_ptr<TCustomPodpisElektroniczny> signer_;
};

testsupport::TestStores* ExternalSignerTest::stores_ = nullptr;

TEST(ModuleFolder, IsTheFolderOfTheModuleHoldingTheCode) {
  platform::SetModuleFolderForTesting(std::nullopt);
  EXPECT_EQ(platform::ModuleFolder(), fs::canonical("/proc/self/exe").parent_path().string());
}

TEST_F(ExternalSignerTest, AbsentLibraryIsSilentAndLookedForAtEveryCall) {
  EXPECT_TRUE(BuiltIn(Sign("<a/>")));
  EXPECT_TRUE(BuiltIn(Sign("<a/>")));
  EXPECT_TRUE(ui_->Boxes().empty());
  // Found at the next call once it is there.
  Install("fake_tarv_sign.so");
  EXPECT_EQ(Sign("<a/>"), "<Podpisane indeks=\"0\"><a/></Podpisane>");
  EXPECT_TRUE(ui_->Boxes().empty());
}

TEST_F(ExternalSignerTest, LibrarySignsXmlButNeverBinaryData) {
  Install("fake_tarv_sign.so");
  testsupport::EnvVar mode("FAKE_TARV_SIGN_MODE", "answer");
  EXPECT_EQ(Sign("<b>x</b>"), "<Podpisane indeks=\"0\"><b>x</b></Podpisane>");
  char buffer[128];
  ASSERT_TRUE(signer_->PodpiszXML("<c/>", buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "<Podpisane indeks=\"0\"><c/></Podpisane>");
  const std::string binary = signer_->PodpiszBase64("dane");
  EXPECT_EQ(binary.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_TRUE(BuiltIn(binary));
}

TEST_F(ExternalSignerTest, FailingOrSilentLibrary) {
  Install("fake_tarv_sign.so");
  {
    testsupport::EnvVar mode("FAKE_TARV_SIGN_MODE", "throw");
    EXPECT_TRUE(BuiltIn(Sign("<a/>")));  // the built-in signer takes over
  }
  testsupport::EnvVar mode("FAKE_TARV_SIGN_MODE", "null");
  EXPECT_EQ(Sign("<a/>"), "");
  char buffer[16] = "x";
  EXPECT_TRUE(signer_->PodpiszXML("<a/>", buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "");
}

TEST_F(ExternalSignerTest, LibraryWithoutTheExportStaysLoadedAndUnused) {
  Install("fake_tarv_sign_noexport.so");
  EXPECT_TRUE(BuiltIn(Sign("<a/>")));
  // The library is held, so a library that now has the export is not loaded again.
  Install("fake_tarv_sign.so");
  EXPECT_TRUE(BuiltIn(Sign("<a/>")));
  EXPECT_TRUE(ui_->Boxes().empty());
}

TEST_F(ExternalSignerTest, BrokenLibraryIsReportedAtEveryCall) {
  testsupport::WriteFile(folder_ / kExternalSigningLibrary, "to nie jest biblioteka");
  EXPECT_TRUE(BuiltIn(Sign("<a/>")));
  EXPECT_TRUE(BuiltIn(signer_->PodpiszBase64("dane")));
  const auto boxes = ui_->Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  const std::string path = (folder_.path() / kExternalSigningLibrary).string();
  for (const auto& box : boxes) {
    EXPECT_EQ(box.caption, "UWAGA!");
    EXPECT_EQ(box.flags, platform::mb::kOk | platform::mb::kIconError);
    EXPECT_EQ(box.text.rfind("Wystąpił błąd nr 8 w otwarciu biblioteki: \"" + path + "\" o treści: \"", 0), 0u)
        << box.text;
    EXPECT_EQ(box.text.back(), '"');
  }
}

}  // namespace

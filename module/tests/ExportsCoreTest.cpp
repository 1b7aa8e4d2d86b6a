/*
 * Tests the module's core entry points: adding, looking up, removing and splitting declarations,
 * the test engine mode, batch signing, and status refresh against a scripted gateway. Each test
 * starts and ends with ResetModuleState, so the module's list, spare declaration and engine mode
 * never carry over between tests. Declarations are added through AddXMLCore and then read back
 * from DeclarationList as raw pointers owned by the list. Tests that sign or query redirect the
 * registry file into a temporary directory.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sstream>

#include "lib/UVeskResourceMan.h"
#include "module/UDorvane.h"
#include "module/UDorvaneText.h"
#include "module/UDorvane_Form.h"
#include "platform/qt/testing/Autopilot.h"
#include "platform/testing/FixedNetworkState.h"
#include "tests/support/TestSupport.h"

namespace {

// A declaration carrying an authorization block of the podp kind with five fields and no PESEL
// field.
const char* kPit =
    "<Deklaracja><KodUrzedu>1471</KodUrzedu>"
    "<podp:DaneAutoryzujace xmlns:podp=\"http://e-deklaracje.mf.gov.pl/Repozytorium/Definicje/Podpis/\">"
    "<podp:NIP>1111111111</podp:NIP><podp:ImiePierwsze>JAN</podp:ImiePierwsze>"
    "<podp:Nazwisko>TESTOWY</podp:Nazwisko><podp:DataUrodzenia>1970-01-01</podp:DataUrodzenia>"
    "<podp:Kwota>12.50</podp:Kwota></podp:DaneAutoryzujace></Deklaracja>";
// A declaration whose authorization block is of the VAP kind, under a different namespace prefix.
const char* kVat =
    "<Deklaracja><podpis:DaneAutoryzujaceVAP xmlns:podpis=\"x\"><podpis:NumerIdentyfikacyjny>1111111111"
    "</podpis:NumerIdentyfikacyjny><podpis:KwotaPodatku>5</podpis:KwotaPodatku></podpis:DaneAutoryzujaceVAP>"
    "</Deklaracja>";
// The layout of the Ministry's own PIT-37: CR LF, tabs, and a line break between the
// authorization block's name and its namespace attribute.
const char* kPit37 =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<Deklaracja xmlns=\"http://crd.gov.pl/wzor/2023/12/13/13065/\"\r\n"
    "\txmlns:etd=\"http://crd.gov.pl/xml/schematy/dziedzinowe/mf/2022/09/13/eD/DefinicjeTypy/\">\r\n"
    "\t<Naglowek>\r\n\t\t<KodFormularza kodSystemowy=\"PIT-37 (29)\" kodPodatku=\"PIT\" rodzajZobowiazania=\"Z\" "
    "wersjaSchemy=\"1-0E\">PIT-37</KodFormularza>\r\n\t\t<KodUrzedu>1471</KodUrzedu>\r\n\t</Naglowek>\r\n"
    "\t<podp:DaneAutoryzujace\r\n"
    "\t\txmlns:podp=\"http://e-deklaracje.mf.gov.pl/Repozytorium/Definicje/Podpis/\">\r\n"
    "\t\t<podp:NIP>1111111111</podp:NIP>\r\n\t\t<podp:ImiePierwsze>JAN</podp:ImiePierwsze>\r\n"
    "\t\t<podp:Nazwisko>TESTOWY</podp:Nazwisko>\r\n\t\t<podp:DataUrodzenia>1970-01-01</podp:DataUrodzenia>\r\n"
    "\t\t<podp:Kwota>12.50</podp:Kwota>\r\n\t</podp:DaneAutoryzujace>\r\n"
    "</Deklaracja>";
// Inserted right after the opening root tag, these marks make a declaration collective.
const char* kCollectiveMarks = "<KodUrzedu>0000</KodUrzedu><Pozycja typ=\"G\">1</Pozycja>";

std::string Collective(std::string xml) {
  // 12 is the length of "<Deklaracja>", so the marks land just inside the root. This works only
  // for inputs whose root opens exactly like that, which excludes kPit37.
  return xml.insert(xml.find("<Deklaracja>") + 12, kCollectiveMarks);
}

class ExportsCore : public ::testing::Test {
 protected:
  void SetUp() override { ResetModuleState(); }
  void TearDown() override { ResetModuleState(); }

  // Returns the list's last item, which is the declaration just appended; the pointer stays valid
  // until it is removed or the module is reset.
  TXMLData* Add(const std::string& xml, const char* ref = nullptr, int32_t status = 0, const char* title = "") {
    const char* id = nullptr;
    EXPECT_TRUE(AddXMLCore(xml.c_str(), ref, status, title, &id));
    return DeclarationList().GetItems(DeclarationList().Count() - 1);
  }
};

// A null and an empty reference number both get a temporary id. The suffix counts the declarations
// already in the list plus one, so the first id ends in 1 and the second in 2. The reference
// number itself stays empty.
TEST_F(ExportsCore, TemporaryIdForm) {
  const char* first = nullptr;
  const char* second = nullptr;
  ASSERT_TRUE(AddXMLCore("<a/>", nullptr, 0, nullptr, &first));
  ASSERT_TRUE(AddXMLCore("<a/>", "", 0, nullptr, &second));
  EXPECT_TRUE(std::regex_match(first, std::regex(R"(\?\d{6} \d{6}1)"))) << first;
  EXPECT_TRUE(std::regex_match(second, std::regex(R"(\?\d{6} \d{6}2)"))) << second;
  EXPECT_EQ(DeclarationList().GetItems(0)->FRefId, "");
}

// The expected fields show that the PIT kinds always list an empty PESEL field and the VAP kind an
// empty PodstawaObliczeniaPodatku. A collective VAT stays stMPO_EDEK, and an empty podp block
// gives stCert_EDEK with no fields.
TEST_F(ExportsCore, SendKindAndAuthorizationFields) {
  using T = TSignatureType;
  struct Case {
    std::string xml;
    T kind;
    std::vector<std::string> fields;
  } cases[] = {
      {"<Deklaracja/>", T::stCert_EDEK, {}},
      {Collective("<Deklaracja></Deklaracja>"), T::stCertZ_UBD, {}},
      {kPit, T::stPIT_EDEK,
       {"podp:PESEL=", "podp:NIP=1111111111", "podp:ImiePierwsze=JAN", "podp:Nazwisko=TESTOWY",
        "podp:DataUrodzenia=1970-01-01", "podp:Kwota=12.50"}},
      {Collective(kPit), T::stPITZ_UBD,
       {"podp:PESEL=", "podp:NIP=1111111111", "podp:ImiePierwsze=JAN", "podp:Nazwisko=TESTOWY",
        "podp:DataUrodzenia=1970-01-01", "podp:Kwota=12.50"}},
      {kVat, T::stMPO_EDEK,
       {"podpis:NumerIdentyfikacyjny=1111111111", "podpis:PodstawaObliczeniaPodatku=", "podpis:KwotaPodatku=5"}},
      {Collective(kVat), T::stMPO_EDEK,
       {"podpis:NumerIdentyfikacyjny=1111111111", "podpis:PodstawaObliczeniaPodatku=", "podpis:KwotaPodatku=5"}},
      {"<Deklaracja><podp:DaneAutoryzujace></podp:DaneAutoryzujace></Deklaracja>", T::stCert_EDEK, {}},
      {kPit37, T::stPIT_EDEK,
       {"podp:PESEL=", "podp:NIP=1111111111", "podp:ImiePierwsze=JAN", "podp:Nazwisko=TESTOWY",
        "podp:DataUrodzenia=1970-01-01", "podp:Kwota=12.50"}},
  };
  for (const auto& c : cases) {
    TXMLData* d = Add(c.xml);
    EXPECT_EQ(d->FSignatureType, c.kind) << c.xml;
    EXPECT_EQ(d->FSigData.Lines(), c.fields) << c.xml;
    // When fields were taken, the block is cut out of FXML while the closing root tag stays.
    if (!c.fields.empty()) {
      EXPECT_EQ(d->FXML.find("DaneAutoryzujace"), std::string::npos) << d->FXML;
      EXPECT_NE(d->FXML.find("</Deklaracja>"), std::string::npos);
    }
  }
}

TEST_F(ExportsCore, AddTrimsAndKeepsBytes) {
  // Spaces, CR LF and tabs on both ends are trimmed, while UTF-8 text and title bytes pass through
  // unchanged.
  TXMLData* d = Add(" \r\n\t<a>zażółć</a>\r\n ", nullptr, 0, "Tytuł");
  EXPECT_EQ(d->FXML, "<a>zażółć</a>");
  EXPECT_EQ(d->FTitle, "Tytuł");
  EXPECT_EQ(d->State(), TXMLDataState::ds_ToSign);
}

TEST_F(ExportsCore, AddWithReferenceNumberAndStatus) {
  const char* out = nullptr;
  // Status 300 maps to ds_DataExpect, as does 102 in the second add.
  ASSERT_TRUE(AddXMLCore("<a/>", "NR1", 300, "t", &out));
  TXMLData* d = DeclarationList().GetItems(0);
  // The returned id points into the declaration's own FRefId storage, not into a copy.
  EXPECT_EQ(out, d->FRefId.c_str());
  EXPECT_EQ(d->FRefIdTemp, "NR1");
  EXPECT_EQ(d->State(), TXMLDataState::ds_DataExpect);
  EXPECT_EQ(DeclarationList().GetXMLDataByRefId("NR1"), d);
  ASSERT_TRUE(AddXMLCore("<a/>", "NR2", 102, "t", nullptr));  // a nil out pointer is left alone
  EXPECT_EQ(DeclarationList().GetItems(1)->State(), TXMLDataState::ds_DataExpect);
}

TEST_F(ExportsCore, GetStatusWithoutRefresh) {
  TXMLData* d = Add("<a/>", "NR1", 200);
  d->FStatusTxt = "Dokument przyjęty";
  d->FUPO = "<UPO/>";
  // The outputs start with stale values so the test shows each one is overwritten.
  const char *ref = "stale", *txt = "stale", *upo = "stale", *err = "stale";
  int32_t status = 7;
  EXPECT_TRUE(GetStatusCore("NR1", &ref, &status, &txt, &upo, false, false, &err));
  // With no refresh, the call hands back the stored fields as pointers into the declaration.
  EXPECT_EQ(ref, d->FRefId.c_str());
  EXPECT_EQ(status, 200);
  EXPECT_STREQ(txt, "Dokument przyjęty");
  EXPECT_STREQ(upo, "<UPO/>");
  EXPECT_EQ(err, nullptr);

  // The error output carries the text of the declaration's FLastError.
  d->FLastError = MakeError(kErrorConnectionWithReason, "Błąd połączenia");
  EXPECT_TRUE(GetStatusCore("NR1", &ref, &status, &txt, &upo, false, false, &err));
  EXPECT_STREQ(err, "Błąd połączenia");

  // A temporary id outside the list: false, nil texts, and the spare declaration stays unused.
  EXPECT_FALSE(GetStatusCore("?261215 1200001", &ref, &status, &txt, &upo, false, false, &err));
  EXPECT_EQ(ref, nullptr);
  EXPECT_EQ(txt, nullptr);
  EXPECT_EQ(upo, nullptr);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(SpareXMLData(), nullptr);
  EXPECT_FALSE(GetStatusCore("?x", &ref, &status, &txt, &upo, false, true, &err));
  EXPECT_EQ(SpareXMLData(), nullptr);

  // Nil out pointers are left alone.
  EXPECT_TRUE(GetStatusCore("NR1", nullptr, nullptr, nullptr, nullptr, false, false, nullptr));
}

TEST_F(ExportsCore, RefreshOfANumberOutsideTheListUsesTheSpareDeclaration) {
  const char *ref = "stale", *err = "stale";
  int32_t status = 1;
  // A reference number outside the list, with both flags set, returns false but leaves a spare
  // declaration. The spare carries that number and the default kind, and ref and err come back
  // null.
  EXPECT_FALSE(GetStatusCore("ABC", &ref, &status, nullptr, nullptr, true, true, &err));
  ASSERT_NE(SpareXMLData(), nullptr);
  EXPECT_EQ(SpareXMLData()->FRefId, "ABC");
  EXPECT_EQ(SpareXMLData()->FSignatureType, TSignatureType::stCert_EDEK);
  EXPECT_EQ(ref, nullptr);
  EXPECT_EQ(err, nullptr);
}

TEST_F(ExportsCore, RemoveXML) {
  Add("<a/>", "NR1");
  Add("<a/>", "NR2");
  // An unknown number returns false; a nil id removes everything and succeeds, even on an empty
  // list.
  EXPECT_FALSE(RemoveXMLCore("NR3"));
  EXPECT_TRUE(RemoveXMLCore("NR1"));
  EXPECT_EQ(DeclarationList().Count(), 1);
  EXPECT_TRUE(RemoveXMLCore(nullptr));
  EXPECT_EQ(DeclarationList().Count(), 0);
  EXPECT_TRUE(RemoveXMLCore(nullptr));
}

TEST_F(ExportsCore, ExtractDaneAutoryzujace) {
  const char *xml = nullptr, *auth = nullptr;
  // For kPit, xml is the declaration without the block, and auth is the block's inner content,
  // starting at its first child.
  ASSERT_TRUE(ExtractDaneAutoryzujaceCore(kPit, &xml, &auth));
  EXPECT_EQ(std::string(xml), "<Deklaracja><KodUrzedu>1471</KodUrzedu></Deklaracja>");
  EXPECT_EQ(std::string(auth).rfind("<podp:NIP>1111111111</podp:NIP>", 0), 0u);

  // With kPit37 the whitespace around the block stays in xml, and auth keeps the block's leading
  // CR LF and tabs.
  ASSERT_TRUE(ExtractDaneAutoryzujaceCore(kPit37, &xml, &auth));
  EXPECT_EQ(std::string(xml).find("DaneAutoryzujace"), std::string::npos);
  EXPECT_NE(std::string(xml).find("</Naglowek>\r\n\t\r\n</Deklaracja>"), std::string::npos);
  EXPECT_EQ(std::string(auth).rfind("\r\n\t\t<podp:NIP>1111111111</podp:NIP>", 0), 0u);

  const char *xml2 = "kept", *auth2 = "kept";
  // A declaration without a block returns false and leaves both outputs untouched.
  EXPECT_FALSE(ExtractDaneAutoryzujaceCore("<a/>", &xml2, &auth2));
  EXPECT_STREQ(xml2, "kept");
  EXPECT_STREQ(auth2, "kept");
  // The first call's texts ended when the second began.
  EXPECT_STREQ(xml, "");
  EXPECT_STREQ(auth, "");
}

TEST_F(ExportsCore, BuiltInTestDeclarationHasItsShape) {
  std::ostringstream out;
  ASSERT_TRUE(vesklib::ResourceToStream("TESTXML", &out));
  const std::string xml = out.str();
  // Pins the built-in resource's exact size and its CR LF ending, so any edit to the resource
  // shows up here.
  EXPECT_EQ(xml.size(), 2356u);
  EXPECT_EQ(xml.substr(0, 5), "<?xml");
  EXPECT_EQ(xml.substr(xml.size() - 2), "\r\n");
  EXPECT_NE(xml.find("kodSystemowy=\"VAT-7 (14)\""), std::string::npos);
  EXPECT_NE(xml.find("wersjaSchemy=\"1-0E\""), std::string::npos);
  EXPECT_NE(xml.find("<WariantFormularza>14<"), std::string::npos);
  EXPECT_NE(xml.find("kodSystemowy=\"ORD-ZU (2)\" wersjaSchemy=\"2-0E\""), std::string::npos);
  EXPECT_FALSE(IsCollectiveDocument(xml));
  const std::string auth = ElementText("podp:DaneAutoryzujace", xml);
  for (const char* f : {"podp:NIP", "podp:ImiePierwsze", "podp:Nazwisko", "podp:DataUrodzenia", "podp:Kwota"}) {
    EXPECT_FALSE(ElementText(f, auth).empty()) << f;
  }
  EXPECT_EQ(auth.find("PESEL"), std::string::npos);
  // The block is the root's last element.
  const size_t block_end = xml.find("</podp:DaneAutoryzujace>") + 24;
  EXPECT_EQ(xml.substr(block_end), "\r\n</Deklaracja>\r\n");
}

// Engine mode 2 drops the host's declarations and loads five built-in ones of the PIT kind. Their
// temporary ids end in 1 to 5 because the list held 0 to 4 declarations at each add.
TEST_F(ExportsCore, TestEngineModeReplacesTheHostsDeclarations) {
  Add("<host/>", "NR-HOST");
  // The wizard opens on its first page and is closed there, which gives false. Its preview of the
  // built-in declaration finds the machine offline and asks no form server. The module plays no
  // script of the environment: only the armed one, which waits a second first, closes the wizard.
  testsupport::EnvVar environment("DORVANE_AUTOPILOT", "wait ts_XML; close");
  platform::testing::ScopedNetworkState offline(false);
  {
    ::testing::internal::CaptureStdout();
    const auto start = std::chrono::steady_clock::now();
    {
      // The autopilot reports at its end, which may come after the wizard's.
      const platform::qt::testing::ArmedAutopilot pilot("pause 1000; wait ts_XML; close");
      EXPECT_FALSE(TestEngineModeCore(2, false, 0));
    }
    // The elapsed second shows the armed script, with its pause, closed the wizard rather than the
    // environment's script.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "autopilot.done=3\n");
  }
  EXPECT_EQ(EngineMode(), 2);
  ASSERT_EQ(DeclarationList().Count(), 5);
  EXPECT_EQ(DeclarationList().GetXMLDataByRefId("NR-HOST"), nullptr);
  for (int i = 0; i < 5; ++i) {
    TXMLData* d = DeclarationList().GetItems(i);
    EXPECT_EQ(d->FTitle, "Dane testowe " + std::to_string(i + 1));
    EXPECT_EQ(d->FSignatureType, TSignatureType::stPIT_EDEK);
    EXPECT_EQ(d->FRefIdTemp.back(), static_cast<char>('1' + i));
  }
  {
    const platform::qt::testing::ArmedAutopilot pilot("wait ts_XML; close");
    // Mode 3 with the flag set gives the certificate kind, and the authorization block is cut out
    // of the built-in declaration.
    EXPECT_FALSE(TestEngineModeCore(3, true, 0));
  }
  ASSERT_EQ(DeclarationList().Count(), 5);
  TXMLData* d = DeclarationList().GetItems(0);
  EXPECT_EQ(d->FSignatureType, TSignatureType::stCert_EDEK);
  EXPECT_EQ(d->FXML.find("DaneAutoryzujace"), std::string::npos);
  EXPECT_NE(d->FXML.find("</Zalaczniki>\r\n  </Deklaracja>"), std::string::npos);
}

TEST_F(ExportsCore, TheEngineModeIsModuleStateAndIsResetWithIt) {
  EXPECT_EQ(EngineMode(), kInitialEngineMode);
  // SetEngineModeCore accepts 7, and ResetModuleState brings the mode back to kInitialEngineMode.
  EXPECT_TRUE(SetEngineModeCore(7));
  EXPECT_EQ(EngineMode(), 7);
  ResetModuleState();
  EXPECT_EQ(EngineMode(), kInitialEngineMode);
}

// None of these kinds needs a certificate, so SignAll runs without a picker. Each block is put
// back at the end of the root, just before its closing tag. The collective declaration's signed
// data instead starts with an XML declaration and a PodpisDaneAutoryzujace element.
TEST_F(ExportsCore, SignAllPreparesAuthorizationDataKinds) {
  testsupport::TempDir dir;
  testsupport::EnvVar hkcu("TARVZEF_REGISTRY_HKCU", dir / "HKCU.reg");
  TXMLData* pit = Add(kPit);
  TXMLData* vat = Add(kVat);
  TXMLData* wrapped = Add(Collective(kPit));
  TXMLData* pit37 = Add(kPit37);
  ASSERT_TRUE(DeclarationList().SignAll());
  EXPECT_NE(pit37->FSignedData.find("<podp:Kwota>12.50</podp:Kwota></podp:DaneAutoryzujace></Deklaracja>"),
            std::string::npos);
  EXPECT_NE(pit->FSignedData.find("<podp:Kwota>12.50</podp:Kwota></podp:DaneAutoryzujace></Deklaracja>"),
            std::string::npos);
  EXPECT_NE(vat->FSignedData.find("</podpis:DaneAutoryzujaceVAP></Deklaracja>"), std::string::npos);
  EXPECT_EQ(wrapped->FSignedData.find("<?xml version=\"1.0\" encoding=\"UTF-8\"?><PodpisDaneAutoryzujace"), 0u);
  for (TXMLData* d : {pit, vat, wrapped, pit37}) {
    EXPECT_EQ(d->State(), TXMLDataState::ds_Signed);
    EXPECT_EQ(d->FLastError, nullptr);
  }
}

TEST_F(ExportsCore, AStepWithNoPlaceForItsBlockLeavesTheDeclarationUnsigned) {
  testsupport::TempDir dir;
  testsupport::EnvVar hkcu("TARVZEF_REGISTRY_HKCU", dir / "HKCU.reg");
  TXMLData* good = Add(kPit);
  // The kind is read from the podp block, but the root is not Deklaracja, so the signing step
  // finds no place for the block.
  TXMLData* bad = Add("<Zeznanie><podp:DaneAutoryzujace><podp:NIP>1</podp:NIP></podp:DaneAutoryzujace></Zeznanie>");
  TXMLData* after = Add(kVat);
  ASSERT_EQ(bad->FSignatureType, TSignatureType::stPIT_EDEK);
  EXPECT_FALSE(DeclarationList().SignAll());
  EXPECT_EQ(good->State(), TXMLDataState::ds_Signed);
  EXPECT_EQ(bad->State(), TXMLDataState::ds_ToSign);
  EXPECT_EQ(bad->FSignedData, "");
  EXPECT_EQ(after->State(), TXMLDataState::ds_ToSign);  // the run stops at the first failure
  ASSERT_NE(DeclarationList().LastError(), nullptr);
  // The list's error is the same object as the failing declaration's error.
  EXPECT_EQ(DeclarationList().LastError(), bad->FLastError);
  EXPECT_NE(DeclarationList().LastError()->GetText().find("Deklaracja"), std::string::npos);
}

}  // namespace

namespace {

// Records each requested URL and hands out the scripted answers in order, then a default answer
// once they run out. The poster captures this, so the gateway must outlive it.
struct ScriptedGateway {
  std::vector<std::string> urls;
  std::vector<TSoapAnswer> answers;
  TSoapPoster Poster() {
    return [this](const std::string& url, const std::string&, const std::string&) {
      urls.push_back(url);
      TSoapAnswer a = answers.empty() ? TSoapAnswer{} : answers.front();
      if (!answers.empty()) answers.erase(answers.begin());
      return a;
    };
  }
};

// A successful HTTP 200 answer whose body holds the status and its description under the given tag
// prefix.
TSoapAnswer Upo(int status, const std::string& opis, const std::string& prefix = "ns:") {
  return {true, "<" + prefix + "status>" + std::to_string(status) + "</" + prefix + "status><" + prefix +
                    "statusopis>" + opis + "</" + prefix + "statusopis>",
          200, ""};
}

// Redirects the registry to a temporary file and fixes a UTF-8 locale for the status text
// conversion.
class Refresh : public ExportsCore {
 protected:
  testsupport::TempDir dir;
  testsupport::EnvVar hkcu{"TARVZEF_REGISTRY_HKCU", dir / "HKCU.reg"};
  testsupport::EnvVar locale{"LC_ALL", "C.UTF-8"};
  ScriptedGateway gw;
};

TEST_F(Refresh, Status300AsksTheOtherServiceOnce) {
  TXMLData* d = Add("<Deklaracja/>", "NR1");
  gw.answers = {Upo(300, "Brak dokumentu"), Upo(200, "Przyjęty", "")};
  // A first answer of 300 makes the refresh ask a second service once. The declaration takes the
  // second answer, whose tags carry no prefix, and the first request goes to the test gateway.
  EXPECT_TRUE(RefreshStatusFromGateway(*d, true, gw.Poster()));
  ASSERT_EQ(gw.urls.size(), 2u);
  EXPECT_EQ(gw.urls[0], "https://test-bramka.edeklaracje.gov.pl/uslugi/dokumenty");
  EXPECT_EQ(d->FStatus, 200);
  EXPECT_EQ(d->FStatusTxt, "Przyjęty");
  EXPECT_EQ(d->FUPO, Upo(200, "Przyjęty", "").body);
}

TEST_F(Refresh, AFailedSecondQueryKeepsTheFirstAnswer) {
  TXMLData* d = Add("<Deklaracja/>", "NR1");
  gw.answers = {Upo(300, "Brak dokumentu"), TSoapAnswer{false, "", 0, "timeout"}};
  // When the second query fails, the refresh returns false and the declaration keeps the first
  // answer in full.
  EXPECT_FALSE(RefreshStatusFromGateway(*d, false, gw.Poster()));
  EXPECT_EQ(d->FStatus, 300);
  EXPECT_EQ(d->FStatusTxt, "Brak dokumentu");
  EXPECT_EQ(d->FUPO, Upo(300, "Brak dokumentu").body);
}

TEST_F(Refresh, AFailedQueryChangesNothing) {
  TXMLData* d = Add("<Deklaracja/>", "NR1", 301);
  d->FUPO = "old";
  // An answer with HTTP code 502 fails the query even though it is marked ok, and the
  // declaration's status and UPO stay as they were.
  gw.answers = {TSoapAnswer{true, "<html>502</html>", 502, ""}};
  EXPECT_FALSE(RefreshStatusFromGateway(*d, false, gw.Poster()));
  EXPECT_EQ(d->FStatus, 301);
  EXPECT_EQ(d->FUPO, "old");
}

}  // namespace

#include <gtest/gtest.h>

#include "EDeklaracje/TSendDataEDeklaracje.h"
#include "EDeklaracje/TSignDataEDeklaracje.h"
#include "EDeklaracje/UElementText.h"
#include "EDeklaracje/tests/SigningCertificates.h"
#include "module/UDorvane.h"
#include "tests/support/GatewayFixture.h"

namespace {

const std::string kAuth =
    "<podp:DaneAutoryzujace xmlns:podp=\"http://e-deklaracje.mf.gov.pl/Repozytorium/Definicje/Podpis/\">"
    "<podp:NIP>1111111111</podp:NIP><podp:ImiePierwsze>JAN</podp:ImiePierwsze><podp:Nazwisko>TESTOWY</podp:Nazwisko>"
    "<podp:DataUrodzenia>1970-01-01</podp:DataUrodzenia><podp:Kwota>12.5</podp:Kwota></podp:DaneAutoryzujace>";
const std::string kVat =
    "<podpis:DaneAutoryzujaceVAP><podpis:NumerIdentyfikacyjny>1111111111</podpis:NumerIdentyfikacyjny>"
    "<podpis:PodstawaObliczeniaPodatku>1000.4</podpis:PodstawaObliczeniaPodatku>"
    "<podpis:KwotaPodatku>230</podpis:KwotaPodatku></podpis:DaneAutoryzujaceVAP>";
const std::string kCollectiveMarks = "<KodUrzedu>0000</KodUrzedu><Pozycja typ=\"G\">1</Pozycja>";

std::string WithBeforeEnd(std::string xml, const std::string& insert) {
  return xml.insert(xml.rfind("</Deklaracja>"), insert);
}

class GatewayEndToEnd : public ::testing::Test {
 protected:
  testsupport::GatewayFixture gw;
  TCertificatePicker previous;
  std::string real = testsupport::ReadFile(testsupport::TestDataPath("declarations/pcc3-6_case.xml"));

  void SetUp() override {
    ResetModuleState();
    previous = SetCertificatePicker([](TSignDataEDeklaracje& signer) {
      return testcerts::ChooseCertificate(signer, "Jan Kowalski");
    });
  }
  void TearDown() override {
    SetCertificatePicker(previous);
    ResetModuleState();
  }

  TXMLData* Add(const std::string& xml, const char* ref = nullptr, int32_t status = 0) {
    AddXMLCore(xml.c_str(), ref, status, "", nullptr);
    return DeclarationList().GetItems(DeclarationList().Count() - 1);
  }
};

TEST_F(GatewayEndToEnd, EveryKindIsSentAndFollowedToItsUpo) {
  using T = TSignatureType;
  const std::string collective = WithBeforeEnd(real, kCollectiveMarks);
  struct Case {
    std::string xml;
    T kind;
  } cases[] = {
      {real, T::stCert_EDEK},
      {WithBeforeEnd(real, kAuth), T::stPIT_EDEK},
      {WithBeforeEnd(real, kVat), T::stMPO_EDEK},
      {collective, T::stCertZ_UBD},
      {WithBeforeEnd(collective, kAuth), T::stPITZ_UBD},
  };
  for (const auto& c : cases) Add(c.xml);
  ASSERT_TRUE(DeclarationList().SignAll()) << DeclarationList().LastError()->GetText();
  for (int i = 0; i < DeclarationList().Count(); ++i) {
    TXMLData* d = DeclarationList().GetItems(i);
    SCOPED_TRACE(SignatureTypeName(d->FSignatureType));
    ASSERT_EQ(d->FSignatureType, cases[i].kind);
    TSendDataEDeklaracje client;
    client.GatewayTest = (i % 2) == 0;
    client.SignatureType = d->FSignatureType;
    const bool sent = NeedsCertificate(d->FSignatureType) ? client.SendDataWithCert(d->FSignedData)
                                                          : client.SendDataWithoutCert(d->FSignedData);
    IErrorPtr error = client.LastError();
    ASSERT_TRUE(sent) << (error ? error->GetText() : "") << " status " << client.Status() << " "
                      << client.StatusOpis();
    EXPECT_EQ(client.Status(), 301);
    ASSERT_EQ(client.NrRef().size(), 32u);
    int polls = 0;
    while (client.Status() != 200 && polls++ < 5) ASSERT_TRUE(client.RefreshStatusAndUPO());
    EXPECT_EQ(client.Status(), 200);
    EXPECT_NE(client.OutputData().find(client.NrRef()), std::string::npos);
  }
  EXPECT_EQ(gw.sim->Documents().size(), 5u);
}

TEST_F(GatewayEndToEnd, AHostNumberIsRefreshedFromTheOtherServiceOn300) {
  const std::string number = "5c30082903fea02a000000b01897de89";
  gw.sim->AddRules("reference " + number + " service=document status=200\n");
  Add("<Deklaracja/>", number.c_str(), 0);
  const char *ref = nullptr, *txt = nullptr, *upo = nullptr, *err = nullptr;
  int32_t status = 0;
  ASSERT_TRUE(GetStatusCore(number.c_str(), &ref, &status, &txt, &upo, true, true, &err));
  EXPECT_EQ(status, 200);
  EXPECT_STREQ(ref, number.c_str());
  EXPECT_NE(std::string(upo).find(number), std::string::npos);
  const auto log = gw.sim->RequestLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].operation, "requestUPO");
  EXPECT_EQ(log[0].status, 300);
  EXPECT_EQ(log[1].operation, "PobierzUpoPytanie");
  // A number outside the list goes through the spare declaration the same way.
  ResetModuleState();
  ASSERT_TRUE(GetStatusCore(number.c_str(), &ref, &status, &txt, &upo, true, true, &err));
  EXPECT_EQ(status, 200);
}

TEST_F(GatewayEndToEnd, InjectedFaultsGiveTheirErrorsAndLoseNothing) {
  const std::string number = "0123456789abcdef0123456789abcdef";
  gw.sim->AddRules("reference " + number + " status=301\n");
  TXMLData* d = Add("<Deklaracja/>", number.c_str());
  ASSERT_TRUE(RefreshStatusFromGateway(*d, true));
  const std::string upo = d->FUPO;
  ASSERT_EQ(d->FStatus, 301);
  struct Case {
    const char* fault;
    int id;
    const char* text_part;
  } cases[] = {
      {"drop", 2, "Wystąpił problem połączeniem: \""},
      {"empty", 3, "Wystąpił problem z połączeniem."},
      {"http500", 2, "(HTTP 500)"},
      {"html", 2, "(HTTP 502)"},
      {"malformed=missing", 2, "(HTTP 200)"},
      {"malformed=nan", 2, "\"nieznany\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    gw.sim->AddRules(std::string("fault ") + c.fault + " times=1\n");
    TSendDataEDeklaracje client;
    client.GatewayTest = true;
    client.SetNrRef(number);
    EXPECT_FALSE(client.RefreshStatusAndUPO());
    IErrorPtr e = client.LastError();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->GetId(), c.id);
    EXPECT_NE(e->GetText().find(c.text_part), std::string::npos) << e->GetText();
    // What the declaration holds survives a failed refresh.
    gw.sim->AddRules(std::string("fault ") + c.fault + " times=1\n");
    EXPECT_FALSE(RefreshStatusFromGateway(*d, true));
    EXPECT_EQ(d->FStatus, 301);
    EXPECT_EQ(d->FUPO, upo);
  }
}

}  // namespace

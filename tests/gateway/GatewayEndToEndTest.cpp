/*
 * Tests that declarations of each signature kind are signed, sent and polled through to an
 * accepted status with a receipt, against a gateway simulator held by the fixture. Each test adds
 * declarations to the module's declaration list and drives them either through
 * `TSendDataEDeklaracje` directly or through `GetStatusCore` and `RefreshStatusFromGateway`.
 * Module state is reset before and after every test so the list starts empty. Faults and answers
 * are scripted with `AddRules`, and time limits and the test host are set through current-user
 * registry values.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "EDeklaracje/TSendDataEDeklaracje.h"
#include "EDeklaracje/TSignDataEDeklaracje.h"
#include "EDeklaracje/UElementText.h"
#include "module/UDorvane.h"
#include "tests/support/GatewayFixture.h"
#include "tests/support/LocalServers.h"
#include "tests/support/TestStores.h"

namespace {

// Appended to a declaration, this block is what makes `SignAll` choose `stPIT_EDEK`, or
// `stPITZ_UBD` when combined with the collective marks.
const std::string kAuth =
    "<podp:DaneAutoryzujace xmlns:podp=\"http://e-deklaracje.mf.gov.pl/Repozytorium/Definicje/Podpis/\">"
    "<podp:NIP>1111111111</podp:NIP><podp:ImiePierwsze>JAN</podp:ImiePierwsze><podp:Nazwisko>TESTOWY</podp:Nazwisko>"
    "<podp:DataUrodzenia>1970-01-01</podp:DataUrodzenia><podp:Kwota>12.5</podp:Kwota></podp:DaneAutoryzujace>";
const std::string kVat =
    "<podpis:DaneAutoryzujaceVAP><podpis:NumerIdentyfikacyjny>1111111111</podpis:NumerIdentyfikacyjny>"
    "<podpis:PodstawaObliczeniaPodatku>1000.4</podpis:PodstawaObliczeniaPodatku>"
    "<podpis:KwotaPodatku>230</podpis:KwotaPodatku></podpis:DaneAutoryzujaceVAP>";
// With these marks the certificate kinds become `stCertZ_UBD` and `stPITZ_UBD`, as the case table
// expects.
const std::string kCollectiveMarks = "<KodUrzedu>0000</KodUrzedu><Pozycja typ=\"G\">1</Pozycja>";

// Inserts just before the last closing `</Deklaracja>` tag. If the tag is missing, `rfind` yields
// npos and `std::string::insert` throws `std::out_of_range`.
std::string WithBeforeEnd(std::string xml, const std::string& insert) {
  return xml.insert(xml.rfind("</Deklaracja>"), insert);
}

class GatewayEndToEnd : public ::testing::Test {
 protected:
  testsupport::GatewayFixture gw;
  // Every certificate choice made while signing picks the test certificate by its subject name, so
  // `SignAll` runs without a dialog.
  const platform::ServiceRestorer<TCertificatePicker> picker{
      CertificatePickerService(),
      [](TSignDataEDeklaracje& signer) { return testsupport::ChooseCertificate(signer, "Jan Kowalski"); }};
  std::string real = testsupport::ReadFile(testsupport::TestDataPath("declarations/pcc3-6_case.xml"));

  // Resetting on both sides keeps declarations added in one test out of the next test's list and
  // out of its index-based lookups.
  void SetUp() override { ResetModuleState(); }
  void TearDown() override { ResetModuleState(); }

  // Returns the newest item, on the reading that `AddXMLCore` appends to the end of
  // `DeclarationList`; `Count() - 1` is its index.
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
  // Signing decides each declaration's `FSignatureType` from its content; the assert below checks
  // that against the case table.
  ASSERT_TRUE(DeclarationList().SignAll()) << DeclarationList().LastError()->GetText();
  // Index `i` lines up with `cases[i]` because `Add` appended the declarations in table order.
  for (int i = 0; i < DeclarationList().Count(); ++i) {
    TXMLData* d = DeclarationList().GetItems(i);
    SCOPED_TRACE(SignatureTypeName(d->FSignatureType));
    ASSERT_EQ(d->FSignatureType, cases[i].kind);
    TSendDataEDeklaracje client;
    // Alternating `GatewayTest` sends the even cases (three of five) with it on and the odd cases
    // with it off.
    client.GatewayTest = (i % 2) == 0;
    client.SignatureType = d->FSignatureType;
    // Certificate kinds go through `SendDataWithCert`; the authorization-data kinds go without a
    // certificate.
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
    // The output is expected to carry the reference number, tying the receipt to this send.
    EXPECT_NE(client.OutputData().find(client.NrRef()), std::string::npos);
  }
  // One stored document per case shows that none was sent twice.
  EXPECT_EQ(gw.sim->Documents().size(), 5u);
}

TEST_F(GatewayEndToEnd, AHostNumberIsRefreshedFromTheOtherServiceOn300) {
  const std::string number = "5c30082903fea02a000000b01897de89";
  // The rule answers only on the document service. The log below shows the first `requestUPO`
  // returning 300 and then a second query to the other service.
  gw.sim->AddRules("reference " + number + " service=document status=200\n");
  Add("<Deklaracja/>", number.c_str(), 0);
  const char *ref = nullptr, *txt = nullptr, *upo = nullptr, *err = nullptr;
  int32_t status = 0;
  // The number is both looked up and refreshed; a success means the second service's answer was
  // taken.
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
  // This first refresh records the 301 status and its receipt as the baseline that each failed
  // refresh must leave untouched.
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
    // Each fault has `times=1`, so it is added again before the second request below, which would
    // otherwise succeed.
    gw.sim->AddRules(std::string("fault ") + c.fault + " times=1\n");
    TSendDataEDeklaracje client;
    client.GatewayTest = true;
    client.SetNrRef(number);
    EXPECT_FALSE(client.RefreshStatusAndUPO());
    IErrorPtr e = client.LastError();
    ASSERT_NE(e, nullptr);
    // Ids and text fragments differ by fault: an empty answer gives id 3, and every other fault
    // gives id 2 with the HTTP code or reason in its text.
    EXPECT_EQ(e->GetId(), c.id);
    EXPECT_NE(e->GetText().find(c.text_part), std::string::npos) << e->GetText();
    // What the declaration holds survives a failed refresh.
    gw.sim->AddRules(std::string("fault ") + c.fault + " times=1\n");
    EXPECT_FALSE(RefreshStatusFromGateway(*d, true));
    EXPECT_EQ(d->FStatus, 301);
    EXPECT_EQ(d->FUPO, upo);
  }
}

TEST_F(GatewayEndToEnd, SlowSilentAndOversizedAnswersFailWithinTheirLimits) {
  using namespace std::chrono_literals;
  const std::string number = "00112233445566778899aabbccddeeff";
  gw.sim->AddRules("reference " + number + " status=200\n");
  testsupport::SilentServer silent;
  platform::Registry hkcu(platform::RegistryRoot::CurrentUser);
  const std::string key = "Software\\Tarvzef\\Dorvane";
  const std::string simulator_host = hkcu.ReadString(key, "GatewayTestHost");
  const std::string signed_data = WithBeforeEnd(real, kAuth);

  enum class Request { Send, Query, RefreshingGetStatus };
  struct Case {
    const char* name;
    const char* fault;  // none: the gateway host is the silent server
    Request request;
    std::chrono::milliseconds at_least, below;
    const char* error;  // a part of the error's text
  };
  // Every request, a status query as much as a send, runs to its answer or its limit.
  const Case cases[] = {
      {"a trickling send", "fault trickle op=sendUnsignDocument", Request::Send, 1800ms, 6s, "Operation timed out"},
      {"a trickling status query", "fault trickle op=requestUPO", Request::Query, 1800ms, 6s, "Operation timed out"},
      {"a trickling refreshing GetStatus", "fault trickle op=requestUPO", Request::RefreshingGetStatus, 1800ms, 6s,
       nullptr},
      {"a silent peer, send", nullptr, Request::Send, 1800ms, 6s, "timed out"},
      {"a silent peer, status query", nullptr, Request::Query, 1800ms, 6s, "timed out"},
      {"a silent peer, refreshing GetStatus", nullptr, Request::RefreshingGetStatus, 1800ms, 6s, nullptr},
      // Under the default limit, however slowly the 32 MiB pass.
      {"an oversized answer", "fault oversize op=requestUPO", Request::Query, 0ms, 60s,
       "The answer is larger than 33554432 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the oversized case has a bound above 6 s. It runs under the default limit with the
    // setting deleted; every other case gets a 2 s limit, hence the 1800 ms lower bound.
    if (c.below > 6s) {
      hkcu.DeleteValue(key, "RequestTimeout");
    } else {
      hkcu.WriteString(key, "RequestTimeout", "2");
    }
    // Cases without a fault point the test host at the silent server, which accepts connections
    // but never answers.
    hkcu.WriteString(key, "GatewayTestHost",
                     c.fault != nullptr ? simulator_host : "127.0.0.1:" + std::to_string(silent.port()));
    // A one-shot fault, consumed by this case's single request.
    if (c.fault != nullptr) gw.sim->AddRules(std::string(c.fault) + " times=1\n");
    const auto start = std::chrono::steady_clock::now();
    if (c.request == Request::RefreshingGetStatus) {
      ResetModuleState();
      TXMLData* d = Add("<Deklaracja/>", number.c_str(), 301);
      const char *ref = nullptr, *txt = nullptr, *upo = nullptr, *err = nullptr;
      int32_t status = -1;
      // A failing refreshing query reports status 0 while the declaration keeps its stored 301.
      EXPECT_FALSE(GetStatusCore(number.c_str(), &ref, &status, &txt, &upo, true, true, &err));
      EXPECT_EQ(status, 0);
      EXPECT_EQ(d->FStatus, 301);
    } else {
      TSendDataEDeklaracje client;
      client.GatewayTest = true;
      client.SignatureType = TSignatureType::stPIT_EDEK;
      client.SetNrRef(number);
      const bool ok = c.request == Request::Send ? client.SendDataWithoutCert(signed_data) : client.RefreshStatusAndUPO();
      EXPECT_FALSE(ok);
      const IErrorPtr e = client.LastError();
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->GetId(), 2);
      // `rfind(prefix, 0) == 0` is a starts-with check on the connection-error text.
      EXPECT_EQ(e->GetText().rfind("Wystąpił problem połączeniem: \"", 0), 0u) << e->GetText();
      EXPECT_NE(e->GetText().find(c.error), std::string::npos) << e->GetText();
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, c.at_least);
    EXPECT_LT(took, c.below);
  }
  // The limit is the setting's: with none, a request runs on past those seconds to its answer.
  hkcu.WriteString(key, "GatewayTestHost", simulator_host);
  hkcu.DeleteValue(key, "RequestTimeout");
  gw.sim->AddRules("fault delay=3000 op=requestUPO times=1\n");
  TSendDataEDeklaracje client;
  client.GatewayTest = true;
  client.SetNrRef(number);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(client.RefreshStatusAndUPO());
  // 2900 ms, just under the 3000 ms delay, shows the request was not cut off.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2900ms);
  EXPECT_EQ(client.Status(), 200);
}

}  // namespace

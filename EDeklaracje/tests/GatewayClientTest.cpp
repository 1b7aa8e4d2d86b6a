#include <gtest/gtest.h>

#include "EDeklaracje/TSendDataEDeklaracje.h"
#include "tests/support/TestSupport.h"

using testsupport::EnvVar;
using testsupport::TempDir;
using namespace std::string_literals;

namespace {

struct Request {
  std::string url, body, action;
};

// A transport that records each request and answers from a list.
struct FakeTransport {
  std::vector<Request> requests;
  std::vector<TSoapAnswer> answers;

  TSoapPoster Poster() {
    return [this](const std::string& url, const std::string& body, const std::string& action) {
      requests.push_back({url, body, action});
      if (answers.empty()) return TSoapAnswer{};
      TSoapAnswer a = answers.front();
      answers.erase(answers.begin());
      return a;
    };
  }
};

TSoapAnswer Answer(std::string body, int http = 200) { return {true, std::move(body), http, ""}; }

const char* kGatewayOk =
    "<SOAP-ENV:Envelope><SOAP-ENV:Body><ns:sendDocumentResponse><ns:refid>abc123</ns:refid>"
    "<ns:status>301</ns:status><ns:statusOpis>Dokument w trakcie przetwarzania</ns:statusOpis>"
    "</ns:sendDocumentResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";

class GatewayClient : public ::testing::Test {
 protected:
  TempDir dir;
  EnvVar hkcu{"TARVZEF_REGISTRY_HKCU", dir / "HKCU.reg"};
  FakeTransport net;
};

const std::string kGatewayHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
    "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:ns1=\"urn:";
const std::string kGatewayMid =
    "\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
    "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><SOAP-ENV:Body><ns1:";

std::string GatewayBody(const std::string& op, const std::string& param) {
  return kGatewayHead + op + kGatewayMid + op + "><param0 xsi:type=\"xsd:string\">" + param + "</param0></ns1:" + op +
         "></SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n";
}

std::string DocumentBody(const std::string& req, const std::string& el, const std::string& content) {
  return "<?xml version=\"1.0\"?><soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\" "
         "xmlns:ns=\"http://www.mf.gov.pl/schematy/DI/UslugiUBD/2013/11/05\"><soap:Header/><soap:Body><ns:" +
         req + "><ns:" + el + ">" + content + "</ns:" + el + "></ns:" + req + "></soap:Body></soap:Envelope>\r\n";
}

TEST_F(GatewayClient, EnvelopesAndRoutes) {
  using T = TSignatureType;
  enum M { Cert, NoCert, Status };
  struct Case {
    T kind;
    M method;
    bool test;
    std::string url, action, body;
  } cases[] = {
      {T::stCert_EDEK, Cert, false, "https://bramka.e-deklaracje.mf.gov.pl/uslugi/dokumenty", "sendDocument",
       GatewayBody("sendDocument", "YWJj")},
      {T::stPIT_EDEK, NoCert, true, "https://test-bramka.edeklaracje.gov.pl/uslugi/dokumenty", "sendUnsignDocument",
       GatewayBody("sendUnsignDocument", "YWJj")},
      {T::stMPO_UBD, Status, false, "https://bramka.e-deklaracje.mf.gov.pl/uslugi/dokumenty", "requestUPO#requestUPO",
       GatewayBody("requestUPO", "NR&amp;&lt;1&gt;")},
      {T::stCert_UBD, Cert, false, "https://bramka.e-deklaracje.mf.gov.pl/uslugi/dokumenty", "",
       DocumentBody("WyslijDokumentPytanie", "Dokument", "YWJj")},
      {T::stCertZ_UBD, Cert, true, "https://test-bramka.edeklaracje.gov.pl/uslugi/dokumenty", "",
       DocumentBody("WyslijDokumentZbiorczyPytanie", "Dokument", "YWJj")},
      {T::stPIT_UBD, NoCert, false, "https://bramka.e-deklaracje.mf.gov.pl/uslugi/dokumenty", "",
       DocumentBody("WyslijNiepodpisanyDokument", "Dokument", "YWJj")},
      {T::stPITZ_UBD, NoCert, false, "https://bramka.e-deklaracje.mf.gov.pl/uslugi/dokumenty", "",
       DocumentBody("WyslijNiepodpisanyDokumentZbiorczyPytanie", "Dokument", "YWJj")},
      {T::stPIT_UBD, Status, true, "https://test-bramka.edeklaracje.gov.pl/uslugi/dokumenty", "",
       DocumentBody("PobierzUpoPytanie", "NumerReferencyjny", "NR&amp;&lt;1&gt;")},
      // The combinations the send threads never use follow the same rules.
      {T::stPIT_UBD, Cert, false, "https://bramka.e-deklaracje.mf.gov.pl/uslugi/dokumenty", "sendDocument",
       GatewayBody("sendDocument", "YWJj")},
      {T::stCertZ_UBD, NoCert, false, "https://bramka.e-deklaracje.mf.gov.pl/uslugi/dokumenty", "sendUnsignDocument",
       GatewayBody("sendUnsignDocument", "YWJj")},
      {T::stCert_EDEK, NoCert, false, "https://bramka.e-deklaracje.mf.gov.pl/uslugi/dokumenty", "sendUnsignDocument",
       GatewayBody("sendUnsignDocument", "YWJj")},
  };
  for (const auto& c : cases) {
    FakeTransport t;
    TSendDataEDeklaracje client(t.Poster());
    client.SignatureType = c.kind;
    client.GatewayTest = c.test;
    client.SetNrRef("NR&<1>");
    if (c.method == Cert) client.SendDataWithCert("abc");
    if (c.method == NoCert) client.SendDataWithoutCert("abc");
    if (c.method == Status) client.RefreshStatusAndUPO();
    ASSERT_EQ(t.requests.size(), 1u);
    EXPECT_EQ(t.requests[0].url, c.url) << SignatureTypeName(c.kind) << c.method;
    EXPECT_EQ(t.requests[0].action, c.action) << SignatureTypeName(c.kind) << c.method;
    EXPECT_EQ(t.requests[0].body, c.body) << SignatureTypeName(c.kind) << c.method;
  }
}

TEST_F(GatewayClient, EndpointsAreSettings) {
  testsupport::WriteFile(dir / "HKCU.reg",
                         "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Tarvzef\\Dorvane]\r\n"
                         "\"GatewayHost\"=\"127.0.0.1:1001\"\r\n\"GatewayTestHost\"=\"127.0.0.1:1002\"\r\n"
                         "\"DocumentServiceHost\"=\"127.0.0.1:1003\"\r\n\"DocumentServiceTestHost\"=\"127.0.0.1:1004\"\r\n"
                         "\"DocumentServiceNamespaceHost\"=\"ns.test\"\r\n");
  TSendDataEDeklaracje client(net.Poster());
  for (bool test : {false, true}) {
    client.GatewayTest = test;
    client.SignatureType = TSignatureType::stCert_EDEK;
    client.RefreshStatusAndUPO();
    client.SignatureType = TSignatureType::stCert_UBD;
    client.RefreshStatusAndUPO();
  }
  ASSERT_EQ(net.requests.size(), 4u);
  EXPECT_EQ(net.requests[0].url, "https://127.0.0.1:1001/uslugi/dokumenty");
  EXPECT_EQ(net.requests[1].url, "https://127.0.0.1:1003/uslugi/dokumenty");
  EXPECT_EQ(net.requests[2].url, "https://127.0.0.1:1002/uslugi/dokumenty");
  EXPECT_EQ(net.requests[3].url, "https://127.0.0.1:1004/uslugi/dokumenty");
  EXPECT_NE(net.requests[1].body.find("xmlns:ns=\"http://ns.test/schematy/DI/UslugiUBD/2013/11/05\""),
            std::string::npos);
}

TEST_F(GatewayClient, ReadsSendAnswers) {
  struct Case {
    bool document_service;
    TSoapAnswer answer;
    bool ok;
    int32_t status;
    std::string opis, nrref;
    int error_id;
    std::string error;
  } cases[] = {
      {false, Answer(kGatewayOk), true, 301, "Dokument w trakcie przetwarzania", "abc123", 0, ""},
      {false, Answer("<NS:STATUS>200</NS:STATUS><ns:refid>R</ns:refid>"), true, 200, "", "R", 0, ""},
      {false, Answer("<ns:status>0</ns:status><ns:refid>R</ns:refid><ns:statusopis>x</ns:statusopis>"), false, 0,
       "x", "", 2, "Wystąpił problem połączeniem: \"nieznany\""},
      {false, Answer("<ns:status>20 </ns:status>"), false, 0, "", "", 2, "Wystąpił problem połączeniem: \"nieznany\""},
      {false, Answer("<ns:status>abc</ns:status>"), false, 0, "", "", 2, "Wystąpił problem połączeniem: \"nieznany\""},
      {false, Answer("</ns:status><ns:status>200"), false, 0, "", "", 2, "Wystąpił problem połączeniem: \"nieznany\""},
      {false, Answer("<ns:status>301</ns:status><ns:status>200</ns:status><ns:refid>R</ns:refid>"), true, 301, "",
       "R", 0, ""},
      {true,
       Answer("<status>200</status><refid>D1</refid><statusOpis>Przyj\x01\xC4\x99te\x00\x02</statusOpis>"s),
       true, 200, "Przyjęte", "D1", 0, ""},
      {false, Answer("<ns:status>200</ns:status><ns:statusopis>B\xC5\x82\xFF</ns:statusopis>"), true, 200,
       "Bł\xEF\xBF\xBD", "old", 0, ""},  // no reference number in the answer: the old one stays
      {false, Answer("<html><body>Proxy error</body></html>", 502), false, 0, "", "", 2,
       "Wystąpił problem połączeniem: \"odpowiedź bez statusu (HTTP 502)\""},
      {false, TSoapAnswer{false, "", 0, "Could not resolve host"}, false, 0, "", "", 2,
       "Wystąpił problem połączeniem: \"Could not resolve host\""},
      {false, TSoapAnswer{false, "", 200, ""}, false, 0, "", "", 3, "Wystąpił problem z połączeniem."},
  };
  for (const auto& c : cases) {
    FakeTransport t;
    t.answers = {c.answer};
    TSendDataEDeklaracje client(t.Poster());
    client.SignatureType = c.document_service ? TSignatureType::stCert_UBD : TSignatureType::stCert_EDEK;
    client.SetNrRef("old");
    EXPECT_EQ(client.SendDataWithCert("abc"), c.ok) << c.answer.body;
    EXPECT_EQ(client.Status(), c.status) << c.answer.body;
    EXPECT_EQ(client.StatusOpis(), c.opis) << c.answer.body;
    EXPECT_EQ(client.NrRef(), c.nrref) << c.answer.body;
    const IErrorPtr e = client.LastError();
    EXPECT_EQ(e ? e->GetId() : 0, c.error_id) << c.answer.body;
    EXPECT_EQ(e ? e->GetText() : "", c.error) << c.answer.body;
    EXPECT_EQ(client.LastError(), nullptr);  // handed over once
  }
}

TEST_F(GatewayClient, StatusQueriesKeepTheAnswerAsUpoAndNothingElse) {
  const std::string upo = "<ns:status>200</ns:status><ns:statusopis>OK</ns:statusopis><UPO>\xC4\x85</UPO>";
  net.answers = {Answer(upo), TSoapAnswer{false, "", 0, "timeout"}, Answer("<html>500</html>", 500),
                 Answer("<ns:status>x</ns:status><ns:statusopis>Zle</ns:statusopis>")};
  TSendDataEDeklaracje client(net.Poster());
  client.SetNrRef("NR");
  EXPECT_TRUE(client.RefreshStatusAndUPO());
  EXPECT_EQ(client.OutputData(), upo);
  EXPECT_EQ(client.Status(), 200);
  // No answer, and an answer that is not the service's: everything stays as it was.
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(client.RefreshStatusAndUPO());
    EXPECT_EQ(client.OutputData(), upo);
    EXPECT_EQ(client.Status(), 200);
    EXPECT_EQ(client.StatusOpis(), "OK");
    EXPECT_EQ(client.NrRef(), "NR");
    EXPECT_EQ(client.LastError()->GetId(), 2);
  }
  // A status that is no number: status 0, and the answer is taken as it came.
  EXPECT_FALSE(client.RefreshStatusAndUPO());
  EXPECT_EQ(client.Status(), 0);
  EXPECT_EQ(client.StatusOpis(), "Zle");
  EXPECT_EQ(client.NrRef(), "NR");
}

TEST_F(GatewayClient, APendingErrorFailsTheNextRequestUntilRead) {
  net.answers = {TSoapAnswer{}, Answer("<ns:status>200</ns:status>"), TSoapAnswer{}, Answer("<ns:status>200</ns:status>")};
  TSendDataEDeklaracje client(net.Poster());
  EXPECT_FALSE(client.SendDataWithCert("abc"));
  EXPECT_FALSE(client.RefreshStatusAndUPO());  // the earlier error is still pending
  ASSERT_NE(client.LastError(), nullptr);
  EXPECT_EQ(client.LastError(), nullptr);
  // The unsigned send reports its own success alone.
  EXPECT_FALSE(client.SendDataWithoutCert(""));
  EXPECT_TRUE(client.SendDataWithoutCert(""));
  EXPECT_NE(net.requests.back().body.find("<param0 xsi:type=\"xsd:string\"></param0>"), std::string::npos);
  EXPECT_THROW(client.SendDataWithCert(""), std::invalid_argument);
}

TEST_F(GatewayClient, TheRequestTimeLimitIsAModuleSettingInWholeSeconds) {
  const struct {
    std::string value;  // the line of the value in the hive; empty: none
    int seconds;
  } cases[] = {
      {"", 120},
      {"\"RequestTimeout\"=\"30\"", 30},
      {"\"RequestTimeout\"=\"1\"", 1},
      {"\"RequestTimeout\"=\"3600\"", 3600},
      {"\"RequestTimeout\"=\"3601\"", 120},
      {"\"RequestTimeout\"=\"0\"", 120},
      {"\"RequestTimeout\"=\"-5\"", 120},
      {"\"RequestTimeout\"=\" 30\"", 120},
      {"\"RequestTimeout\"=\"30s\"", 120},
      {"\"RequestTimeout\"=\"99999999999\"", 120},
      {"\"RequestTimeout\"=dword:0000001e", 120},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    testsupport::WriteFile(dir / "HKCU.reg",
                           "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Tarvzef\\Dorvane]\r\n" +
                               c.value + "\r\n");
    EXPECT_EQ(GatewayRequestTimeoutSeconds(), c.seconds);
  }
}

TEST_F(GatewayClient, OnlyAStatusAnswerWithAUpoOfSomeContentCarriesTheReceipt) {
  const struct {
    TSignatureType kind;
    std::string body;
    bool upo;
  } cases[] = {
      {TSignatureType::stCert_EDEK, "<ns:upo>&lt;Potwierdzenie/&gt;</ns:upo><ns:status>200</ns:status>", true},
      {TSignatureType::stCert_EDEK, "<NS:UPO>x</NS:UPO><ns:status>200</ns:status>", true},
      {TSignatureType::stCert_EDEK, "<ns:upo></ns:upo><ns:status>200</ns:status>", false},
      {TSignatureType::stCert_EDEK, "<ns:upo> \r\n\t</ns:upo><ns:status>200</ns:status>", false},
      {TSignatureType::stCert_EDEK, "<ns:upo/><ns:status>200</ns:status>", false},
      {TSignatureType::stCert_EDEK, "<ns:status>200</ns:status>", false},
      {TSignatureType::stCert_EDEK, "<upo>x</upo><ns:status>200</ns:status>", false},
      {TSignatureType::stPIT_UBD, "<upo>&lt;Potwierdzenie/&gt;</upo><status>200</status>", true},
      {TSignatureType::stPIT_UBD, "<upo></upo><status>200</status>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    net.answers = {Answer(c.body)};
    TSendDataEDeklaracje client(net.Poster());
    client.SignatureType = c.kind;
    client.SetNrRef("NR");
    EXPECT_TRUE(client.RefreshStatusAndUPO());
    EXPECT_EQ(client.AnswerHasUPO(), c.upo);
    // A send's answer never carries one.
    net.answers = {Answer(c.body)};
    client.SendDataWithoutCert("x");
    EXPECT_FALSE(client.AnswerHasUPO());
  }
}

}  // namespace

// The four SOAP endpoints against the client's own envelopes: every send kind is accepted and
// followed through its status queries, and every check refuses what is wrong.
#include <functional>

#include "tools/gateway-sim/tests/SimTestSupport.h"

namespace simtest {
namespace {

// Drives a freshly started simulator through its SOAP endpoints with the client's envelopes and
// checks the replies. A table of send kinds goes through Call, and each reference is then followed
// through repeated status queries on its own endpoint and on the others. A table of broken
// requests goes through PostRaw with raw header values. Each case expects either a SOAP fault or a
// rejection status whose query replays it. A last test sends to a wrong path and with a wrong
// method. The three texts below are the statusOpis values expected with status 301, with 200, and
// for an unknown reference with 300.
constexpr const char* kProcessing = "Dokument w trakcie przetwarzania, sprawdź wynik następnej weryfikacji dokumentu";
constexpr const char* kAccepted = "Przetwarzanie dokumentu zakończone poprawnie, pobierz UPO";
constexpr const char* kNoDocument = "Brak dokumentu";

struct SendCase {
  const char* name;
  Endpoint endpoint;
  const char* operation;
  // The function is called only inside the loop, so each case builds its document, which may mean
  // running xmlsec1 or python3, right before sending it.
  std::function<std::string()> document;  // the Base64 argument
};

// Maps an endpoint to its counterpart in the same environment on the other service. Any value not
// listed, DocumentProduction among them, falls to GatewayProduction.
Endpoint OtherService(Endpoint e) {
  switch (e) {
    case Endpoint::GatewayTest: return Endpoint::DocumentTest;
    case Endpoint::GatewayProduction: return Endpoint::DocumentProduction;
    case Endpoint::DocumentTest: return Endpoint::GatewayTest;
    default: return Endpoint::GatewayProduction;
  }
}

// Maps an endpoint to the same service in the other environment. Any value not listed falls to
// DocumentTest.
Endpoint OtherEnvironment(Endpoint e) {
  switch (e) {
    case Endpoint::GatewayTest: return Endpoint::GatewayProduction;
    case Endpoint::GatewayProduction: return Endpoint::GatewayTest;
    case Endpoint::DocumentTest: return Endpoint::DocumentProduction;
    default: return Endpoint::DocumentTest;
  }
}

// The status query differs by service: requestUPO on the gateway service, PobierzUpoPytanie on the
// document service. Envelope then picks the SOAP 1.1 or SOAP 1.2 form from that name.
std::string StatusOperation(Endpoint e) {
  return gatewaysim::ServiceOf(e) == gatewaysim::Service::Gateway ? "requestUPO" : "PobierzUpoPytanie";
}

// The shared fixture unchanged; each test calls StartSimulator itself.
class GatewaySimSoap : public SimulatorTest {};

TEST_F(GatewaySimSoap, EverySendKindIsAcceptedAndFollowedToItsUpo) {
  StartSimulator();
  // Covers both endpoints of each service, both environments, and every send operation name the
  // client uses. Each entry's document is built only when its case runs.
  const SendCase cases[] = {
      {"signed declaration", Endpoint::GatewayTest, "sendDocument", SignedXml},
      {"personal authorization data", Endpoint::GatewayProduction, "sendUnsignDocument", PersonalDeclaration},
      {"VAT authorization data", Endpoint::GatewayTest, "sendUnsignDocument", VatDeclaration},
      {"signed declaration, document service", Endpoint::DocumentProduction, "WyslijDokumentPytanie", SignedXml},
      {"signed collective ZIP", Endpoint::DocumentTest, "WyslijDokumentZbiorczyPytanie", SignedZip},
      {"signed collective ZIP after a byte-order mark", Endpoint::DocumentProduction, "WyslijDokumentZbiorczyPytanie",
       [] {
         // The three UTF-8 byte-order-mark bytes go in front of the already signed XML, so the
         // signature itself is computed without them.
         return gatewaysim::Base64Encode("\xEF\xBB\xBF" +
                                         Sign(Zip({{"XMLZ.XML", Declaration()}}), true, SigningMaterial::Get().valid));
       }},
      {"wrapper", Endpoint::DocumentTest, "WyslijNiepodpisanyDokument", WrappedDeclaration},
      {"collective wrapper with ZIP", Endpoint::DocumentProduction, "WyslijNiepodpisanyDokumentZbiorczyPytanie",
       WrappedZip},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The gateway service answers in SOAP 1.1 with text/xml. The document service answers in SOAP
    // 1.2 with application/soap+xml.
    const bool gateway = gatewaysim::ServiceOf(c.endpoint) == gatewaysim::Service::Gateway;
    const Reply sent = Call(sim(), c.endpoint, c.operation, c.document());
    ASSERT_TRUE(sent.answered);
    EXPECT_EQ(sent.http_status, 200);
    EXPECT_EQ(sent.content_type, gateway ? "text/xml; charset=utf-8" : "application/soap+xml; charset=utf-8");
    const Answer send = ReadAnswer(sent.body);
    ASSERT_TRUE(send.parsed) << sent.body;
    EXPECT_EQ(send.envelope_ns, gateway ? "http://schemas.xmlsoap.org/soap/envelope/"
                                        : "http://www.w3.org/2003/05/soap-envelope");
    // The client finds its tags as written: with the prefix ns on the gateway service, none on the
    // document service.
    EXPECT_NE(sent.body.find(gateway ? "<ns:status>301</ns:status>" : "<status>301</status>"), std::string::npos);
    EXPECT_EQ(send.Get("statusOpis"), kProcessing);
    // The reference must be 32 lowercase hexadecimal characters. find_first_not_of returns npos
    // only when no other character occurs.
    const std::string reference = send.Get("refId");
    EXPECT_EQ(reference.size(), 32u);
    EXPECT_EQ(reference.find_first_not_of("0123456789abcdef"), std::string::npos) << reference;

    const std::string status_op = StatusOperation(c.endpoint);
    // The first query still gives 301 with an empty upo field. The second gives 200, so the
    // simulator advances one step per query.
    const Answer first = ReadAnswer(Call(sim(), c.endpoint, status_op, reference).body);
    EXPECT_EQ(first.Status(), 301);
    EXPECT_EQ(first.Get("upo"), "");
    const Answer second = ReadAnswer(Call(sim(), c.endpoint, status_op, reference).body);
    EXPECT_EQ(second.Status(), 200);
    EXPECT_EQ(second.Get("statusOpis"), kAccepted);
    // The upo field carries an XML document as text. It is parsed again here, and its
    // NumerReferencyjny must echo the reference.
    const Answer upo = ReadAnswer(second.Get("upo"));
    ASSERT_TRUE(upo.parsed) << second.Get("upo");
    EXPECT_EQ(upo.Get("NumerReferencyjny"), reference);
    EXPECT_EQ(upo.Get("NazwaPodmiotuPrzyjmujacego"), "Ministerstwo Finansów Test");
    // A third query must still give 200, so the accepted state persists once it is reached.
    EXPECT_EQ(ReadAnswer(Call(sim(), c.endpoint, status_op, reference).body).Status(), 200);

    const Endpoint other_service = OtherService(c.endpoint);
    // References belong to one endpoint. Asking the counterpart on the other service gives 300
    // with the no-document text, and so does asking the other environment.
    const Answer elsewhere = ReadAnswer(Call(sim(), other_service, StatusOperation(other_service), reference).body);
    EXPECT_EQ(elsewhere.Status(), 300);
    EXPECT_EQ(elsewhere.Get("statusOpis"), kNoDocument);
    const Endpoint other_env = OtherEnvironment(c.endpoint);
    EXPECT_EQ(ReadAnswer(Call(sim(), other_env, StatusOperation(other_env), reference).body).Status(), 300);
  }
  // Each accepted send is recorded exactly once, so the count equals the number of cases. Each
  // recorded declaration must contain the P_23 text from the test data, whether it arrived signed,
  // zipped, or wrapped.
  const auto documents = sim().Documents();
  ASSERT_EQ(documents.size(), std::size(cases));
  for (const auto& d : documents) {
    EXPECT_NE(d.declaration.find("<P_23>umowa spółki - zawarcie umowy spółki KRZAK</P_23>"), std::string::npos)
        << d.operation;
  }
}

struct RejectCase {
  const char* name;
  Endpoint endpoint;
  std::function<std::string()> body;
  // std::nullopt sends no SOAPAction header at all.
  std::optional<std::string> soap_action;
  const char* content_type;
  // The expected value chooses the branch of the check loop: 500 means a fault with no status
  // field; anything else is compared with the status field.
  int expected;  // a gateway status, or 500 for a SOAP fault
};

// Chooses the gateway or document envelope from the operation name alone. Sending a
// document-service operation to a gateway endpoint therefore produces a SOAP 1.2 envelope there.
std::string Send(const std::string& operation, const std::string& document) { return Envelope(operation, document); }

// The name is replaced after signing, so the digest no longer matches the content. The signed
// output must contain KRZYSZTOF; otherwise find yields npos and replace throws std::out_of_range.
// Nine is that name's length.
std::string Tampered() {
  std::string signed_doc = Sign(Declaration(), false, SigningMaterial::Get().valid);
  signed_doc.replace(signed_doc.find("KRZYSZTOF"), 9, "KRZYSZTOG");
  return gatewaysim::Base64Encode(signed_doc);
}

TEST_F(GatewaySimSoap, ChecksRefuseWhatIsWrong) {
  StartSimulator();
  using gatewaysim::Base64Encode;
  // These strings equal what ClientSoapAction returns for sendUnsignDocument, for sendDocument,
  // and for every document-service operation. Cases pair them with mismatching operations or
  // endpoints.
  const std::string gw_unsign = "\"urn:sendUnsignDocument\"";
  const std::string gw_send = "\"urn:sendDocument\"";
  const std::string doc_action = "\"urn:\"";
  // The material is a function-local static, so capturing it by reference in the lambdas outlives
  // the loop.
  const auto& m = SigningMaterial::Get();
  const RejectCase cases[] = {
      // The message itself: a SOAP fault, nothing reaches the service.
      {"no SOAPAction", Endpoint::GatewayTest, [] { return Send("sendUnsignDocument", PersonalDeclaration()); },
       std::nullopt, "text/xml", 500},
      {"SOAPAction of another operation", Endpoint::GatewayTest,
       [] { return Send("sendUnsignDocument", PersonalDeclaration()); }, gw_send, "text/xml", 500},
      {"document service action naming a gateway operation", Endpoint::DocumentTest,
       [] { return Send("WyslijNiepodpisanyDokument", WrappedDeclaration()); }, gw_unsign, "text/xml", 500},
      {"content type", Endpoint::GatewayTest, [] { return Send("sendUnsignDocument", PersonalDeclaration()); },
       gw_unsign, "application/json", 500},
      {"SOAP 1.2 at the gateway service", Endpoint::GatewayTest,
       [] { return Send("WyslijNiepodpisanyDokument", WrappedDeclaration()); }, gw_unsign, "text/xml", 500},
      {"not XML", Endpoint::DocumentTest, [] { return std::string("hello"); }, doc_action, "text/xml", 500},
      {"unknown request", Endpoint::GatewayTest, [] { return GatewayEnvelope("deleteDocument", "x"); },
       "\"urn:deleteDocument\"", "text/xml", 500},
      // The document: a rejection status.
      {"bad Base64", Endpoint::GatewayTest, [] { return Send("sendUnsignDocument", "ab!d"); }, gw_unsign, "text/xml",
       408},
      {"empty document", Endpoint::GatewayTest, [] { return Send("sendUnsignDocument", ""); }, gw_unsign, "text/xml",
       408},
      {"no authorization block", Endpoint::GatewayTest,
       [] { return Send("sendUnsignDocument", Base64Encode(Declaration())); }, gw_unsign, "text/xml", 409},
      {"personal block without Nazwisko", Endpoint::GatewayTest,
       [] { return Send("sendUnsignDocument", Base64Encode(WithBlock(Declaration(), PersonalBlock("")))); },
       gw_unsign, "text/xml", 414},
      {"amount with a comma", Endpoint::GatewayTest,
       [] { return Send("sendUnsignDocument", Base64Encode(WithBlock(Declaration(), PersonalBlock("JAN", "12,50")))); },
       gw_unsign, "text/xml", 414},
      {"VAT amount with decimals", Endpoint::GatewayProduction,
       [] { return Send("sendUnsignDocument", Base64Encode(WithBlock(Declaration(), VatBlock("750.5")))); },
       gw_unsign, "text/xml", 414},
      {"wrong MD5", Endpoint::DocumentTest,
       [] { return Send("WyslijNiepodpisanyDokument", Base64Encode(Wrapper(Carried(), std::string(32, 'A')))); },
       doc_action, "text/xml", 403},
      {"two XML declarations in the carried bytes", Endpoint::DocumentTest,
       [] { return Send("WyslijNiepodpisanyDokument", Base64Encode(Wrapper(kXmlDeclaration + Carried()))); },
       doc_action, "text/xml", 408},
      {"ZIP entry of another name", Endpoint::DocumentTest,
       [] {
         // The only difference from a valid archive is the lowercase entry name, so the entry name
         // is expected to match exactly, case included.
         return Send("WyslijNiepodpisanyDokumentZbiorczyPytanie", Base64Encode(Wrapper(Zip({{"xmlz.xml", Carried()}}))));
       },
       doc_action, "text/xml", 448},
      {"ZIP entry stored", Endpoint::DocumentTest,
       [] {
         // The entry is stored rather than deflated, and that alone is expected to be refused with
         // 448.
         return Send("WyslijNiepodpisanyDokumentZbiorczyPytanie",
                     Base64Encode(Wrapper(Zip({{"XMLZ.XML", Carried()}}, false))));
       },
       doc_action, "text/xml", 448},
      {"ZIP with two entries", Endpoint::DocumentTest,
       [] {
         return Send("WyslijNiepodpisanyDokumentZbiorczyPytanie",
                     Base64Encode(Wrapper(Zip({{"XMLZ.XML", Carried()}, {"B.XML", Carried()}}))));
       },
       doc_action, "text/xml", 448},
      {"tampered signature", Endpoint::GatewayTest, [] { return Send("sendDocument", Tampered()); }, gw_send,
       "text/xml", 403},
      {"unsigned declaration sent as signed", Endpoint::GatewayTest,
       [] { return Send("sendDocument", PersonalDeclaration()); }, gw_send, "text/xml", 403},
      {"signer of an untrusted authority", Endpoint::DocumentTest,
       [&m] { return Send("WyslijDokumentPytanie", Base64Encode(Sign(Declaration(), false, m.untrusted))); },
       doc_action, "text/xml", 407},
      {"expired signer", Endpoint::GatewayProduction,
       [&m] { return Send("sendDocument", Base64Encode(Sign(Declaration(), false, m.expired))); }, gw_send,
       "text/xml", 404},
      {"signed XML where the ZIP form belongs", Endpoint::DocumentTest,
       [] { return Send("WyslijDokumentZbiorczyPytanie", SignedXml()); }, doc_action, "text/xml", 448},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // PostRaw is used instead of Call so that each case controls the SOAPAction header and the
    // content type directly.
    const Reply reply = PostRaw(sim(), c.endpoint, c.body(), c.soap_action, c.content_type);
    ASSERT_TRUE(reply.answered);
    const Answer answer = ReadAnswer(reply.body);
    ASSERT_TRUE(answer.parsed) << reply.body;
    // A fault carries no status. Its text sits in faultstring for SOAP 1.1 or in Text for SOAP
    // 1.2, both looked up by local name.
    if (c.expected == 500) {
      EXPECT_EQ(reply.http_status, 500);
      EXPECT_FALSE(answer.Has("status"));
      EXPECT_TRUE(answer.Has("faultstring") || answer.Has("Text")) << reply.body;
      continue;
    }
    EXPECT_EQ(reply.http_status, 200);
    EXPECT_EQ(answer.Status(), c.expected);
    EXPECT_FALSE(answer.Get("statusOpis").empty());
    // A rejected document keeps its number, and its status queries give the rejection.
    const std::string reference = answer.Get("refId");
    // A rejected send still gets a reference, and its first status query must already return the
    // same rejection code without passing through 301.
    ASSERT_FALSE(reference.empty());
    EXPECT_EQ(ReadAnswer(Call(sim(), c.endpoint, StatusOperation(c.endpoint), reference).body).Status(), c.expected);
  }
  // Checks the exact description that accompanies status 409 for a declaration without an
  // authorization block.
  EXPECT_EQ(ReadAnswer(Call(sim(), Endpoint::GatewayTest, "sendUnsignDocument", Base64Encode(Declaration())).body)
                .Get("statusOpis"),
            "Dokument zawiera niewłaściwą ilość i/lub rodzaj elementów");
}

// A valid request sent to /uslugi instead of /uslugi/dokumenty must get 404. A GET to the service
// path must get 405.
TEST_F(GatewaySimSoap, OtherPathsAndMethodsAreNotTheService) {
  StartSimulator();
  EXPECT_EQ(PostRaw(sim(), Endpoint::GatewayTest, Envelope("requestUPO", "x"), ClientSoapAction("requestUPO"),
                    "text/xml", "/uslugi")
                .http_status,
            404);
  // PostRaw only issues POST requests, so a client with the same CA verification is built here for
  // the GET.
  httplib::SSLClient client("127.0.0.1", sim().Port(Endpoint::DocumentTest));
  client.set_ca_cert_path(sim().Credentials().ca_certificate.c_str());
  client.enable_server_certificate_verification(true);
  auto result = client.Get("/uslugi/dokumenty");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 405);
}

}  // namespace
}  // namespace simtest

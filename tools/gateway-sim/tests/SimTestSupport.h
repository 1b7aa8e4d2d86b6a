/*
 * Turns test documents into the exact HTTPS requests the client sends and reads the simulator's
 * replies back. A document builder yields bytes, the caller Base64-encodes them, and Envelope
 * picks the SOAP 1.1 gateway form or the SOAP 1.2 document form from the operation name. PostRaw
 * then sends the result with a fresh verifying client. ReadAnswer flattens the reply's leaf
 * elements into a map keyed by local name. SigningMaterial is built once per process and feeds
 * both Sign and the simulator's trust list. Zip and Sign run external tools in temporary folders
 * and throw std::runtime_error when they exit nonzero. StartSimulator must run before sim() is
 * used.
 */
#pragma once

#include <httplib.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/TestCertificates.h"
#include "tests/support/TestSupport.h"
#include "tools/gateway-sim/Codec.h"
#include "tools/gateway-sim/GatewaySimulator.h"

// What the simulator's tests share: the client's envelopes byte for byte, the documents each send
// kind carries (built with independent tools: xmlsec1 signs, Python's zipfile packs), an HTTPS
// client and a reader of the answers.
namespace simtest {

using gatewaysim::Endpoint;
using testsupport::TempDir;

inline constexpr const char* kPodpisNs = "http://e-deklaracje.mf.gov.pl/Repozytorium/Definicje/Podpis/";
inline constexpr const char* kDocumentNs = "http://www.mf.gov.pl/schematy/DI/UslugiUBD/2013/11/05";
// Carried puts this declaration back on the text that Declaration strips. Added twice, it produces
// the doubled-declaration case.
inline constexpr const char* kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// --- the client's envelopes -------------------------------------------------------------------

inline std::string GatewayEnvelope(const std::string& operation, const std::string& param0) {
  // The operation names both the urn namespace and the body element. The argument is inserted
  // verbatim as param0's text, and the envelope ends with CRLF.
  return std::string(kXmlDeclaration) +
         "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:ns1=\"urn:" +
         operation +
         "\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
         "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><SOAP-ENV:Body><ns1:" +
         operation + "><param0 xsi:type=\"xsd:string\">" + param0 + "</param0></ns1:" + operation +
         "></SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n";
}

inline std::string DocumentEnvelope(const std::string& request, const std::string& content) {
  // Status queries carry a NumerReferencyjny element; every other request name carries Dokument.
  // Both live in kDocumentNs under the prefix ns.
  const std::string element = request == "PobierzUpoPytanie" ? "NumerReferencyjny" : "Dokument";
  return std::string("<?xml version=\"1.0\"?><soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\" "
                     "xmlns:ns=\"") +
         kDocumentNs + "\"><soap:Header/><soap:Body><ns:" + request + "><ns:" + element + ">" + content + "</ns:" +
         element + "></ns:" + request + "></soap:Body></soap:Envelope>\r\n";
}

// The SOAPAction header value the client sends for an operation.
inline std::string ClientSoapAction(const std::string& operation) {
  // Only requestUPO gets a fragment. Any unlisted name, including every document-service operation
  // and an unknown one, gets the bare urn.
  if (operation == "requestUPO") return "\"urn:requestUPO#requestUPO\"";
  if (operation == "sendDocument" || operation == "sendUnsignDocument") return "\"urn:" + operation + "\"";
  return "\"urn:\"";
}

inline bool IsGatewayOperation(const std::string& operation) {
  // An unknown name such as deleteDocument is not listed here, so Envelope would give it a
  // document envelope. The tests build such gateway requests with GatewayEnvelope directly.
  return operation == "sendDocument" || operation == "sendUnsignDocument" || operation == "requestUPO";
}

// The envelope of an operation with its argument (Base64 document or reference number).
inline std::string Envelope(const std::string& operation, const std::string& argument) {
  return IsGatewayOperation(operation) ? GatewayEnvelope(operation, argument) : DocumentEnvelope(operation, argument);
}

// --- talking to the simulator ------------------------------------------------------------------

struct Reply {
  bool answered = false;  // false: the connection failed or was dropped
  // Stays 0 when answered is false.
  int http_status = 0;
  std::string content_type;
  std::string body;
};

// Each call opens a new connection and verifies the server against the simulator's CA file. It
// allows 5 seconds to connect and 20 to read. A missing result leaves every field at its default.
inline Reply PostRaw(const gatewaysim::Simulator& sim, Endpoint endpoint, const std::string& body,
                     const std::optional<std::string>& soap_action, const std::string& content_type = "text/xml",
                     const std::string& path = "/uslugi/dokumenty") {
  httplib::SSLClient client("127.0.0.1", sim.Port(endpoint));
  client.set_ca_cert_path(sim.Credentials().ca_certificate.c_str());
  client.enable_server_certificate_verification(true);
  client.set_connection_timeout(5, 0);
  client.set_read_timeout(20, 0);
  httplib::Headers headers{{"Accept-Charset", "utf-8"}};
  if (soap_action) headers.emplace("SOAPAction", *soap_action);
  auto result = client.Post(path.c_str(), headers, body, content_type.c_str());
  Reply reply;
  if (!result) return reply;
  reply.answered = true;
  reply.http_status = result->status;
  reply.content_type = result->get_header_value("Content-Type");
  reply.body = result->body;
  return reply;
}

// The operation's request as the client sends it, to the endpoint given.
inline Reply Call(const gatewaysim::Simulator& sim, Endpoint endpoint, const std::string& operation,
                  const std::string& argument) {
  return PostRaw(sim, endpoint, Envelope(operation, argument), ClientSoapAction(operation));
}

// The fields the client reads, taken from the answer parsed as XML (by local name).
struct Answer {
  // Stays false when the body is not well-formed XML. The map is then empty, so Status() returns
  // -1.
  bool parsed = false;
  // The namespace URI of the root element, or empty when the root has none. It tells SOAP 1.1 from
  // 1.2.
  std::string envelope_ns;
  std::map<std::string, std::string> fields;  // refId, status, statusOpis, upo, faultstring, ...
  // Returns an empty string both for a missing field and for an empty one. Use Has to tell them
  // apart.
  std::string Get(const std::string& name) const {
    const auto it = fields.find(name);
    return it != fields.end() ? it->second : std::string();
  }
  bool Has(const std::string& name) const { return fields.count(name) != 0; }
  // Returns -1 without a status field. std::stoi throws if the text does not start with a number.
  int Status() const { return Has("status") ? std::stoi(Get("status")) : -1; }
};

// Walks node and its following siblings. An element with no element children counts as a leaf and
// stores its text under its local name, so ns:status becomes status. Other elements are descended
// into. emplace keeps the first value when a local name repeats.
inline void CollectLeaves(xmlNode* node, Answer& answer) {
  for (xmlNode* child = node; child != nullptr; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    bool leaf = true;
    for (xmlNode* c = child->children; c != nullptr; c = c->next) leaf = leaf && c->type != XML_ELEMENT_NODE;
    if (leaf) {
      xmlChar* text = xmlNodeGetContent(child);
      answer.fields.emplace(reinterpret_cast<const char*>(child->name), text ? reinterpret_cast<char*>(text) : "");
      xmlFree(text);
    } else {
      CollectLeaves(child->children, answer);
    }
  }
}

inline Answer ReadAnswer(const std::string& body) {
  Answer answer;
  // Network access is off and parser messages are silenced. A malformed body just yields nullptr.
  xmlDoc* doc = xmlReadMemory(body.data(), static_cast<int>(body.size()), nullptr, nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr) return answer;
  xmlNode* root = xmlDocGetRootElement(doc);
  answer.parsed = true;
  answer.envelope_ns = root->ns != nullptr ? reinterpret_cast<const char*>(root->ns->href) : "";
  CollectLeaves(root, answer);
  xmlFreeDoc(doc);
  return answer;
}

// --- the documents the send kinds carry ---------------------------------------------------------

// The real declaration of the project's data, without its XML declaration (as a host hands it over).
inline std::string Declaration() {
  std::string text = testsupport::ReadFile(testsupport::TestDataPath("declarations/pcc3-6_case.xml"));
  const size_t end = text.find("?>");
  // Only a leading declaration is removed, together with everything up to the next '<'. For
  // example "<?xml ...?>\n<Deklaracja" becomes "<Deklaracja".
  if (text.rfind("<?xml", 0) == 0 && end != std::string::npos) text.erase(0, text.find('<', end));
  return text;
}

// An empty surname omits the Nazwisko element entirely. The amount goes in as written, so "12,50"
// reaches the simulator unchanged.
inline std::string PersonalBlock(const std::string& nazwisko = "JAN", const std::string& kwota = "0.00") {
  std::string block = std::string("<podp:DaneAutoryzujace xmlns:podp=\"") + kPodpisNs +
                      "\"><podp:PESEL>83011643222</podp:PESEL><podp:ImiePierwsze>KRZYSZTOF</podp:ImiePierwsze>";
  if (!nazwisko.empty()) block += "<podp:Nazwisko>" + nazwisko + "</podp:Nazwisko>";
  return block + "<podp:DataUrodzenia>1983-01-16</podp:DataUrodzenia><podp:Kwota>" + kwota +
         "</podp:Kwota></podp:DaneAutoryzujace>";
}

inline std::string VatBlock(const std::string& kwota_podatku = "750") {
  return std::string("<podpis:DaneAutoryzujaceVAP xmlns:podpis=\"") + kPodpisNs +
         "\"><podpis:NumerIdentyfikacyjny>5250007939</podpis:NumerIdentyfikacyjny>"
         "<podpis:PodstawaObliczeniaPodatku>150000</podpis:PodstawaObliczeniaPodatku><podpis:KwotaPodatku>" +
         kwota_podatku + "</podpis:KwotaPodatku></podpis:DaneAutoryzujaceVAP>";
}

// The declaration with a block just before its root's end tag.
inline std::string WithBlock(const std::string& declaration, const std::string& block) {
  std::string out = declaration;
  // Inserts before the last end tag of the root. If the declaration lacks that tag, rfind yields
  // npos and insert throws std::out_of_range.
  out.insert(out.rfind("</Deklaracja>"), block);
  return out;
}

// The PodpisDaneAutoryzujace wrapper around carried bytes; digest empty: their MD5.
inline std::string Wrapper(const std::string& carried, std::string digest = {}) {
  // A supplied digest is used as is, such as 32 'A' characters. The carried bytes are
  // Base64-encoded into Dokument, so the wrapper itself stays plain XML.
  if (digest.empty()) digest = gatewaysim::Md5Hex(carried);
  return std::string(kXmlDeclaration) + "<PodpisDaneAutoryzujace xmlns=\"" + kPodpisNs +
         "\" xmlns:etd=\"http://crd.gov.pl/xml/schematy/dziedzinowe/mf/2011/06/21/eD/DefinicjeTypy/\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><PESEL>83011643222</PESEL>"
         "<ImiePierwsze>KRZYSZTOF</ImiePierwsze><Nazwisko>JAN</Nazwisko><DataUrodzenia>1983-01-16</DataUrodzenia>"
         "<Kwota>0.00</Kwota><FunkcjaSkrotu>MD5</FunkcjaSkrotu><SkrotDokumentu>" +
         digest + "</SkrotDokumentu><Dokument>" + gatewaysim::Base64Encode(carried) +
         "</Dokument></PodpisDaneAutoryzujace>";
}

// A ZIP archive written by Python's zipfile: each entry deflated at level 2, or stored.
inline std::string Zip(const std::vector<std::pair<std::string, std::string>>& entries, bool deflate = true) {
  TempDir dir;
  std::vector<std::string> argv = {"python3", "-c",
                                   "import sys, zipfile\n"
                                   "mode = zipfile.ZIP_DEFLATED if sys.argv[2] == 'deflate' else zipfile.ZIP_STORED\n"
                                   "with zipfile.ZipFile(sys.argv[1], 'w', compression=mode, compresslevel=2) as z:\n"
                                   "    for i in range(3, len(sys.argv), 2):\n"
                                   "        z.write(sys.argv[i + 1], arcname=sys.argv[i])\n",
                                   dir / "out.zip", deflate ? "deflate" : "store"};
  // Contents go to files named entry0, entry1 and so on, while the archive names go on the command
  // line. Names differ only in case, such as xmlz.xml and XMLZ.XML, therefore keep their exact
  // spelling. The script reads the arguments in name and file pairs starting at index 3.
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string file = dir / ("entry" + std::to_string(i));
    testsupport::WriteFile(file, entries[i].second);
    argv.push_back(entries[i].first);
    argv.push_back(file);
  }
  const auto run = testsupport::RunProcess(argv);
  if (run.exit_code != 0) throw std::runtime_error("python3 zipfile failed: " + run.err);
  return testsupport::ReadFile(dir / "out.zip");
}

// --- signing with the xmlsec1 command line -------------------------------------------------------

struct Signer {
  std::string cert_path;
  std::string key_path;
};

// Test certificates, made once: an authority the simulator trusts with a valid and an expired
// signer under it, and a signer under an authority nobody trusts.
struct SigningMaterial {
  // Owns the written PEM files. It lives as long as the static instance, so the paths stay valid
  // for the whole run.
  TempDir dir;
  std::string trusted_ca;
  Signer valid, expired, untrusted;

  static const SigningMaterial& Get() {
    // A function-local static, constructed once on the first call. C++ makes that initialisation
    // thread-safe.
    static SigningMaterial material;
    return material;
  }

 private:
  SigningMaterial() {
    // RSA keys: the signatures are rsa-sha1.
    using testsupport::CertificateSpec;
    using testsupport::KeyType;
    CertificateSpec ca{.common_name = "Test Signing CA", .is_ca = true, .key_type = KeyType::Rsa2048};
    // Both authorities share one spec apart from the common name. Only the trusted one is written
    // out for the simulator, so certificates issued under the other cannot chain to anything it
    // trusts.
    const auto trusted = testsupport::MakeCertificate(ca);
    ca.common_name = "Unknown CA";
    const auto unknown = testsupport::MakeCertificate(ca);
    trusted_ca = dir / "trusted-ca.pem";
    testsupport::WriteFile(trusted_ca, trusted.cert_pem);
    const auto issue = [&](const std::string& name, const testsupport::TestCertificate& issuer, bool expired_one) {
      CertificateSpec r{.common_name = "Jan Testowy",
                        .use = testsupport::CertificateUse::Signing,
                        .key_type = KeyType::Rsa2048};
      if (expired_one) {
        // Both validity bounds lie in the past, so this certificate is outside its validity at
        // every use.
        r.not_before_days = -2;
        r.not_after_days = -1;
      }
      const auto cert = testsupport::MakeCertificate(r, &issuer);
      Signer s{dir / (name + ".pem"), dir / (name + ".key")};
      testsupport::WriteFile(s.cert_path, cert.cert_pem);
      testsupport::WriteFile(s.key_path, cert.key_pem);
      return s;
    };
    valid = issue("valid", trusted, false);
    expired = issue("expired", trusted, true);
    untrusted = issue("untrusted", unknown, false);
  }
};

// The SHA-1 of the certificate's DER form in Base64, its issuer's name and its serial number.
struct CertFacts {
  std::string sha1_base64, issuer, serial;
};

inline CertFacts FactsOf(const std::string& cert_path) {
  const std::string pem = testsupport::ReadFile(cert_path);
  // The PEM is read into an X509, re-encoded to DER, and hashed. The issuer comes in OpenSSL's
  // one-line form, and the serial is rendered in decimal. Each OpenSSL allocation is freed before
  // returning.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  unsigned char* der = nullptr;
  const int length = i2d_X509(cert, &der);
  CertFacts facts;
  facts.sha1_base64 = gatewaysim::Base64Encode(gatewaysim::Sha1(std::string(reinterpret_cast<char*>(der), length)));
  OPENSSL_free(der);
  char* name = X509_NAME_oneline(X509_get_issuer_name(cert), nullptr, 0);
  facts.issuer = name;
  OPENSSL_free(name);
  BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get_serialNumber(cert), nullptr);
  char* dec = BN_bn2dec(bn);
  facts.serial = dec;
  OPENSSL_free(dec);
  BN_free(bn);
  X509_free(cert);
  return facts;
}

// An enveloping XAdES signature over the declaration (XML) or over binary data (carried as Base64
// with the XML-DSig base64 encoding), in the shape the client's signer writes, signed by xmlsec1.
inline std::string Sign(const std::string& content, bool binary, const Signer& signer) {
  const CertFacts facts = FactsOf(signer.cert_path);
  const std::string ds = "http://www.w3.org/2000/09/xmldsig#";
  // Binary content is Base64-encoded inside the signed Object, with the base64 Encoding attribute.
  // XML content is embedded as markup.
  const std::string object =
      binary ? "<ds:Object Id=\"ID-doc\" MimeType=\"text/plain\" Encoding=\"" + ds + "base64\">" +
                   gatewaysim::Base64Encode(content) + "</ds:Object>"
             : "<ds:Object Id=\"ID-doc\">" + content + "</ds:Object>";
  // Digest and signature values and X509Data are left empty for xmlsec1 to fill. The
  // SigningCertificate digest, issuer and serial come from FactsOf, and the issuer is escaped
  // because it is placed in XML text.
  const std::string tmpl =
      "<ds:Signature xmlns:ds=\"" + ds + "\" Id=\"ID-sig\"><ds:SignedInfo Id=\"ID-info\">"
      "<ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
      "<ds:SignatureMethod Algorithm=\"" + ds + "rsa-sha1\"/>"
      "<ds:Reference URI=\"#ID-doc\"><ds:DigestMethod Algorithm=\"" + ds + "sha1\"/><ds:DigestValue/></ds:Reference>"
      "<ds:Reference URI=\"#ID-props\" Type=\"http://uri.etsi.org/01903#SignedProperties\"><ds:DigestMethod "
      "Algorithm=\"" + ds + "sha1\"/><ds:DigestValue/></ds:Reference></ds:SignedInfo><ds:SignatureValue/>"
      "<ds:KeyInfo Id=\"ID-key\"><ds:X509Data/></ds:KeyInfo><ds:Object>"
      "<xades:QualifyingProperties xmlns:xades=\"http://uri.etsi.org/01903/v1.3.2#\" Target=\"#ID-sig\">"
      "<xades:SignedProperties Id=\"ID-props\"><xades:SignedSignatureProperties><xades:SigningCertificate>"
      "<xades:Cert><xades:CertDigest><ds:DigestMethod Algorithm=\"" + ds + "sha1\"/><ds:DigestValue>" +
      facts.sha1_base64 + "</ds:DigestValue></xades:CertDigest><xades:IssuerSerial><ds:X509IssuerName>" +
      gatewaysim::XmlEscape(facts.issuer) + "</ds:X509IssuerName><ds:X509SerialNumber>" + facts.serial +
      "</ds:X509SerialNumber></xades:IssuerSerial></xades:Cert></xades:SigningCertificate>"
      "<xades:SignaturePolicyIdentifier><xades:SignaturePolicyImplied/></xades:SignaturePolicyIdentifier>"
      "</xades:SignedSignatureProperties><xades:SignedDataObjectProperties><xades:DataObjectFormat "
      "ObjectReference=\"#ID-doc\"><xades:Description>" + std::string(binary ? "BINARY_FORMAT [ZIP]" : "XML") +
      "</xades:Description><xades:MimeType>" + (binary ? "application/zip" : "text/xml") +
      "</xades:MimeType><xades:Encoding>binary</xades:Encoding></xades:DataObjectFormat>"
      "</xades:SignedDataObjectProperties></xades:SignedProperties></xades:QualifyingProperties></ds:Object>" +
      object + "</ds:Signature>";
  TempDir dir;
  testsupport::WriteFile(dir / "tmpl.xml", tmpl);
  // The --id-attr options register the Id attributes of ds:Object and xades:SignedProperties.
  // Without them the #ID-doc and #ID-props references could not be resolved during signing.
  const auto run = testsupport::RunProcess(
      {"xmlsec1", "--sign", "--privkey-pem", signer.key_path + "," + signer.cert_path, "--id-attr:Id", ds + ":Object",
       "--id-attr:Id", "http://uri.etsi.org/01903/v1.3.2#:SignedProperties", "--output", dir / "out.xml",
       dir / "tmpl.xml"});
  if (run.exit_code != 0) throw std::runtime_error("xmlsec1 --sign failed: " + run.err);
  return testsupport::ReadFile(dir / "out.xml");
}

// The Base64 argument of each send kind, for the valid signer.
inline std::string SignedXml() { return gatewaysim::Base64Encode(Sign(Declaration(), false, SigningMaterial::Get().valid)); }
// The archive holds the declaration without its XML declaration, and it is signed as binary data.
inline std::string SignedZip() {
  return gatewaysim::Base64Encode(Sign(Zip({{"XMLZ.XML", Declaration()}}), true, SigningMaterial::Get().valid));
}
inline std::string PersonalDeclaration() { return gatewaysim::Base64Encode(WithBlock(Declaration(), PersonalBlock())); }
inline std::string VatDeclaration() { return gatewaysim::Base64Encode(WithBlock(Declaration(), VatBlock())); }
// The form placed inside a wrapper, with the XML declaration restored.
inline std::string Carried() { return kXmlDeclaration + Declaration(); }
inline std::string WrappedDeclaration() { return gatewaysim::Base64Encode(Wrapper(Carried())); }
// Unlike SignedZip, the archive entry here holds Carried, and the whole archive is Base64-encoded
// inside the wrapper before the outer encoding.
inline std::string WrappedZip() { return gatewaysim::Base64Encode(Wrapper(Zip({{"XMLZ.XML", Carried()}}))); }

// --- a running simulator --------------------------------------------------------------------------

// A simulator with its own state folder that trusts the test signing authority.
class SimulatorTest : public ::testing::Test {
 protected:
  // Forces certificate creation before the first test runs, instead of inside a case's document
  // builder.
  static void SetUpTestSuite() { SigningMaterial::Get(); }

  // Each call builds a new simulator whose state lives under this test's temporary folder. It
  // trusts only the test signing authority, so the untrusted signer's chain ends elsewhere.
  // Calling it again replaces the previous instance.
  void StartSimulator(const std::string& script = {}) {
    gatewaysim::SimulatorOptions options;
    options.state_dir = state_.path() / "state";
    options.trusted_certificates = {SigningMaterial::Get().trusted_ca};
    options.script = script;
    options.script_dir = state_.path();
    sim_ = std::make_unique<gatewaysim::Simulator>(options);
    sim_->Start();
  }

  // Dereferences without a check, so StartSimulator must have run first.
  gatewaysim::Simulator& sim() { return *sim_; }

  // A new folder for each test object, so no state carries over from one test to the next.
  TempDir state_;
  std::unique_ptr<gatewaysim::Simulator> sim_;
};

}  // namespace simtest

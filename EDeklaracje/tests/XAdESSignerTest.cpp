// XAdES signing of declarations and of binary data with certificates made at test time; every
// signature is checked by the xmlsec1 command line against the test CA.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "EDeklaracje/PodpisElektronicznyUnit.h"
#include "EDeklaracje/UXAdESSignature.h"
#include "EDeklaracje/UZipForm.h"
#include "tests/support/TestStores.h"

using testsupport::TestStores;

namespace {

namespace fs = std::filesystem;

// Registered under the "ds" prefix in each SignedDoc, next to the xades namespace, so every XPath
// in these tests can name the signature elements by prefix.
constexpr const char* kDs = "http://www.w3.org/2000/09/xmldsig#";
// The UTF-8 byte order mark: the binary form of a signature starts with these three bytes, and
// with_document_type puts a document type after them.
constexpr const char* kBom = "\xEF\xBB\xBF";

// EVP_DecodeBlock always writes whole 3-byte groups, counting the bytes that "=" padding stands
// for. The padding is taken off again afterwards. The output never needs more room than the input,
// because every 4 characters give at most 3 bytes.
std::string Base64Decode(const std::string& text) {
  std::string out(text.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  // EVP_DecodeBlock returns a negative count for input it cannot decode, for example input whose
  // length is not a multiple of 4. The marker text makes any comparison with real bytes fail.
  if (n < 0) return "<invalid base64>";
  out.resize(static_cast<size_t>(n));
  // For "QQ==", EVP_DecodeBlock gives 3 bytes and pad is 2, so one byte is kept. For "QUI=", pad
  // is 1 and two bytes are kept.
  const size_t pad = text.size() >= 2 && text[text.size() - 1] == '=' ? (text[text.size() - 2] == '=' ? 2 : 1) : 0;
  out.resize(out.size() - pad);
  return out;
}

std::string Base64Encode(const std::string& bytes) {
  // Four characters for every started group of three bytes, plus one for the terminating zero that
  // EVP_EncodeBlock writes. For 5 bytes that is 4 * (7 / 3) + 1 = 9.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  // The returned count leaves out the terminating zero, so the resize drops it. EVP_EncodeBlock
  // writes no line breaks, which the no-line-break checks rely on.
  out.resize(static_cast<size_t>(n));
  return out;
}

// 32 lower-case hex digits in groups of 8, 4, 4, 4 and 12 joined by "-".
bool IsRandomId(const std::string& id) {
  // 36 characters are 32 hex digits plus four dashes. The dashes sit at positions 8, 13, 18 and
  // 23, so the groups are 8-4-4-4-12. Upper-case digits are rejected.
  if (id.size() != 36) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = id[i];
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string Sha1(const std::string& bytes) {
  unsigned char md[20];
  unsigned int len = 0;
  // EVP_Digest sets len to the digest size, 20 for SHA-1. The raw bytes are returned, not hex, so
  // a caller Base64-encodes them to compare with a DigestValue.
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha1(), nullptr);
  return std::string(reinterpret_cast<char*>(md), len);
}

// A parsed signature document with XPath over the ds and xades prefixes.
class SignedDoc {
 public:
  // XML_PARSE_NONET stops the parser from fetching anything over the network. The XPath context is
  // made only when parsing succeeds, so callers check ok() before querying.
  explicit SignedDoc(const std::string& bytes) {
    doc_ = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr, XML_PARSE_NONET);
    if (doc_ == nullptr) return;
    ctx_ = xmlXPathNewContext(doc_);
    xmlXPathRegisterNs(ctx_, BAD_CAST "ds", BAD_CAST kDs);
    xmlXPathRegisterNs(ctx_, BAD_CAST "xades", BAD_CAST kXAdESNamespace);
  }
  ~SignedDoc() {
    if (ctx_ != nullptr) xmlXPathFreeContext(ctx_);
    if (doc_ != nullptr) xmlFreeDoc(doc_);
  }
  bool ok() const { return doc_ != nullptr; }
  xmlNodePtr Root() const { return xmlDocGetRootElement(doc_); }

  // The node pointers belong to doc_ and stay valid only while this SignedDoc lives. An expression
  // that matches nothing gives an empty vector.
  std::vector<xmlNodePtr> Nodes(const std::string& xpath) const {
    std::vector<xmlNodePtr> out;
    xmlXPathObjectPtr r = xmlXPathEvalExpression(BAD_CAST xpath.c_str(), ctx_);
    if (r != nullptr && r->nodesetval != nullptr) {
      for (int i = 0; i < r->nodesetval->nodeNr; ++i) out.push_back(r->nodesetval->nodeTab[i]);
    }
    xmlXPathFreeObject(r);
    return out;
  }
  std::string Text(const std::string& xpath) const {
    // Wrapping the expression in string() turns a node-set into the string value of its first node
    // in document order. No match gives "", not a failure. For example, "//ds:Encoding" with no
    // such element yields "".
    xmlXPathObjectPtr r = xmlXPathEvalExpression(BAD_CAST("string(" + xpath + ")").c_str(), ctx_);
    std::string s = r != nullptr && r->stringval != nullptr ? reinterpret_cast<const char*>(r->stringval) : "";
    xmlXPathFreeObject(r);
    return s;
  }

 private:
  xmlDocPtr doc_ = nullptr;
  xmlXPathContextPtr ctx_ = nullptr;
};

// Element children are written as "prefix:name", and every other child as "#" plus its libxml node
// type. A whitespace text node would show up as "#3", so comparing with a list of element names
// alone also proves there is no text between them.
std::vector<std::string> ChildNames(xmlNodePtr node) {
  std::vector<std::string> names;
  for (xmlNodePtr c = node->children; c != nullptr; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) {
      names.push_back(std::string(c->ns && c->ns->prefix ? reinterpret_cast<const char*>(c->ns->prefix) : "") + ":" +
                      reinterpret_cast<const char*>(c->name));
    } else {
      names.push_back("#" + std::to_string(c->type));
    }
  }
  return names;
}

std::string Attr(xmlNodePtr node, const char* name) {
  xmlChar* v = xmlGetProp(node, BAD_CAST name);
  std::string s = v != nullptr ? reinterpret_cast<const char*>(v) : "<none>";
  xmlFree(v);
  return s;
}

class XAdESTest : public ::testing::Test {
 protected:
  // The stores, with their keys, certificates and environment variable, are built once for the
  // whole suite and shared by every test in it. A test that adds files to them has to remove those
  // files itself.
  static void SetUpTestSuite() { stores_ = new TestStores(); }
  static void TearDownTestSuite() {
    delete stores_;
    stores_ = nullptr;
  }
  // Each test starts from a reset signing library, so no state from an earlier test carries over.
  void SetUp() override { ResetExternalSigningLibrary(); }

  TestStores& Stores() { return *stores_; }

  // A signer over the "My" stores with the certificate at a position selected.
  std::shared_ptr<TCustomPodpisElektroniczny> Signer(int32_t index = 0) {
    // The index is a position in the certificate list of all "My" stores together. Index 0 is the
    // valid RSA signer that most tests use.
    auto signer = TPodpisElektroniczny::Create();
    signer->SetListaMagazynCertyfikatowName("My");
    signer->SetListaCertyfikatowIndex(index);
    return signer;
  }

  bool Verifies(const std::string& document, std::string* output = nullptr) {
    return Stores().Verifies(document, output);
  }

  // The declaration is read again on every call. Tests that compare a signature's carried content
  // with the input get the same bytes each time.
  static std::string Declaration() {
    return testsupport::ReadFile(testsupport::TestDataPath("declarations/pcc3-6_case.xml"));
  }

  // Owned by the suite: it is created in SetUpTestSuite and deleted in TearDownTestSuite. work_,
  // by contrast, is a new temporary folder for each test.
  static TestStores* stores_;
  testsupport::TempDir work_;
};

TestStores* XAdESTest::stores_ = nullptr;

// Only the first occurrence is replaced. If the text is missing, the test records a failure and
// gets the string back unchanged, so a tampering check cannot pass by changing nothing.
std::string Replaced(std::string s, const std::string& from, const std::string& to) {
  const size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

TEST_F(XAdESTest, SignedDeclarationVerifiesAndTamperingFails) {
  auto signer = Signer();
  const std::string xml = Declaration();
  const std::string signed_xml = signer->PodpiszXML(xml);
  // rfind with start position 0 checks for a prefix: the text form starts straight with the
  // signature element, with no XML declaration or byte order mark before it.
  EXPECT_EQ(signed_xml.rfind("<ds:Signature ", 0), 0u) << signed_xml.substr(0, 80);
  std::string out;
  EXPECT_TRUE(Verifies(signed_xml, &out)) << out;
  // The three changes break, in turn, the digest of the carried document, the digest of the signed
  // properties, and that same digest through one added space. Canonical XML keeps whitespace, so a
  // single space is enough to fail.
  EXPECT_FALSE(Verifies(Replaced(signed_xml, "KRZYSZTOF", "KRZYSZTOP")));
  EXPECT_FALSE(Verifies(Replaced(signed_xml, "<xades:Description>XML</xades:Description>",
                                 "<xades:Description>XMM</xades:Description>")));
  EXPECT_FALSE(Verifies(Replaced(signed_xml, "<xades:SignaturePolicyImplied>", "<xades:SignaturePolicyImplied> ")));

  // The declaration's root element is carried with its own whitespace; its XML declaration is not.
  SignedDoc doc(signed_xml);
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(signed_xml.find("<?xml"), std::string::npos);
  const auto carried = doc.Nodes("/ds:Signature/ds:Object[@Id]/*");
  ASSERT_EQ(carried.size(), 1u);
  EXPECT_STREQ(reinterpret_cast<const char*>(carried[0]->name), "Deklaracja");
  EXPECT_STREQ(reinterpret_cast<const char*>(carried[0]->ns->href), "http://crd.gov.pl/wzor/2023/12/13/13064/");
  // The declaration's own line breaks and indentation survive inside the signature. This is why
  // the whitespace checks in the next test exclude the carried object.
  EXPECT_NE(signed_xml.find("<Naglowek>\n    <KodFormularza"), std::string::npos);
}

TEST_F(XAdESTest, SignatureDocumentStructure) {
  auto signer = Signer();
  const std::string signed_xml = signer->PodpiszXML(Declaration());
  SignedDoc doc(signed_xml);
  ASSERT_TRUE(doc.ok());
  const xmlNodePtr sig = doc.Root();
  ASSERT_STREQ(reinterpret_cast<const char*>(sig->name), "Signature");

  // Element order, with no text between the signature's own elements.
  EXPECT_EQ(ChildNames(sig),
            (std::vector<std::string>{"ds:SignedInfo", "ds:SignatureValue", "ds:KeyInfo", "ds:Object", "ds:Object"}));
  EXPECT_EQ(
      ChildNames(doc.Nodes("/ds:Signature/ds:SignedInfo")[0]),
      (std::vector<std::string>{"ds:CanonicalizationMethod", "ds:SignatureMethod", "ds:Reference", "ds:Reference"}));
  for (xmlNodePtr ref : doc.Nodes("//ds:Reference")) {
    EXPECT_EQ(ChildNames(ref), (std::vector<std::string>{"ds:DigestMethod", "ds:DigestValue"}));
  }
  EXPECT_EQ(ChildNames(doc.Nodes("/ds:Signature/ds:KeyInfo")[0]), (std::vector<std::string>{"ds:X509Data"}));
  EXPECT_EQ(ChildNames(doc.Nodes("//ds:X509Data")[0]), (std::vector<std::string>{"ds:X509Certificate"}));
  const xmlNodePtr sp = doc.Nodes("//xades:SignedProperties")[0];
  EXPECT_EQ(ChildNames(sp),
            (std::vector<std::string>{"xades:SignedSignatureProperties", "xades:SignedDataObjectProperties"}));
  EXPECT_EQ(ChildNames(doc.Nodes("//xades:SignedSignatureProperties")[0]),
            (std::vector<std::string>{"xades:SigningCertificate", "xades:SignaturePolicyIdentifier"}));
  EXPECT_EQ(ChildNames(doc.Nodes("//xades:Cert")[0]),
            (std::vector<std::string>{"xades:CertDigest", "xades:IssuerSerial"}));
  EXPECT_EQ(ChildNames(doc.Nodes("//xades:IssuerSerial")[0]),
            (std::vector<std::string>{"ds:X509IssuerName", "ds:X509SerialNumber"}));
  EXPECT_EQ(ChildNames(doc.Nodes("//xades:SignaturePolicyIdentifier")[0]),
            (std::vector<std::string>{"xades:SignaturePolicyImplied"}));
  EXPECT_EQ(ChildNames(doc.Nodes("//xades:DataObjectFormat")[0]),
            (std::vector<std::string>{"xades:Description", "xades:MimeType", "xades:Encoding"}));
  EXPECT_EQ(doc.Nodes("//xades:SigningTime").size(), 0u);
  EXPECT_EQ(doc.Nodes("/ds:Signature/ds:Object[1]/@*").size(), 0u);

  // Algorithms.
  EXPECT_EQ(doc.Text("//ds:CanonicalizationMethod/@Algorithm"), "http://www.w3.org/TR/2001/REC-xml-c14n-20010315");
  EXPECT_EQ(doc.Text("//ds:SignatureMethod/@Algorithm"), "http://www.w3.org/2000/09/xmldsig#rsa-sha1");
  for (xmlNodePtr m : doc.Nodes("//ds:DigestMethod"))
    EXPECT_EQ(Attr(m, "Algorithm"), "http://www.w3.org/2000/09/xmldsig#sha1");
  // There are three digests: the two References and the signing certificate's CertDigest.
  EXPECT_EQ(doc.Nodes("//ds:DigestMethod").size(), 3u);
  EXPECT_EQ(doc.Nodes("//ds:Transforms").size(), 0u);

  // Ids and the links between them.
  const std::string signature_id = Attr(sig, "Id");
  const std::string signed_info_id = doc.Text("/ds:Signature/ds:SignedInfo/@Id");
  const std::string key_info_id = doc.Text("/ds:Signature/ds:KeyInfo/@Id");
  const std::string properties_id = Attr(sp, "Id");
  const std::string document_id = doc.Text("/ds:Signature/ds:Object[2]/@Id");
  // A set with five entries proves that the five Ids are all different. Each Id is "ID-" followed
  // by a random id in the form IsRandomId accepts.
  const std::set<std::string> ids{signature_id, signed_info_id, key_info_id, properties_id, document_id};
  EXPECT_EQ(ids.size(), 5u);
  for (const auto& id : ids) EXPECT_TRUE(id.rfind("ID-", 0) == 0 && IsRandomId(id.substr(3))) << id;
  const auto refs = doc.Nodes("//ds:Reference");
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(Attr(refs[0], "URI"), "#" + document_id);
  EXPECT_EQ(Attr(refs[0], "Type"), "<none>");
  EXPECT_EQ(Attr(refs[0], "Id"), "<none>");
  EXPECT_EQ(Attr(refs[1], "URI"), "#" + properties_id);
  EXPECT_EQ(Attr(refs[1], "Type"), "http://uri.etsi.org/01903#SignedProperties");
  EXPECT_EQ(doc.Text("//xades:QualifyingProperties/@Target"), "#" + signature_id);
  EXPECT_EQ(doc.Text("//xades:DataObjectFormat/@ObjectReference"), "#" + document_id);
  EXPECT_EQ(doc.Text("//xades:Description"), "XML");
  EXPECT_EQ(doc.Text("//xades:MimeType"), "text/xml");
  EXPECT_EQ(doc.Text("//xades:Encoding"), "binary");
  EXPECT_EQ(doc.Text("/ds:Signature/ds:Object[2]/@MimeType"), "");
  EXPECT_EQ(doc.Text("/ds:Signature/ds:Object[2]/@Encoding"), "");

  // The signing certificate, its digest, issuer and serial; no Base64 value breaks lines.
  const std::string der = Stores().signer.cert_der;
  EXPECT_EQ(doc.Text("//ds:X509Certificate"), Base64Encode(der));
  EXPECT_EQ(doc.Text("//xades:CertDigest/ds:DigestValue"), Base64Encode(Sha1(der)));
  EXPECT_EQ(doc.Text("//ds:X509IssuerName"), "CN=Test CA Dorvane,O=Tarvzef Test,C=PL");
  EXPECT_EQ(doc.Text("//ds:X509SerialNumber"), "78187493520");  // 0x1234567890
  for (const char* value : {"//ds:SignatureValue", "//ds:X509Certificate", "(//ds:DigestValue)[1]",
                            "(//ds:DigestValue)[2]", "(//ds:DigestValue)[3]"}) {
    const std::string text = doc.Text(value);
    EXPECT_FALSE(text.empty()) << value;
    EXPECT_EQ(text.find_first_of(" \r\n\t"), std::string::npos) << value;
  }
  // A 2048-bit RSA signature is 256 bytes, and 4 * ceil(256 / 3) = 4 * 86 = 344 Base64 characters
  // with no line breaks.
  EXPECT_EQ(doc.Text("//ds:SignatureValue").size(), 344u);  // 2048-bit RSA
  // No text at all between the signature's own elements, outside the carried document.
  EXPECT_EQ(doc.Nodes("//ds:*[not(ancestor::ds:Object[@Id])]/text()[normalize-space(.)='']").size(), 0u);
  EXPECT_EQ(doc.Nodes("//xades:*/text()[normalize-space(.)='']").size(), 0u);
}

TEST_F(XAdESTest, OneSignerKeepsItsIdsAndEachOperationHasItsOwn) {
  auto signer = Signer();
  const std::string first = signer->PodpiszXML(Declaration());
  const std::string second = signer->PodpiszXML(Replaced(Declaration(), "KRZYSZTOF", "ANNA"));
  const std::string binary = signer->PodpiszBase64("PK\x03\x04 data");
  for (const std::string* s : {&first, &second, &binary}) {
    std::string out;
    EXPECT_TRUE(Verifies(*s, &out)) << out;
  }
  // Collects the value of every Id attribute in document order, so two documents' lists can be
  // compared position by position.
  auto ids = [](const std::string& s) {
    SignedDoc doc(s);
    std::vector<std::string> out;
    for (xmlNodePtr n : doc.Nodes("//@Id")) {
      xmlChar* v = xmlNodeGetContent(n);
      out.emplace_back(reinterpret_cast<const char*>(v));
      xmlFree(v);
    }
    return out;
  };
  const auto ids1 = ids(first), ids2 = ids(second), ids3 = ids(binary);
  EXPECT_EQ(ids1.size(), 5u);
  // The same signer gives both XML signatures the same five Ids. The binary signature adds five
  // Ids of its own, giving ten distinct Ids in all.
  EXPECT_EQ(ids1, ids2);
  std::set<std::string> all(ids1.begin(), ids1.end());
  all.insert(ids3.begin(), ids3.end());
  EXPECT_EQ(all.size(), 10u);
  SignedDoc d1(first), d2(second);
  // Same Ids but different content: the document digest and the signature value must still differ
  // between the two signatures.
  EXPECT_NE(d1.Text("(//ds:DigestValue)[1]"), d2.Text("(//ds:DigestValue)[1]"));
  EXPECT_NE(d1.Text("//ds:SignatureValue"), d2.Text("//ds:SignatureValue"));
}

TEST_F(XAdESTest, BinaryFormCarriesTheExactBytes) {
  std::string bytes;
  // All 256 byte values, twice, give 512 bytes. These include zero bytes, high bytes and bytes
  // that are not valid UTF-8, all of which must come back unchanged.
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  bytes += bytes;
  auto signer = Signer();
  const std::string signed_doc = signer->PodpiszBase64(bytes);
  // The binary form starts with a byte order mark and only then with the signature element, unlike
  // the text form of PodpiszXML.
  ASSERT_EQ(signed_doc.substr(0, 3), kBom);
  EXPECT_EQ(signed_doc.substr(3, 14), "<ds:Signature ");
  std::string out;
  EXPECT_TRUE(Verifies(signed_doc, &out)) << out;
  SignedDoc doc(signed_doc);
  ASSERT_TRUE(doc.ok());
  const std::string encoded = doc.Text("/ds:Signature/ds:Object[2]");
  EXPECT_EQ(encoded.find_first_of("\r\n "), std::string::npos);
  EXPECT_EQ(Base64Decode(encoded), bytes);
  EXPECT_EQ(doc.Text("/ds:Signature/ds:Object[2]/@MimeType"), "text/plain");
  EXPECT_EQ(doc.Text("/ds:Signature/ds:Object[2]/@Encoding"), "http://www.w3.org/2000/09/xmldsig#base64");
  EXPECT_EQ(doc.Text("//xades:Description"), "BINARY_FORMAT [ZIP]");
  EXPECT_EQ(doc.Text("//xades:MimeType"), "application/zip");
  EXPECT_EQ(doc.Text("//xades:Encoding"), "binary");
  const std::string first_char = encoded.substr(0, 1);
  // The first six bytes are 0 to 5, whose Base64 is "AAECAwQF". Swapping in "BAECAwQF" changes
  // only the first decoded byte, and the other branch keeps the replacement different from the
  // original if the start was not "A".
  EXPECT_FALSE(Verifies(Replaced(signed_doc, encoded.substr(0, 8), first_char == "A" ? "BAECAwQF" : "AAECAwQF")));
}

TEST_F(XAdESTest, ZipFormOfADeclarationSignsAndUnpacks) {
  auto signer = Signer();
  // ZipData packs the declaration into a zip archive. The carried Base64 is decoded back to that
  // archive, and unzip -p prints its entry XMLZ.XML, which must equal the original declaration.
  const std::string signed_doc = signer->PodpiszBase64(ZipData(Declaration()));
  std::string out;
  EXPECT_TRUE(Verifies(signed_doc, &out)) << out;
  SignedDoc doc(signed_doc);
  testsupport::WriteFile(work_ / "back.zip", Base64Decode(doc.Text("/ds:Signature/ds:Object[2]")));
  const auto unzipped = testsupport::RunProcess({"unzip", "-p", work_ / "back.zip", "XMLZ.XML"});
  EXPECT_EQ(unzipped.exit_code, 0) << unzipped.err;
  EXPECT_EQ(unzipped.out, Declaration());
}

TEST_F(XAdESTest, OnlyTheRootElementIsCarriedAndDeclaredEncodingsAreRead) {
  auto signer = Signer();
  // The input is declared as ISO-8859-2 and has comments and a processing instruction on both
  // sides of its root element. Only the root element, converted to UTF-8, may reach the signature.
  const std::string signed_xml = signer->PodpiszXML(
      "<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?>\n<!-- przed -->\n<?obrobka x?>\n"
      "<Dane a=\"1\">\xB3\xF3\x64\xBC &amp; &#13;</Dane>\n<!-- po -->\n");
  std::string out;
  EXPECT_TRUE(Verifies(signed_xml, &out)) << out;
  SignedDoc doc(signed_xml);
  EXPECT_EQ(doc.Text("/ds:Signature/ds:Object[2]/Dane"), "łódź & \r");
  // Canonical XML writes a carriage return as "&#xD;" and "&" as "&amp;". The carried element
  // closes directly before the end tags of the object and the signature.
  EXPECT_NE(signed_xml.find("<Dane a=\"1\">łódź &amp; &#xD;</Dane></ds:Object></ds:Signature>"), std::string::npos);
  EXPECT_EQ(signed_xml.find("przed"), std::string::npos);
  EXPECT_EQ(signed_xml.find("obrobka"), std::string::npos);
  EXPECT_EQ(signed_xml.find(" po "), std::string::npos);
}

// A declaration is canonicalized while it is read; one with a document type declaration goes the
// way of a parsed tree. Both ways give the same bytes, for real documents and for the corners of
// canonical XML: namespaces rendered only where their binding changes (a redeclared "ds" included),
// attribute order, escapes, CDATA, processing instructions, what stands outside the root.
TEST_F(XAdESTest, ReadingWithoutATreeGivesTheBytesOfTheTree) {
  // Every .xml file under the declarations and upo test data goes into the list, followed by the
  // crafted cases below.
  std::vector<std::pair<std::string, std::string>> documents;
  for (const char* folder : {"declarations", "upo"}) {
    for (const auto& e : fs::directory_iterator(testsupport::TestDataPath(folder))) {
      if (e.path().extension() == ".xml") documents.emplace_back(e.path().filename(), testsupport::ReadFile(e.path()));
    }
  }
  const std::pair<std::string, std::string> crafted[] = {
      {"namespaces",
       "<r xmlns=\"urn:d\" xmlns:p=\"urn:p\" xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><p:a xmlns:p=\"urn:p\" "
       "xmlns:q=\"urn:q\" xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><b xmlns=\"\"><c xmlns=\"urn:d2\"/><d "
       "xmlns=\"\"/></b><ds:x xmlns:ds=\"urn:other\"><ds:y xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"/></ds:x>"
       "</p:a><q:z xmlns:q=\"urn:q\"/></r>"},
      {"attribute order",
       "<r z=\"1\" a=\"2\" xmlns:b=\"urn:b\" xmlns:a=\"urn:z\" b:y=\"3\" a:x=\"4\" xml:lang=\"pl\" b:a=\"5\"/>"},
      {"escapes",
       "<r a=\"&amp;&lt;&gt;&quot;&apos;&#9;&#10;&#13; x\ty\" b='\"' c=\"x&#38;y\">t &amp; &lt; &gt; &#13; ]]&gt; "
       "\"' &#x142;</r>"},
      {"cdata, instructions and comments",
       "<?xml version=\"1.0\"?>\n<!-- before --><?before x?>\n<r>\n  <![CDATA[<&>\r\n]]><?pi  data here ?><?empty?>"
       "<!-- inside -->tail<e/><f></f>\n</r>\n<!-- after --><?after?>"},
      {"encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?><Dane a=\"\xB3\">\xB3\xF3\x64\xBC</Dane>"},
      {"byte order mark", "\xEF\xBB\xBF<r>zażółć</r>"},
      {"a prefix nothing declares", "<r b=\"1\" p:a=\"2\"><p:e/></r>"},
  };
  documents.insert(documents.end(), std::begin(crafted), std::end(crafted));
  // The document type goes after the XML declaration, when there is one.
  auto with_document_type = [](const std::string& xml) {
    // The insertion point is the end of the first "?>" when the text has an XML declaration.
    // Otherwise it is just after a leading byte order mark, or else position 0. For example,
    // "\xEF\xBB\xBF<r>" gets the document type at position 3.
    const size_t declaration_end = xml.find("<?xml") != std::string::npos ? xml.find("?>") + 2 : 0;
    const size_t at = xml.compare(0, 3, kBom) == 0 && declaration_end == 0 ? 3 : declaration_end;
    return xml.substr(0, at) + "<!DOCTYPE r>" + xml.substr(at);
  };
  // The seven crafted cases plus at least three real documents. The check fails early if the
  // test-data folders were not found.
  ASSERT_GE(documents.size(), 10u);
  auto signer = Signer();
  for (const auto& [name, xml] : documents) {
    SCOPED_TRACE(name);
    const std::string streamed = signer->PodpiszXML(xml);
    const std::string through_tree = signer->PodpiszXML(with_document_type(xml));
    // The position of the first differing byte in both outputs, so a failure shows 60 bytes from
    // each side at that point.
    const auto diverge = std::mismatch(streamed.begin(), streamed.end(), through_tree.begin(), through_tree.end());
    EXPECT_TRUE(streamed == through_tree)
        << "first difference at byte " << (diverge.first - streamed.begin()) << ": \""
        << streamed.substr(static_cast<size_t>(diverge.first - streamed.begin()), 60) << "\" against \""
        << through_tree.substr(static_cast<size_t>(diverge.second - through_tree.begin()), 60) << "\"";
    std::string out;
    EXPECT_TRUE(Verifies(streamed, &out)) << out;
  }
}

TEST_F(XAdESTest, IssuerNameRule) {
  // Characters above U+00FF give "CN=" and the common name; ISO-8859-1 characters keep the name.
  testsupport::CertificateSpec ca_spec;
  ca_spec.subject = {{"C", "PL"}, {"L", "Kraków"}, {"CN", "Urząd Krakowski"}};
  ca_spec.is_ca = true;
  ca_spec.key = Stores().ca_key;
  testsupport::CertificateSpec latin_spec = ca_spec;
  latin_spec.subject = {{"C", "PL"}, {"L", "Kraków"}, {"CN", "Urzad Krakowski"}};
  // Both issuer CAs reuse the suite's CA key. They differ only in whether the common name holds a
  // character above U+00FF.
  const auto polish_ca = testsupport::MakeCertificate(ca_spec);
  const auto latin_ca = testsupport::MakeCertificate(latin_spec);
  testsupport::CertificateSpec leaf;
  leaf.subject = {{"CN", "X"}};
  struct Case {
    testsupport::TestCertificate cert;
    std::string expected;
  };
  const Case cases[] = {
      {Stores().signer, "CN=Test CA Dorvane,O=Tarvzef Test,C=PL"},
      {Stores().lodz, "CN=Centrum Łódź"},
      {Stores().Issue(leaf, &polish_ca), "CN=Urząd Krakowski"},
      {Stores().Issue(leaf, &latin_ca), "CN=Urzad Krakowski,L=Kraków,C=PL"},
  };
  for (const Case& c : cases) {
    // The rule is applied to the parsed leaf certificate, whose issuer name decides the result.
    const auto cert = platform::X509Certificate::FromDer(c.cert.cert_der);
    ASSERT_TRUE(cert);
    EXPECT_EQ(XAdESIssuerName(*cert), c.expected);
  }
  // The signature carries the rule's result: h_lodz is at position 6 of "My".
  const std::string signed_xml = Signer(6)->PodpiszXML(std::string("<a/>"));
  std::string out;
  EXPECT_TRUE(Verifies(signed_xml, &out)) << out;
  EXPECT_EQ(SignedDoc(signed_xml).Text("//ds:X509IssuerName"), "CN=Centrum Łódź");
}

TEST_F(XAdESTest, BufferFormNeedsRoomForTheTerminatingZero) {
  auto signer = Signer();
  const std::string xml = "<a>tekst</a>";
  // The ids are the signer's and the RSA PKCS#1 signature is deterministic, so the text form gives
  // the length the buffer form will need.
  const std::string expected = signer->PodpiszXML(xml);
  EXPECT_TRUE(Verifies(expected));
  // The buffer is one byte longer than the text and filled with 'x', so a call that fails can be
  // seen to write nothing into it.
  std::vector<char> buffer(expected.size() + 1, 'x');
  // A size equal to the text length leaves no room for the terminating zero. The call fails, and
  // the buffer stays all 'x'.
  EXPECT_FALSE(signer->PodpiszXML(xml.c_str(), buffer.data(), static_cast<int32_t>(expected.size())));
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), std::string(expected.size() + 1, 'x'));
  // A buffer without room is a failure with a text of its own.
  EXPECT_EQ(signer->GetLastErrorText(), "Bufor na podpisany dokument jest za mały: potrzeba " +
                                            std::to_string(expected.size() + 1) + " bajtów, jest " +
                                            std::to_string(expected.size()) + ".");
  ASSERT_TRUE(signer->PodpiszXML(xml.c_str(), buffer.data(), static_cast<int32_t>(buffer.size())));
  EXPECT_EQ(std::string(buffer.data()), expected);
  // A negative size fails as well.
  EXPECT_FALSE(signer->PodpiszXML(xml.c_str(), buffer.data(), -1));

  // A caught failure is kept until the next failure.
  EXPECT_FALSE(signer->PodpiszXML("<a>", buffer.data(), static_cast<int32_t>(buffer.size())));
  const std::string message = signer->GetLastErrorText();
  EXPECT_NE(message.find("Nie można odczytać dokumentu XML do podpisania"), std::string::npos) << message;
  // A later success does not clear the error text. Only the next failure replaces it, as the
  // size-10 call shows.
  ASSERT_TRUE(signer->PodpiszXML(xml.c_str(), buffer.data(), static_cast<int32_t>(buffer.size())));
  EXPECT_EQ(signer->GetLastErrorText(), message);
  EXPECT_FALSE(signer->PodpiszXML(xml.c_str(), buffer.data(), 10));
  EXPECT_NE(signer->GetLastErrorText().find("za mały"), std::string::npos);
}

TEST_F(XAdESTest, FailuresGiveClearTextsWithoutSecrets) {
  // An extra store folder under CurrentUser. It is filled with four broken cases here and removed
  // at the end, because the suite shares the stores with the other tests.
  const std::string store = Stores().Path("CurrentUser/Bledy");
  TestStores& s = Stores();
  // Each leaf gets its own serial, issued through the shared stores with a new common name, so the
  // four certificates can be told apart.
  auto leaf = [&](const char* cn, long serial) {
    testsupport::CertificateSpec spec;
    spec.subject = {{"CN", cn}};
    spec.serial = serial;
    return s.Issue(spec);
  };
  // a: encrypted key; b: key that others can read; c: the key of another certificate; d: no key.
  testsupport::WriteCertificatePem(store + "/a.pem", leaf("Zaszyfrowany", 601));
  testsupport::WriteKeyPem(store + "/a.key", s.signer_key, "tajne-haslo");
  testsupport::WriteCertificatePem(store + "/b.pem", leaf("Otwarty", 602));
  testsupport::WriteKeyPem(store + "/b.key", s.signer_key, nullptr, 0644);
  testsupport::WriteCertificatePem(store + "/c.pem", leaf("Obcy klucz", 603));
  testsupport::WriteKeyPem(store + "/c.key", s.ca_key);
  testsupport::WriteCertificatePem(store + "/d.pem", leaf("Bez klucza", 604));

  struct Case {
    const char* stores;
    int32_t index;
    std::string xml;
    std::string expected;
  };
  const Case cases[] = {
      {"My", -1, "<a/>", "Nie wybrano certyfikatu do podpisania."},
      {"My", 5, "<a/>", "Certyfikat ma klucz innego rodzaju niż RSA; podpis wymaga klucza RSA."},
      {"Bledy", 0, "<a/>", "(klucz zaszyfrowany lub uszkodzony)"},
      {"Bledy", 1, "<a/>", "jest dostępny dla innych użytkowników"},
      {"Bledy", 2, "<a/>", "Klucz prywatny nie należy do certyfikatu."},
      {"Bledy", 3, "<a/>", "Magazyn nie zawiera klucza prywatnego certyfikatu."},
      {"My", 0, "", "Nie można odczytać dokumentu XML do podpisania"},
      {"My", 0, "<a><b></a>", "Nie można odczytać dokumentu XML do podpisania ("},
  };
  // Each case is checked three ways: the string form must throw, the buffer form must return false
  // with the same text, and the messages must contain neither the key password nor a PEM key
  // marker.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stores) + " " + std::to_string(c.index) + " " + c.expected);
    auto signer = TPodpisElektroniczny::Create();
    signer->SetListaMagazynCertyfikatowName(c.stores);
    signer->SetListaCertyfikatowIndex(c.index);
    try {
      signer->PodpiszXML(c.xml);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find("tajne-haslo"), std::string::npos);
      EXPECT_EQ(std::string(e.what()).find("PRIVATE KEY"), std::string::npos);
    }
    char buffer[64 * 1024];
    EXPECT_FALSE(signer->PodpiszXML(c.xml.c_str(), buffer, sizeof buffer));
    EXPECT_NE(signer->GetLastErrorText().find(c.expected), std::string::npos) << signer->GetLastErrorText();
    // Only the cases with a valid document fail because of the certificate. Those must make
    // PodpiszBase64 throw as well, whatever the data.
    if (c.xml == "<a/>") {
      EXPECT_THROW(signer->PodpiszBase64("dane"), std::runtime_error);
    }
  }
  // Removing the folder keeps later tests that list the CurrentUser stores from seeing these four
  // certificates.
  fs::remove_all(store);
}

TEST(ElementIds, RandomGroupsOfHexDigits) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    // Fifty calls: each id must have the 8-4-4-4-12 lower-case hex form, and the set must end up
    // with fifty entries, so no id repeats.
    const std::string id = NewElementId();
    EXPECT_TRUE(IsRandomId(id)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 50u);
}

}  // namespace

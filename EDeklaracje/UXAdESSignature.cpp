#include "EDeklaracje/UXAdESSignature.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/valid.h>
#include <openssl/evp.h>
#include <xmlsec/strings.h>
#include <xmlsec/templates.h>
#include <xmlsec/xmlsec.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "lib/UBase64.h"
#include "platform/Utf.h"
#include "platform/XmlCanonical.h"
#include "platform/XmlSec.h"

namespace {

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }
const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }

struct DocDeleter {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocDeleter>;

struct XmlCharDeleter {
  void operator()(xmlChar* p) const { xmlFree(p); }
};

[[noreturn]] void Fail(const std::string& text) { throw std::runtime_error(text); }

template <class T>
T* Check(T* p) {
  if (p == nullptr) Fail("Nie można zbudować dokumentu podpisu (brak pamięci).");
  return p;
}

xmlNodePtr AddElement(xmlNodePtr parent, xmlNsPtr ns, const char* name, const std::string* text = nullptr) {
  xmlNodePtr node =
      text != nullptr ? xmlNewTextChild(parent, ns, X(name), X(*text)) : xmlNewChild(parent, ns, X(name), nullptr);
  return Check(node);
}

void SetAttribute(xmlNodePtr node, const char* name, const std::string& value) {
  Check(xmlSetProp(node, X(name), X(value)));
}

// Makes an Id attribute findable by the same-document references.
void SetId(xmlNodePtr node, const std::string& id) {
  xmlAttrPtr attr = Check(xmlSetProp(node, X("Id"), X(id)));
  if (xmlGetID(node->doc, X(id)) == nullptr) xmlAddID(nullptr, node->doc, X(id), attr);
}

// The XAdES qualifying properties of the signing certificate and the document object.
void AddQualifyingProperties(xmlNodePtr object, xmlNsPtr ds, const TRec& ctx, const TXAdESDataObjectFormat& format) {
  const platform::X509Certificate& cert = *ctx.Certificate;
  xmlNodePtr qp = Check(xmlNewDocNode(object->doc, nullptr, X("QualifyingProperties"), nullptr));
  xmlAddChild(object, qp);
  xmlNsPtr xades = Check(xmlNewNs(qp, X(kXAdESNamespace), X("xades")));
  xmlSetNs(qp, xades);
  SetAttribute(qp, "Target", "#" + ctx.Signature_0);

  xmlNodePtr sp = AddElement(qp, xades, "SignedProperties");
  SetId(sp, ctx.SignedProperties_0);

  xmlNodePtr ssp = AddElement(sp, xades, "SignedSignatureProperties");
  xmlNodePtr c = AddElement(AddElement(ssp, xades, "SigningCertificate"), xades, "Cert");
  xmlNodePtr digest = AddElement(c, xades, "CertDigest");
  SetAttribute(AddElement(digest, ds, "DigestMethod"), "Algorithm", reinterpret_cast<const char*>(xmlSecHrefSha1));
  const std::string digest_value = Base64Encode(cert.Sha1Digest());
  AddElement(digest, ds, "DigestValue", &digest_value);
  xmlNodePtr issuer_serial = AddElement(c, xades, "IssuerSerial");
  const std::string issuer = XAdESIssuerName(cert);
  const std::string serial = cert.SerialNumberDecimal();
  AddElement(issuer_serial, ds, "X509IssuerName", &issuer);
  AddElement(issuer_serial, ds, "X509SerialNumber", &serial);
  AddElement(AddElement(ssp, xades, "SignaturePolicyIdentifier"), xades, "SignaturePolicyImplied");

  xmlNodePtr dof = AddElement(AddElement(sp, xades, "SignedDataObjectProperties"), xades, "DataObjectFormat");
  SetAttribute(dof, "ObjectReference", "#" + ctx.Dokument_0);
  const std::string description = format.Description, mime = format.MimeType, encoding = format.Encoding;
  AddElement(dof, xades, "Description", &description);
  AddElement(dof, xades, "MimeType", &mime);
  AddElement(dof, xades, "Encoding", &encoding);
}

bool IsBlankText(xmlNodePtr node) {
  if (node->type != XML_TEXT_NODE) return false;
  for (const xmlChar* p = node->content; p != nullptr && *p != 0; ++p) {
    if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') return false;
  }
  return true;
}

// Removes the line breaks that the template calls put between the signature's own elements; the
// carried document keeps its own.
void RemoveLayoutText(xmlNodePtr element, xmlNodePtr document_object) {
  for (xmlNodePtr child = element->children; child != nullptr;) {
    xmlNodePtr next = child->next;
    if (IsBlankText(child)) {
      xmlUnlinkNode(child);
      xmlFreeNode(child);
    } else if (child->type == XML_ELEMENT_NODE && child != document_object) {
      RemoveLayoutText(child, document_object);
    }
    child = next;
  }
}

xmlNodePtr FindChild(xmlNodePtr parent, const xmlChar* name) {
  for (xmlNodePtr c = parent->children; c != nullptr; c = c->next) {
    if (c->type == XML_ELEMENT_NODE && xmlStrEqual(c->name, name)) return c;
  }
  return nullptr;
}

// The signature value is written with line breaks; it is not covered by the signature, so they
// are taken out afterwards.
void CompactSignatureValue(xmlNodePtr signature) {
  xmlNodePtr value = FindChild(signature, xmlSecNodeSignatureValue);
  if (value == nullptr) return;
  std::unique_ptr<xmlChar, XmlCharDeleter> text(xmlNodeGetContent(value));
  std::string compact;
  for (const xmlChar* p = text.get(); p != nullptr && *p != 0; ++p) {
    if (*p != '\n' && *p != '\r' && *p != ' ' && *p != '\t') compact += static_cast<char>(*p);
  }
  xmlNodeSetContent(value, nullptr);
  xmlNodeAddContentLen(value, X(compact), static_cast<int>(compact.size()));
}

// The ds:Signature skeleton: SignedInfo with its two references, SignatureValue, KeyInfo with the
// certificate, and the object with the qualifying properties. The document object is added by the
// caller and returned here empty.
xmlNodePtr BuildSignature(xmlDocPtr doc, const TRec& ctx, const TXAdESDataObjectFormat& format, const char* mime_type,
                          const char* encoding, xmlNodePtr& document_object) {
  xmlNodePtr sig = Check(platform::CreateRsaSha1SignatureTemplate(doc, ctx.Signature_0, "ds"));
  xmlDocSetRootElement(doc, sig);
  SetId(sig, ctx.Signature_0);
  xmlNsPtr ds = Check(xmlSearchNsByHref(doc, sig, xmlSecDSigNs));

  xmlNodePtr signed_info = Check(FindChild(sig, xmlSecNodeSignedInfo));
  SetId(signed_info, ctx.SignedInfo_0);
  Check(platform::AddSha1Reference(sig, "#" + ctx.Dokument_0, nullptr));
  Check(platform::AddSha1Reference(sig, "#" + ctx.SignedProperties_0, kSignedPropertiesType));

  xmlNodePtr key_info = Check(xmlSecTmplSignatureEnsureKeyInfo(sig, X(ctx.KeyInfo_0)));
  SetId(key_info, ctx.KeyInfo_0);
  xmlNodePtr certificate = Check(xmlSecTmplX509DataAddCertificate(Check(xmlSecTmplKeyInfoAddX509Data(key_info))));
  const std::string der = Base64Encode(ctx.Certificate->Der());
  xmlNodeAddContentLen(certificate, X(der), static_cast<int>(der.size()));

  AddQualifyingProperties(Check(xmlSecTmplSignatureAddObject(sig, nullptr, nullptr, nullptr)), ds, ctx, format);
  document_object = Check(xmlSecTmplSignatureAddObject(sig, X(ctx.Dokument_0), mime_type ? X(mime_type) : nullptr,
                                                       encoding ? X(encoding) : nullptr));
  SetId(document_object, ctx.Dokument_0);
  return sig;
}

// The whole document in canonical form (inclusive XML Canonicalization 1.0, without comments).
std::string Canonical(xmlDocPtr doc, size_t expected_size) {
  std::string out;
  out.reserve(expected_size);
  if (!platform::CanonicalForm(doc, nullptr, out)) Fail("Nie można zapisać podpisanego dokumentu.");
  return out;
}

void CheckContext(const TRec& ctx) {
  if (!ctx.Certificate || !ctx.Key) Fail("Brak certyfikatu lub klucza do podpisu.");
}

std::string SignAndSave(xmlDocPtr doc, xmlNodePtr sig, xmlNodePtr document_object, const TRec& ctx,
                        size_t expected_size) {
  RemoveLayoutText(sig, document_object);
  std::string error;
  if (!platform::SignXmlTemplate(sig, ctx.Key, error)) Fail(error);
  CompactSignatureValue(sig);
  return Canonical(doc, expected_size);
}

void EnsureEngine() {
  std::string error;
  if (!platform::EnsureXmlSecInitialised(error)) Fail(error);
}

[[noreturn]] void FailUnreadable(const std::string& parser_error) {
  std::string text = "Nie można odczytać dokumentu XML do podpisania";
  if (!parser_error.empty()) text += " (" + parser_error + ")";
  Fail(text + ".");
}

bool EndsWith(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A SHA-1 digest computed a piece at a time.
class Sha1 {
 public:
  Sha1() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha1(), nullptr) != 1) Fail("Nie udało się obliczyć skrótu dokumentu.");
  }
  void Update(std::string_view bytes) { EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()); }
  std::string Final() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx_.get(), md, &len) != 1) Fail("Nie udało się obliczyć skrótu dokumentu.");
    return std::string(reinterpret_cast<char*>(md), len);
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

// The document object's content goes into the result and into the object's digest at once.
class ContentSink : public platform::CanonicalSink {
 public:
  ContentSink(std::string& out, Sha1& digest) : out_(out), digest_(digest) {}
  void Write(std::string_view bytes) override {
    out_.append(bytes);
    digest_.Update(bytes);
  }

 private:
  std::string& out_;
  Sha1& digest_;
};

// Puts a digest into the DigestValue of the signature's reference to uri.
void SetReferenceDigest(xmlNodePtr signature, const std::string& uri, const std::string& digest) {
  xmlNodePtr signed_info = Check(FindChild(signature, xmlSecNodeSignedInfo));
  for (xmlNodePtr ref = signed_info->children; ref != nullptr; ref = ref->next) {
    if (ref->type != XML_ELEMENT_NODE || !xmlStrEqual(ref->name, xmlSecNodeReference)) continue;
    std::unique_ptr<xmlChar, XmlCharDeleter> ref_uri(xmlGetProp(ref, xmlSecAttrURI));
    if (!ref_uri || uri != reinterpret_cast<const char*>(ref_uri.get())) continue;
    xmlNodePtr value = Check(FindChild(ref, xmlSecNodeDigestValue));
    const std::string text = Base64Encode(digest);
    xmlNodeSetContent(value, nullptr);
    xmlNodeAddContentLen(value, X(text), static_cast<int>(text.size()));
    return;
  }
  Fail("Nie można zbudować dokumentu podpisu.");
}

std::string CanonicalOf(xmlNodePtr element) {
  std::string out;
  if (!platform::CanonicalForm(element->doc, element, out)) Fail("Nie można zapisać podpisanego dokumentu.");
  return out;
}

// The signature document around a document object whose content (what stands between its start
// and end tags in canonical form) `write_content` writes: the declaration canonicalized while it is
// read, or the Base64 text of binary data. Only the small signature document is a tree. The
// object's digest is taken over its canonical start tag, the content and its end tag; the content
// is written into the result once, and the canonical form of the rest of the document is put around
// it. nullopt when write_content cannot write the content (it returns false).
template <class WriteContent>
std::optional<std::string> SignAroundContent(const TRec& ctx, const TXAdESDataObjectFormat& format,
                                             const char* mime_type, const char* encoding, size_t expected_size,
                                             WriteContent&& write_content) {
  DocPtr doc(Check(xmlNewDoc(X("1.0"))));
  xmlNodePtr document_object = nullptr;
  xmlNodePtr sig = BuildSignature(doc.get(), ctx, format, mime_type, encoding, document_object);
  RemoveLayoutText(sig, document_object);

  constexpr std::string_view kObjectEnd = "</ds:Object>";
  std::string start_tag = CanonicalOf(document_object);
  if (!EndsWith(start_tag, kObjectEnd)) Fail("Nie można zapisać podpisanego dokumentu.");
  start_tag.resize(start_tag.size() - kObjectEnd.size());

  // Reserved address space costs no memory until it is written; the canonical form of a
  // declaration is seldom much longer than its text.
  std::string out;
  out.reserve(expected_size + expected_size / 4 + 16384);
  Sha1 object_digest;
  object_digest.Update(start_tag);
  ContentSink sink(out, object_digest);
  if (!write_content(sink)) return std::nullopt;
  object_digest.Update(kObjectEnd);
  SetReferenceDigest(sig, "#" + ctx.Dokument_0, object_digest.Final());

  xmlAttrPtr properties_id = xmlGetID(doc.get(), X(ctx.SignedProperties_0));
  if (properties_id == nullptr || properties_id->parent == nullptr) Fail("Nie można zbudować dokumentu podpisu.");
  Sha1 properties_digest;
  properties_digest.Update(CanonicalOf(properties_id->parent));
  SetReferenceDigest(sig, "#" + ctx.SignedProperties_0, properties_digest.Final());

  std::string signature_value, error;
  if (!platform::SignRsaSha1(ctx.Key, CanonicalOf(Check(FindChild(sig, xmlSecNodeSignedInfo))), signature_value, error)) {
    Fail(error);
  }
  xmlNodePtr value = Check(FindChild(sig, xmlSecNodeSignatureValue));
  const std::string value_text = Base64Encode(signature_value);
  xmlNodeSetContent(value, nullptr);
  xmlNodeAddContentLen(value, X(value_text), static_cast<int>(value_text.size()));

  constexpr std::string_view kDocumentEnd = "</ds:Object></ds:Signature>";
  std::string head = Canonical(doc.get(), 16384);
  if (!EndsWith(head, kDocumentEnd)) Fail("Nie można zapisać podpisanego dokumentu.");
  head.resize(head.size() - kDocumentEnd.size());
  out.insert(0, head);
  out.append(kDocumentEnd);
  return out;
}

}  // namespace

std::string XAdESIssuerName(const platform::X509Certificate& cert) {
  const std::string dn = cert.IssuerDistinguishedName();
  for (char32_t cp : platform::DecodeUtf8(dn)) {
    if (cp > 0xFF) return "CN=" + cert.IssuerName().CommonName;
  }
  return dn;
}

namespace {

// The tree way, for a declaration that the canonicalizer while reading cannot take (one with a
// document type declaration): the signature document is built in the parsed document itself, its
// root element moved into the document object, which carries it exactly as a copy would, without
// holding the tree twice. Comments and processing instructions beside the root are not carried.
std::string SignXmlThroughTree(const std::string& xml, const TRec& context) {
  DocPtr doc;
  {
    platform::ScopedXmlErrorCapture capture;
    // Small texts are kept inside their nodes (the carried document is never changed), which saves
    // memory on large declarations.
    platform::XmlMemoryReader reader{&xml, 0};
    doc.reset(xmlReadIO(platform::ReadXmlChunk, nullptr, &reader, nullptr, nullptr, XML_PARSE_NONET | XML_PARSE_COMPACT));
    if (!doc || xmlDocGetRootElement(doc.get()) == nullptr) FailUnreadable(capture.FirstError());
  }
  xmlNodePtr root = xmlDocGetRootElement(doc.get());
  for (xmlNodePtr n = doc->children; n != nullptr;) {
    xmlNodePtr next = n->next;
    if (n->type == XML_COMMENT_NODE || n->type == XML_PI_NODE) {
      xmlUnlinkNode(n);
      xmlFreeNode(n);
    }
    n = next;
  }
  xmlUnlinkNode(root);
  xmlNodePtr document_object = nullptr;
  xmlNodePtr sig = nullptr;
  try {
    sig = BuildSignature(doc.get(), context, kXmlDataObjectFormat, nullptr, nullptr, document_object);
  } catch (...) {
    xmlFreeNode(root);
    throw;
  }
  xmlAddChild(document_object, root);
  return SignAndSave(doc.get(), sig, document_object, context, xml.size() + 8192);
}

}  // namespace

std::string SignXmlAsXAdES(const std::string& xml, const TRec& context) {
  CheckContext(context);
  EnsureEngine();
  std::optional<std::string> signed_xml =
      SignAroundContent(context, kXmlDataObjectFormat, nullptr, nullptr, xml.size(), [&xml](ContentSink& sink) {
        std::string error;
        const platform::CanonicalResult result = platform::CanonicalizeDocumentElement(
            xml, "ds", reinterpret_cast<const char*>(xmlSecDSigNs), sink, error);
        if (result == platform::CanonicalResult::kMalformed) FailUnreadable(error);
        return result == platform::CanonicalResult::kDone;
      });
  return signed_xml ? std::move(*signed_xml) : SignXmlThroughTree(xml, context);
}

std::string SignBinaryAsXAdES(const std::string& bytes, const TRec& context) {
  CheckContext(context);
  EnsureEngine();
  const size_t encoded_size = 4 * ((bytes.size() + 2) / 3);
  std::optional<std::string> signed_doc = SignAroundContent(
      context, kZipDataObjectFormat, "text/plain", reinterpret_cast<const char*>(xmlSecHrefBase64), encoded_size,
      [&bytes](ContentSink& sink) {
        // The Base64 text a piece at a time (a multiple of three bytes each), never whole.
        constexpr size_t kPiece = 3 * 16384;
        for (size_t at = 0; at < bytes.size(); at += kPiece) {
          sink.Write(Base64Encode(std::string_view(bytes).substr(at, kPiece)));
        }
        return true;
      });
  if (!signed_doc) Fail("Nie można zapisać podpisanego dokumentu.");
  return std::move(*signed_doc);
}

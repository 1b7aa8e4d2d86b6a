#include "EDeklaracje/UXAdESSignature.h"

#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/valid.h>
#include <xmlsec/strings.h>
#include <xmlsec/templates.h>
#include <xmlsec/xmlsec.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "lib/UBase64.h"
#include "platform/Utf.h"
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

// Feeds the parser from the caller's bytes a chunk at a time, so that they are not copied whole.
struct MemoryReader {
  const std::string* bytes;
  size_t position;
};

int ReadChunk(void* context, char* buffer, int len) {
  auto* reader = static_cast<MemoryReader*>(context);
  const size_t n = std::min(static_cast<size_t>(len), reader->bytes->size() - reader->position);
  std::memcpy(buffer, reader->bytes->data() + reader->position, n);
  reader->position += n;
  return static_cast<int>(n);
}

int AppendToString(void* context, const char* buffer, int len) {
  try {
    static_cast<std::string*>(context)->append(buffer, static_cast<size_t>(len));
    return len;
  } catch (...) {
    return -1;
  }
}

// The whole document in canonical form (inclusive XML Canonicalization 1.0, without comments).
std::string Canonical(xmlDocPtr doc, size_t expected_size) {
  platform::ScopedXmlErrorCapture capture;
  std::string out;
  out.reserve(expected_size);
  xmlOutputBufferPtr buffer = Check(xmlOutputBufferCreateIO(AppendToString, nullptr, &out, nullptr));
  const int written = xmlC14NDocSaveTo(doc, nullptr, XML_C14N_1_0, nullptr, 0, buffer);
  const int closed = xmlOutputBufferClose(buffer);
  if (written < 0 || closed < 0) Fail("Nie można zapisać podpisanego dokumentu.");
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

}  // namespace

std::string XAdESIssuerName(const platform::X509Certificate& cert) {
  const std::string dn = cert.IssuerDistinguishedName();
  for (char32_t cp : platform::DecodeUtf8(dn)) {
    if (cp > 0xFF) return "CN=" + cert.IssuerName().CommonName;
  }
  return dn;
}

std::string SignXmlAsXAdES(const std::string& xml, const TRec& context) {
  CheckContext(context);
  EnsureEngine();
  DocPtr doc;
  {
    platform::ScopedXmlErrorCapture capture;
    // Small texts are kept inside their nodes (the carried document is never changed), which saves
    // memory on large declarations.
    MemoryReader reader{&xml, 0};
    doc.reset(xmlReadIO(ReadChunk, nullptr, &reader, nullptr, nullptr, XML_PARSE_NONET | XML_PARSE_COMPACT));
    if (!doc || xmlDocGetRootElement(doc.get()) == nullptr) {
      std::string text = "Nie można odczytać dokumentu XML do podpisania";
      if (!capture.FirstError().empty()) text += " (" + capture.FirstError() + ")";
      Fail(text + ".");
    }
  }
  // The signature document is built in the parsed document itself: its root element moves into the
  // document object, which carries it exactly as a copy would, without holding the tree twice.
  // Comments and processing instructions beside the root are not carried.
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

std::string SignBinaryAsXAdES(const std::string& bytes, const TRec& context) {
  CheckContext(context);
  EnsureEngine();
  DocPtr doc(Check(xmlNewDoc(X("1.0"))));
  xmlNodePtr document_object = nullptr;
  xmlNodePtr sig = BuildSignature(doc.get(), context, kZipDataObjectFormat, "text/plain",
                                  reinterpret_cast<const char*>(xmlSecHrefBase64), document_object);
  const std::string encoded = Base64Encode(bytes);
  xmlAddChild(document_object, Check(xmlNewCDataBlock(doc.get(), X(encoded), static_cast<int>(encoded.size()))));
  return SignAndSave(doc.get(), sig, document_object, context, encoded.size() + 8192);
}

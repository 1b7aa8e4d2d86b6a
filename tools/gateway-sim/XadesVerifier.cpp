/*
 * Checks a XAdES signature whose root is ds:Signature in stages and maps the first failing stage
 * to a gateway status. Verify parses the document, registers Id attributes so same-document
 * references resolve, lets xmlsec check the signature and reference digests with a restricted
 * transform set, checks the signer's chain against the trusted store with OpenSSL, then the XAdES
 * signed properties, and finally extracts the single referenced ds:Object as the content. The
 * trust store is filled in the constructor and only read by Verify, and each thread keeps its own
 * xmlsec keys manager. Faults of the environment throw; faults of the document return a
 * SignedContent with a nonzero status.
 */
#include "tools/gateway-sim/XadesVerifier.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <xmlsec/crypto.h>
#include <xmlsec/errors.h>
#include <xmlsec/openssl/x509.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/xmltree.h>

#include <map>
#include <mutex>
#include <stdexcept>

#include "tools/gateway-sim/Codec.h"
#include "tools/gateway-sim/OpenSslHandles.h"
#include "tools/gateway-sim/XmlUtil.h"

namespace gatewaysim {

namespace {

// IsElement and FindChild compare namespaces by these exact URI strings.
constexpr const char* kDsigNs = "http://www.w3.org/2000/09/xmldsig#";
constexpr const char* kXadesNs = "http://uri.etsi.org/01903/v1.3.2#";
// An Object with this Encoding attribute carries Base64 data instead of an XML element.
constexpr const char* kBase64Encoding = "http://www.w3.org/2000/09/xmldsig#base64";

// Gateway statuses of a failed signature check.
constexpr int kNotProcessable = 408;
constexpr int kBadSignature = 403;
constexpr int kInvalidCertificate = 404;
constexpr int kBadCertificatePath = 407;
constexpr int kWrongElements = 409;

// Let unique_ptr release the xmlsec objects through xmlsec's own destroy functions.
struct KeysMngrDeleter {
  void operator()(xmlSecKeysMngr* m) const { xmlSecKeysMngrDestroy(m); }
};
struct DSigCtxDeleter {
  void operator()(xmlSecDSigCtx* c) const { xmlSecDSigCtxDestroy(c); }
};

// Empties the thread's OpenSSL error queue on leaving a scope: a failed verification leaves errors
// there, and the TLS layer that later answers on the same thread must find the queue empty.
struct ClearOpenSslErrors {
  ~ClearOpenSslErrors() { ERR_clear_error(); }
};

// A rejection sets status and detail only; binary and content keep their defaults.
SignedContent Reject(int status, std::string detail) {
  SignedContent r;
  r.status = status;
  r.detail = std::move(detail);
  return r;
}

// Registers every attribute "Id" as an XML id, so that "#..." references find their element. Two
// elements with the same id make the document ambiguous, and it is refused.
bool RegisterIds(xmlDoc* doc, xmlNode* node) {
  // Siblings are walked in the loop and children by recursion, so the recursion is as deep as the
  // document's nesting.
  for (; node != nullptr; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    // Only an Id without namespace counts; a namespaced Id is neither registered nor checked for
    // repeats.
    if (xmlAttr* attr = xmlHasProp(node, reinterpret_cast<const xmlChar*>("Id")); attr != nullptr && attr->ns == nullptr) {
      xmlChar* value = xmlNodeListGetString(doc, attr->children, 1);
      // A null value, an id already registered or a failed xmlAddID all stop the walk with false;
      // e.g. two elements with Id="a" pass at the first and fail at the second.
      const bool fresh = value != nullptr && xmlGetID(doc, value) == nullptr &&
                         xmlAddID(nullptr, doc, value, attr) != nullptr;
      xmlFree(value);
      if (!fresh) return false;
    }
    if (!RegisterIds(doc, node->children)) return false;
  }
  return true;
}

// Only the transforms a XAdES signature of a declaration needs; nothing that reaches outside the
// document (no XSLT, no XPath filters over other documents).
bool RestrictTransforms(xmlSecDSigCtx* ctx) {
  // Transforms a Reference may use: the canonicalisations, enveloped signature, Base64 decoding
  // and the SHA digests.
  const xmlSecTransformId reference[] = {
      xmlSecTransformInclC14NId,  xmlSecTransformInclC14NWithCommentsId, xmlSecTransformInclC14N11Id,
      xmlSecTransformExclC14NId,  xmlSecTransformExclC14NWithCommentsId, xmlSecTransformEnvelopedId,
      xmlSecTransformBase64Id,    xmlSecTransformSha1Id,                 xmlSecTransformSha256Id,
      xmlSecTransformSha512Id};
  // Transforms SignedInfo may use: the canonicalisations and the RSA signature methods.
  const xmlSecTransformId signature[] = {
      xmlSecTransformInclC14NId, xmlSecTransformInclC14NWithCommentsId, xmlSecTransformInclC14N11Id,
      xmlSecTransformExclC14NId, xmlSecTransformExclC14NWithCommentsId, xmlSecTransformRsaSha1Id,
      xmlSecTransformRsaSha256Id, xmlSecTransformRsaSha512Id};
  // Each id is added to the context's permitted list; a failure is turned into a throw by Verify.
  for (auto id : reference) {
    if (xmlSecDSigCtxEnableReferenceTransform(ctx, id) < 0) return false;
  }
  for (auto id : signature) {
    if (xmlSecDSigCtxEnableSignatureTransform(ctx, id) < 0) return false;
  }
  // Reference URIs may only be empty or point into this document, and a RetrievalMethod in KeyInfo
  // may only point into this document.
  ctx->enabledReferenceUris = static_cast<xmlSecTransformUriType>(xmlSecTransformUriTypeEmpty |
                                                                  xmlSecTransformUriTypeSameDocument);
  ctx->keyInfoReadCtx.retrievalMethodCtx.enabledUris = xmlSecTransformUriTypeSameDocument;
  return true;
}

// The URIs of the references in SignedInfo.
std::vector<std::string> ReferenceUris(xmlNode* signature) {
  // A missing SignedInfo gives an empty list, so every later Referenced check fails.
  std::vector<std::string> uris;
  xmlNode* info = FindChild(signature, "SignedInfo", kDsigNs);
  if (info == nullptr) return uris;
  for (xmlNode* ref : ElementChildren(info)) {
    // A Reference without URI adds an empty string, which matches no Id.
    if (IsElement(ref, "Reference", kDsigNs)) uris.push_back(AttributeOf(ref, "URI"));
  }
  return uris;
}

// An element counts as signed when a Reference URI is exactly "#" plus its Id; e.g. Id "obj"
// matches only "#obj", and an empty Id never matches.
bool Referenced(const std::vector<std::string>& uris, const std::string& id) {
  if (id.empty()) return false;
  for (const auto& uri : uris) {
    if (uri == "#" + id) return true;
  }
  return false;
}

// The certificate's DER bytes, the form whose digest CertDigest holds; empty when encoding fails.
std::string Der(X509* cert) {
  unsigned char* der = nullptr;
  const int length = i2d_X509(cert, &der);
  if (length <= 0) return {};
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(length));
  OPENSSL_free(der);
  return out;
}

// The signed properties must be referenced and must name the signing certificate by its digest.
std::string CheckQualifyingProperties(xmlNode* signature, const std::vector<std::string>& uris, X509* signer) {
  // When several Objects hold QualifyingProperties, the last one found is the one checked.
  xmlNode* properties = nullptr;
  for (xmlNode* object : ElementChildren(signature)) {
    if (!IsElement(object, "Object", kDsigNs)) continue;
    if (xmlNode* q = FindChild(object, "QualifyingProperties", kXadesNs)) properties = q;
  }
  if (properties == nullptr) return "no XAdES qualifying properties";
  xmlNode* signed_properties = FindChild(properties, "SignedProperties", kXadesNs);
  if (signed_properties == nullptr || !Referenced(uris, AttributeOf(signed_properties, "Id"))) {
    return "the signed properties are not signed";
  }
  xmlNode* ssp = FindChild(signed_properties, "SignedSignatureProperties", kXadesNs);
  xmlNode* signing = ssp != nullptr ? FindChild(ssp, "SigningCertificate", kXadesNs) : nullptr;
  if (signing == nullptr) return "no signing certificate in the signed properties";
  // Each child of SigningCertificate is tried, and one whose digest matches the signer's DER is
  // enough; entries with a missing part or bad Base64 are skipped.
  const std::string der = Der(signer);
  for (xmlNode* cert : ElementChildren(signing)) {
    xmlNode* digest = FindChild(cert, "CertDigest", kXadesNs);
    xmlNode* method = digest != nullptr ? FindChild(digest, "DigestMethod", kDsigNs) : nullptr;
    xmlNode* value = digest != nullptr ? FindChild(digest, "DigestValue", kDsigNs) : nullptr;
    if (method == nullptr || value == nullptr) continue;
    const std::string algorithm = AttributeOf(method, "Algorithm");
    const auto expected = Base64Decode(TextOf(value));
    if (!expected) continue;
    // Only the SHA-1 and SHA-256 URIs are recognised, so an entry with any other algorithm never
    // matches.
    if ((algorithm == "http://www.w3.org/2000/09/xmldsig#sha1" && *expected == Sha1(der)) ||
        (algorithm == "http://www.w3.org/2001/04/xmlenc#sha256" && *expected == Sha256(der))) {
      return {};
    }
  }
  return "the signing certificate's digest does not match";
}

// The object that carries the signed document: a referenced ds:Object other than the one holding
// the qualifying properties.
SignedContent SignedDocument(xmlNode* signature, const std::vector<std::string>& uris) {
  xmlNode* found = nullptr;
  for (xmlNode* object : ElementChildren(signature)) {
    // The properties' Object and every Object no Reference points to are skipped, so unsigned data
    // cannot become the content.
    if (!IsElement(object, "Object", kDsigNs) || FindChild(object, "QualifyingProperties", kXadesNs) != nullptr) {
      continue;
    }
    if (!Referenced(uris, AttributeOf(object, "Id"))) continue;
    // A second referenced Object makes the content ambiguous and is refused.
    if (found != nullptr) return Reject(kWrongElements, "more than one signed document");
    found = object;
  }
  if (found == nullptr) return Reject(kBadSignature, "no signed document object");
  SignedContent content;
  // Base64 content is returned as decoded bytes; otherwise the Object must hold exactly one
  // element, serialised as a document of its own.
  if (AttributeOf(found, "Encoding") == kBase64Encoding) {
    const auto data = Base64Decode(TextOf(found));
    if (!data) return Reject(kNotProcessable, "the signed object is not valid Base64");
    content.binary = true;
    content.content = *data;
    return content;
  }
  const auto elements = ElementChildren(found);
  if (elements.size() != 1) return Reject(kWrongElements, "the signed object holds no single document");
  content.content = SerializeElement(elements[0]);
  return content;
}

}  // namespace

// call_once runs the start-up once: parser, xmlsec, version check, then the OpenSSL back end. If a
// step fails, ready stays false and every later call throws without trying again.
void EnsureXmlSec() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    xmlInitParser();
    if (xmlSecInit() < 0) return;
    if (xmlSecCheckVersion() != 1) return;
    if (xmlSecCryptoAppInit(nullptr) < 0 || xmlSecCryptoInit() < 0) return;
    // Turns off printing by xmlsec's default error callback; failures still show in the return
    // codes checked elsewhere.
    xmlSecErrorsDefaultCallbackEnableOutput(0);
    ready = true;
  });
  if (!ready) throw std::runtime_error("xmlsec could not be started");
}

namespace {

// A keys manager loads the system's trusted certificates when it is made, which costs far more
// than a verification, so each server thread keeps one. A verification only reads it: the
// certificates of a signature stay in its own context.
xmlSecKeysMngr* ThreadKeysManager() {
  // Made on a thread's first verification and destroyed when the thread ends; when making it
  // fails, the throw leaves nothing stored, so the next call tries again.
  thread_local std::unique_ptr<xmlSecKeysMngr, KeysMngrDeleter> keys;
  if (!keys) {
    std::unique_ptr<xmlSecKeysMngr, KeysMngrDeleter> made(xmlSecKeysMngrCreate());
    if (!made || xmlSecCryptoAppDefaultKeysMngrInit(made.get()) < 0) throw std::runtime_error("no xmlsec keys manager");
    keys = std::move(made);
  }
  return keys.get();
}

}  // namespace

// count is the number of certificates the store accepted; Verify refuses every chain when it is
// zero.
struct XadesVerifier::Trust {
  OpenSslPtr<X509_STORE> store{X509_STORE_new()};
  size_t count = 0;
};

XadesVerifier::XadesVerifier(const std::vector<std::filesystem::path>& trusted_certificates)
    : trust_(std::make_unique<Trust>()) {
  ClearOpenSslErrors clear;
  EnsureXmlSec();
  if (!trust_->store) throw std::runtime_error("no certificate store");
  // PARTIAL_CHAIN lets a trusted intermediate or leaf end a chain, so trusting a certificate
  // directly is enough without its root.
  X509_STORE_set_flags(trust_->store.get(), X509_V_FLAG_PARTIAL_CHAIN);
  for (const auto& path : trusted_certificates) {
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) throw std::runtime_error("cannot read trusted certificates " + path.string());
    size_t read = 0;
    // Reads until PEM_read_X509 returns null; the store keeps its own reference, so owner frees
    // each read certificate at the end of its round.
    while (X509* cert = PEM_read_X509(file, nullptr, nullptr, nullptr)) {
      OpenSslPtr<X509> owner(cert);
      if (X509_STORE_add_cert(trust_->store.get(), cert) == 1) ++read;
    }
    fclose(file);
    // A file without an accepted certificate throws; only an empty list of files leaves count at
    // zero.
    if (read == 0) throw std::runtime_error("no PEM certificate in " + path.string());
    trust_->count += read;
  }
}

XadesVerifier::~XadesVerifier() = default;

SignedContent XadesVerifier::Verify(std::string_view document) const {
  // Declared first, so it is destroyed last and clears the queue on every return and throw.
  ClearOpenSslErrors clear;
  XmlDocPtr doc = ParseXml(document);
  if (!doc) return Reject(kNotProcessable, "the signed document is not well-formed XML");
  xmlNode* root = xmlDocGetRootElement(doc.get());
  xmlNode* signature = IsElement(root, "Signature", kDsigNs) ? root : nullptr;
  if (signature == nullptr) return Reject(kBadSignature, "the document is not an XML signature");
  // Must come before verification, because xmlsec resolves "#id" references through the ids
  // registered here.
  if (!RegisterIds(doc.get(), root)) return Reject(kBadSignature, "repeated Id attributes");

  std::unique_ptr<xmlSecDSigCtx, DSigCtxDeleter> ctx(xmlSecDSigCtxCreate(ThreadKeysManager()));
  if (!ctx || !RestrictTransforms(ctx.get())) throw std::runtime_error("no xmlsec signature context");
  // xmlsec checks the signature with the certificate's key; the chain is checked below, so that an
  // untrusted and an expired certificate give their own statuses.
  ctx->keyInfoReadCtx.flags |= XMLSEC_KEYINFO_FLAGS_X509DATA_DONT_VERIFY_CERTS;
  // Both the return value and the context status are checked, since the call can succeed while the
  // signature or a reference digest does not verify.
  if (xmlSecDSigCtxVerify(ctx.get(), signature) < 0 || ctx->status != xmlSecDSigStatusSucceeded) {
    return Reject(kBadSignature, "the signature does not verify");
  }
  // The signer is the certificate xmlsec took the verifying key from; a key given without a
  // certificate is refused.
  xmlSecKeyDataPtr x509 = ctx->signKey != nullptr ? xmlSecKeyGetData(ctx->signKey, xmlSecOpenSSLKeyDataX509Id) : nullptr;
  X509* signer = x509 != nullptr ? xmlSecOpenSSLKeyDataX509GetKeyCert(x509) : nullptr;
  if (signer == nullptr) return Reject(kBadSignature, "the key is not given by a certificate");

  if (trust_->count == 0) return Reject(kBadCertificatePath, "no certificate is trusted");
  // The other certificates in the signature's key data are offered as intermediates for building
  // the chain.
  OpenSslPtr<STACK_OF(X509)> chain(sk_X509_new_null());
  for (xmlSecSize i = 0; i < xmlSecOpenSSLKeyDataX509GetCertsSize(x509); ++i) {
    sk_X509_push(chain.get(), xmlSecOpenSSLKeyDataX509GetCert(x509, i));
  }
  OpenSslPtr<X509_STORE_CTX> verify(X509_STORE_CTX_new());
  if (!verify || X509_STORE_CTX_init(verify.get(), trust_->store.get(), signer, chain.get()) != 1) {
    throw std::runtime_error("no certificate verification context");
  }
  // Expired and not-yet-valid certificates give 404; every other chain error gives 407 with
  // OpenSSL's text, e.g. an unknown issuer.
  if (X509_verify_cert(verify.get()) != 1) {
    const int error = X509_STORE_CTX_get_error(verify.get());
    if (error == X509_V_ERR_CERT_HAS_EXPIRED || error == X509_V_ERR_CERT_NOT_YET_VALID) {
      return Reject(kInvalidCertificate, "the certificate is not valid now");
    }
    return Reject(kBadCertificatePath, std::string("certificate path: ") + X509_verify_cert_error_string(error));
  }

  const std::vector<std::string> uris = ReferenceUris(signature);
  if (std::string problem = CheckQualifyingProperties(signature, uris, signer); !problem.empty()) {
    return Reject(kBadSignature, problem);
  }
  return SignedDocument(signature, uris);
}

}  // namespace gatewaysim

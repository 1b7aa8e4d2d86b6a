/*
 * Signs XML-DSig templates with xmlsec and its OpenSSL backend, and computes inclusive XML
 * Canonicalization 1.0 forms into strings. Initialisation runs once per process behind a call_once
 * that stores its outcome, and SignXmlTemplate checks that outcome before any xmlsec call. The
 * template helpers build the Signature and Reference nodes; SignXmlTemplate wraps the PrivateKey
 * in an xmlsec key, hands it to a signing context limited to the same algorithms, and signs in
 * place. ScopedXmlErrorCapture swaps libxml2's error callbacks for its own while it lives, keeps
 * the first message and restores the earlier handlers when destroyed.
 */
#include "platform/XmlSec.h"

#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <xmlsec/crypto.h>
#include <xmlsec/keys.h>
#include <xmlsec/list.h>
#include <xmlsec/openssl/app.h>
#include <xmlsec/openssl/evp.h>
#include <xmlsec/templates.h>
#include <xmlsec/transforms.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>

namespace platform {
namespace {

// The outcome of the single initialisation attempt, kept for the life of the process so every
// later call reports the same flag and text.
struct InitState {
  bool ok = false;
  std::string error;
};

// A valid, non-empty global list of transform ids is taken as the sign that xmlSecInit has already
// run.
bool XmlSecCoreInitialised() {
  return xmlSecPtrListIsValid(xmlSecTransformIdsGet()) && xmlSecPtrListGetSize(xmlSecTransformIdsGet()) > 0;
}

// The OpenSSL backend is registered when its RSA-SHA1 transform is in the global list.
bool OpenSslBackendRegistered() {
  return xmlSecTransformIdListFind(xmlSecTransformIdsGet(), xmlSecOpenSSLTransformRsaSha1GetKlass()) == 1;
}

InitState Initialise() {
  InitState s;
  xmlInitParser();
  // xmlsec fails its own assertions when initialised twice, so each part runs only when no other
  // user of the process has run it.
  if (!XmlSecCoreInitialised() && xmlSecInit() < 0) {
    s.error = "Nie można zainicjować biblioteki podpisu XML.";
    return s;
  }
  // The version check runs even when another user of the process did the core initialisation.
  if (xmlSecCheckVersion() != 1) {
    s.error = "Wersja biblioteki podpisu XML jest niezgodna.";
    return s;
  }
  if (!OpenSslBackendRegistered()) {
    if (xmlSecOpenSSLAppInit(nullptr) < 0 || xmlSecOpenSSLInit() < 0) {
      // Empties OpenSSL's error queue so that a failed backend start leaves nothing behind for
      // later OpenSSL calls on this thread.
      ERR_clear_error();
      s.error = "Nie można zainicjować modułu kryptograficznego podpisu XML.";
      return s;
    }
  }
  s.ok = true;
  return s;
}

struct KeyDeleter {
  void operator()(xmlSecKey* k) const { xmlSecKeyDestroy(k); }
};
struct DSigCtxDeleter {
  void operator()(xmlSecDSigCtx* c) const { xmlSecDSigCtxDestroy(c); }
};

}  // namespace

bool EnsureXmlSecInitialised(std::string& error) {
  static std::once_flag once;
  static InitState state;
  // Concurrent first callers wait until Initialise returns; a failure is never retried, so every
  // later call gets the same stored error.
  std::call_once(once, [] { state = Initialise(); });
  error = state.error;
  return state.ok;
}

xmlNodePtr CreateRsaSha1SignatureTemplate(xmlDocPtr doc, const std::string& id, const char* prefix) {
  return xmlSecTmplSignatureCreateNsPref(doc, xmlSecTransformInclC14NId, xmlSecTransformRsaSha1Id,
                                         reinterpret_cast<const xmlChar*>(id.c_str()),
                                         reinterpret_cast<const xmlChar*>(prefix));
}

xmlNodePtr AddSha1Reference(xmlNodePtr signature, const std::string& uri, const char* type) {
  return xmlSecTmplSignatureAddReference(signature, xmlSecTransformSha1Id, nullptr,
                                         reinterpret_cast<const xmlChar*>(uri.c_str()),
                                         reinterpret_cast<const xmlChar*>(type));
}

bool SignXmlTemplate(xmlNodePtr signature, const PrivateKey& key, std::string& error) {
  error.clear();
  if (!EnsureXmlSecInitialised(error)) return false;
  if (signature == nullptr || !key) {
    error = "Brak podpisu lub klucza.";
    return false;
  }
  // While signing, libxml2 and xmlsec messages go to the capture instead of being printed.
  ScopedXmlErrorCapture capture;
  auto fail = [&](const char* text) {
    ERR_clear_error();
    error = text;
    return false;
  };

  std::unique_ptr<xmlSecKey, KeyDeleter> sec_key(xmlSecKeyCreate());
  if (!sec_key) return fail("Brak pamięci na klucz podpisu.");
  EVP_PKEY* raw = key.get();
  if (EVP_PKEY_up_ref(raw) != 1) return fail("Nie można użyć klucza prywatnego.");
  xmlSecKeyDataPtr data = xmlSecOpenSSLEvpKeyAdopt(raw);
  if (data == nullptr) {
    EVP_PKEY_free(raw);
    return fail("Nie można użyć klucza prywatnego.");
  }
  if (xmlSecKeySetValue(sec_key.get(), data) < 0) {
    // The data is not yet owned by the key when setting it fails, so it is destroyed here.
    xmlSecKeyDataDestroy(data);
    return fail("Nie można użyć klucza prywatnego.");
  }

  std::unique_ptr<xmlSecDSigCtx, DSigCtxDeleter> ctx(xmlSecDSigCtxCreate(nullptr));
  if (!ctx) return fail("Brak pamięci na kontekst podpisu.");
  // Releasing from sec_key keeps the key from being destroyed twice, since the context's deleter
  // now destroys it.
  ctx->signKey = sec_key.release();  // the context owns the key from here on
  ctx->enabledReferenceUris = xmlSecTransformUriTypeSameDocument;
  // Only these transforms are allowed, so a template that names any other algorithm makes signing
  // fail.
  if (xmlSecDSigCtxEnableSignatureTransform(ctx.get(), xmlSecTransformInclC14NId) < 0 ||
      xmlSecDSigCtxEnableSignatureTransform(ctx.get(), xmlSecTransformRsaSha1Id) < 0 ||
      xmlSecDSigCtxEnableReferenceTransform(ctx.get(), xmlSecTransformInclC14NId) < 0 ||
      xmlSecDSigCtxEnableReferenceTransform(ctx.get(), xmlSecTransformSha1Id) < 0) {
    return fail("Nie można przygotować kontekstu podpisu.");
  }
  // Both the return value and the context's status must report success.
  if (xmlSecDSigCtxSign(ctx.get(), signature) < 0 || ctx->status != xmlSecDSigStatusSucceeded) {
    return fail("Nie udało się obliczyć podpisu XML.");
  }
  return true;
}

namespace {

// The output callback of the canonical form: returning len reports every byte as written, and -1
// on an allocation failure reports a write error instead of letting an exception cross libxml2's C
// code.
int AppendToString(void* context, const char* buffer, int len) {
  try {
    static_cast<std::string*>(context)->append(buffer, static_cast<size_t>(len));
    return len;
  } catch (...) {
    return -1;
  }
}

// A node is in the subtree when the element is it or one of its ancestors; an attribute or a
// namespace node when its element is in the subtree.
int InSubtree(void* user_data, xmlNodePtr node, xmlNodePtr parent) {
  const auto* apex = static_cast<const xmlNode*>(user_data);
  // For a namespace node the callback gets the xmlNs in node, so its element is taken from parent;
  // an attribute's own parent chain reaches its element.
  const xmlNode* n = node != nullptr && node->type != XML_NAMESPACE_DECL ? node : parent;
  for (; n != nullptr; n = n->parent) {
    if (n == apex) return 1;
  }
  return 0;
}

}  // namespace

bool CanonicalForm(xmlDocPtr doc, xmlNodePtr element, std::string& out) {
  out.clear();
  if (doc == nullptr) return false;
  ScopedXmlErrorCapture capture;
  xmlOutputBufferPtr buffer = xmlOutputBufferCreateIO(AppendToString, nullptr, &out, nullptr);
  if (buffer == nullptr) return false;
  // A null element passes no visibility callback, so the whole document is canonicalized; no
  // inclusive prefix list, and comments are left out.
  const int written = xmlC14NExecute(doc, element != nullptr ? InSubtree : nullptr, element, XML_C14N_1_0, nullptr, 0,
                                     buffer);
  // The buffer is always closed so it is freed even after a failed execution; closing flushes the
  // rest, so its result counts as well.
  const int closed = xmlOutputBufferClose(buffer);
  return written >= 0 && closed >= 0;
}

bool SignRsaSha1(const PrivateKey& key, std::string_view data, std::string& signature, std::string& error) {
  signature.clear();
  error.clear();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  size_t len = 0;
  // Only RSA keys are accepted; the first EVP_DigestSign, with no output buffer, yields the
  // maximum signature length.
  bool ok = ctx && key && EVP_PKEY_is_a(key.get(), "RSA") &&
            EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha1(), nullptr, key.get()) == 1 &&
            EVP_DigestSign(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  if (ok) {
    signature.resize(len);
    ok = EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &len,
                        reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    // The second call writes the actual length into len, which may be shorter than the maximum.
    signature.resize(len);
  }
  ERR_clear_error();
  if (!ok) {
    signature.clear();
    error = "Nie udało się obliczyć podpisu XML.";
  }
  return ok;
}

// Saving the current handlers and their contexts lets a nested capture hand them back to the outer
// one.
ScopedXmlErrorCapture::ScopedXmlErrorCapture()
    : saved_generic_(xmlGenericError),
      saved_generic_ctx_(xmlGenericErrorContext),
      saved_structured_(xmlStructuredError),
      saved_structured_ctx_(xmlStructuredErrorContext) {
  xmlSetGenericErrorFunc(this, &ScopedXmlErrorCapture::OnGeneric);
  xmlSetStructuredErrorFunc(this, &ScopedXmlErrorCapture::OnStructured);
}

ScopedXmlErrorCapture::~ScopedXmlErrorCapture() {
  xmlSetStructuredErrorFunc(saved_structured_ctx_, saved_structured_);
  xmlSetGenericErrorFunc(saved_generic_ctx_, saved_generic_);
}

void ScopedXmlErrorCapture::OnGeneric(void* ctx, const char* msg, ...) {
  char buf[512];
  va_list args;
  va_start(args, msg);
  // vsnprintf truncates a longer message to 511 bytes plus the terminator.
  std::vsnprintf(buf, sizeof buf, msg, args);
  va_end(args);
  static_cast<ScopedXmlErrorCapture*>(ctx)->Keep(buf);
}

void ScopedXmlErrorCapture::OnStructured(void* ctx, xmlErrorPtr error) {
  if (error != nullptr && error->message != nullptr) static_cast<ScopedXmlErrorCapture*>(ctx)->Keep(error->message);
}

// Only the first non-null message is kept, with trailing line feeds, carriage returns and spaces
// trimmed: "Start tag expected\n" becomes "Start tag expected". It is noexcept because libxml2's C
// callbacks call it.
void ScopedXmlErrorCapture::Keep(const char* text) noexcept {
  if (!first_.empty() || text == nullptr) return;
  try {
    std::string t(text);
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ')) t.pop_back();
    first_ = std::move(t);
  } catch (...) {
    // Out of memory while keeping a message: the message is dropped.
  }
}

}  // namespace platform

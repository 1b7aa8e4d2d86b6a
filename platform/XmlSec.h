#pragma once

#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <string>
#include <string_view>

#include "platform/CertStore.h"

// The XML-DSig engine: xmlsec with its OpenSSL backend.
namespace platform {

// Initialises libxml2, xmlsec and its OpenSSL backend once per process. Parts that other code in
// the process has initialised already are left alone, and nothing is ever shut down, since other
// users of the libraries may share them. Safe to call from any thread, any number of times.
// Returns false, with a text, when the engine cannot be used.
bool EnsureXmlSecInitialised(std::string& error);

// The template calls that name the algorithms of the signature (from xmlsec's crypto backend):
// a ds:Signature element with the given Id and namespace prefix whose SignedInfo uses inclusive
// XML Canonicalization 1.0 and RSA-SHA1, and a SHA-1 reference to a URI (type may be null).
// Null on failure.
xmlNodePtr CreateRsaSha1SignatureTemplate(xmlDocPtr doc, const std::string& id, const char* prefix);
xmlNodePtr AddSha1Reference(xmlNodePtr signature, const std::string& uri, const char* type);

// Signs the ds:Signature element `signature` of a template in place: computes the digest of
// every reference and then the signature value, with the private key. Only same-document
// references, inclusive XML Canonicalization 1.0, RSA-SHA1 and SHA-1 are allowed. The KeyInfo
// element is left as the template has it. The ids that references point at must be registered
// with the document (xmlAddID). Returns false, with a text, on failure. Errors are not printed.
bool SignXmlTemplate(xmlNodePtr signature, const PrivateKey& key, std::string& error);

// The canonical form (inclusive XML Canonicalization 1.0, without comments) of a whole document,
// or of one of its elements and everything in it as a same-document reference to the element
// digests it (the namespaces in scope rendered on the element). False on failure.
bool CanonicalForm(xmlDocPtr doc, xmlNodePtr element, std::string& out);

// The RSA-SHA1 (PKCS #1 v1.5) signature of data with the private key. Returns false, with a
// text, on failure.
bool SignRsaSha1(const PrivateKey& key, std::string_view data, std::string& signature, std::string& error);

// While it lives, libxml2's and xmlsec's error messages on this thread are kept instead of being
// printed; the first one is available for an error text.
class ScopedXmlErrorCapture {
 public:
  ScopedXmlErrorCapture();
  ~ScopedXmlErrorCapture();
  ScopedXmlErrorCapture(const ScopedXmlErrorCapture&) = delete;
  ScopedXmlErrorCapture& operator=(const ScopedXmlErrorCapture&) = delete;

  // The first message, trimmed; empty when none came.
  const std::string& FirstError() const { return first_; }

 private:
  static void OnGeneric(void* ctx, const char* msg, ...);
  static void OnStructured(void* ctx, xmlErrorPtr error);
  void Keep(const char* text) noexcept;

  xmlGenericErrorFunc saved_generic_;
  void* saved_generic_ctx_;
  xmlStructuredErrorFunc saved_structured_;
  void* saved_structured_ctx_;
  std::string first_;
};

}  // namespace platform

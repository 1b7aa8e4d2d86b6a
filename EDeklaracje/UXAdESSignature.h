#pragma once

#include <string>
#include <string_view>

#include "EDeklaracje/UEDeklaracjeCertAndSign.h"

// The enveloping XAdES-EPES signature document (XAdES 1.4.1 over XML-DSig: RSA-SHA1, SHA-1
// digests, inclusive XML Canonicalization 1.0 without comments, the signing certificate in the key
// information, an implied policy, no signing time), built over an XML document or over binary data
// carried as Base64, and signed with the certificate and key of a signing context.

inline constexpr const char* kXAdESNamespace = "http://uri.etsi.org/01903/v1.3.2#";
inline constexpr const char* kSignedPropertiesType = "http://uri.etsi.org/01903#SignedProperties";

// The description of the signed document in the qualifying properties.
struct TXAdESDataObjectFormat {
  const char* Description;
  const char* MimeType;
  const char* Encoding;
};

inline constexpr TXAdESDataObjectFormat kXmlDataObjectFormat{"XML", "text/xml", "binary"};
inline constexpr TXAdESDataObjectFormat kZipDataObjectFormat{"BINARY_FORMAT [ZIP]", "application/zip", "binary"};

// The signature document over the root element of the XML document (its bytes, UTF-8 unless it
// declares otherwise), in canonical form, UTF-8, without BOM. The context must hold its five ids,
// a certificate with an RSA key and that key. Throws std::runtime_error with a text for the user.
std::string SignXmlAsXAdES(const std::string& xml, const TRec& context);

// The same over binary data, carried Base64-encoded in the document object.
std::string SignBinaryAsXAdES(const std::string& bytes, const TRec& context);

// The issuer's distinguished name for ds:X509IssuerName: as text, or "CN=" and the issuer's
// common name when that text holds a character above U+00FF.
std::string XAdESIssuerName(const platform::X509Certificate& cert);

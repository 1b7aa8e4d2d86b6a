#pragma once

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/CertStore.h"

struct x509_st;  // OpenSSL's X509

// One X.509 certificate of a certificate store, parsed once, with the fields the signer reads:
// names, validity dates, extensions and the store's properties of the entry (friendly name,
// private key). Immutable after creation; any thread.
namespace platform {

// The parsed parts of a distinguished name. Each is the text (UTF-8) of the last attribute of its
// type in the name; empty when the name has none.
struct TName {
  std::string Country;           // 2.5.4.6
  std::string StateOrProvince;   // 2.5.4.8
  std::string Locality;          // 2.5.4.7
  std::string Organization;      // 2.5.4.10
  std::string OrganizationUnit;  // 2.5.4.11
  std::string CommonName;        // 2.5.4.3
  std::string EMailAddress;      // 1.2.840.113549.1.9.1
};

class X509Certificate {
 public:
  // Parses a DER certificate; null when it is not one. The entry tells where it came from.
  static std::shared_ptr<const X509Certificate> FromEntry(CertStoreEntry entry);
  static std::shared_ptr<const X509Certificate> FromDer(std::string_view der);
  ~X509Certificate();
  X509Certificate(const X509Certificate&) = delete;
  X509Certificate& operator=(const X509Certificate&) = delete;

  const std::string& Der() const { return entry_.certificate_der; }
  const CertStoreEntry& Entry() const { return entry_; }

  // The SHA-1 and SHA-256 digests of the DER form (raw bytes).
  std::string Sha1Digest() const;
  std::string Sha256Digest() const;

  // The friendly name the store keeps for the entry (UTF-8); empty when none.
  const std::string& FriendlyName() const { return entry_.friendly_name; }
  // True when the store holds a private key for the certificate.
  bool PrivateKeyExists() const { return entry_.has_private_key; }
  // True when the public-key algorithm is one that signs (RSA, DSA, EC, EdDSA); no key is looked for.
  bool CanSign() const;
  // True when the public key is an RSA key.
  bool HasRsaKey() const;
  // True when the private key belongs to this certificate's public key.
  bool MatchesPrivateKey(const PrivateKey& key) const;

  // The validity period, as seconds since the epoch (UTC).
  std::time_t ValidFrom() const;
  std::time_t ValidTo() const;

  TName SubjectName() const;
  TName IssuerName() const;

  // The raw value bytes of the first attribute with the dotted object identifier in the subject
  // (issuer) name: the content octets for a string type, the whole DER encoding for any other
  // type; nullopt when the name has no such attribute.
  std::optional<std::string> SubjectRdnValue(std::string_view oid) const;
  std::optional<std::string> IssuerRdnValue(std::string_view oid) const;

  // The encoded value (DER of the extension's content) of the subject and issuer alternative
  // name extensions; empty when absent.
  std::string SubjectAltNameValue() const;
  std::string IssuerAltNameValue() const;

  // True when the certificate-policies extension is present and marked critical.
  bool CertificatePoliciesCritical() const;

  // The object identifiers (their encoded content bytes) of the extensions that are not among the
  // standard certificate extensions, in certificate order.
  std::vector<std::string> OtherExtensionOids() const;

  // The issuer's distinguished name as an RFC 4514 string in UTF-8 ("CN=...,O=...,C=PL").
  std::string IssuerDistinguishedName() const;
  // The serial number in decimal.
  std::string SerialNumberDecimal() const;

 private:
  X509Certificate(x509_st* cert, CertStoreEntry entry) : cert_(cert), entry_(std::move(entry)) {}
  x509_st* cert_;
  CertStoreEntry entry_;
};

using X509CertificatePtr = std::shared_ptr<const X509Certificate>;

}  // namespace platform

/*
 * Wraps an OpenSSL X509 parsed from the DER bytes of a certificate-store entry and answers
 * questions about names, dates, keys and extensions from it. FromEntry parses once and keeps both
 * the X509 handle, freed in the destructor, and the entry, whose DER string also backs Der() and
 * the digests. Helpers in the unnamed namespace turn OpenSSL names, times, extensions and integers
 * into standard types. Where a parse or conversion fails, several of them clear OpenSSL's error
 * queue and return an empty or false value.
 */
#include "platform/X509Certificate.h"

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>

namespace platform {
namespace {

struct BioDeleter {
  void operator()(BIO* b) const { BIO_free(b); }
};

// Converts any ASN.1 string type to UTF-8; a conversion failure yields an empty string, which
// looks the same as an empty value.
std::string AsnStringText(const ASN1_STRING* value) {
  unsigned char* utf8 = nullptr;
  // On success OpenSSL allocates utf8, so it is freed after the copy.
  const int len = ASN1_STRING_to_UTF8(&utf8, value);
  if (len < 0) {
    ERR_clear_error();
    return {};
  }
  std::string out(reinterpret_cast<char*>(utf8), static_cast<size_t>(len));
  OPENSSL_free(utf8);
  return out;
}

std::string LastText(const X509_NAME* name, int nid) {
  std::string text;
  // Visits every entry of the type so that the last one wins: a name with CN=A then CN=B gives B.
  for (int i = X509_NAME_get_index_by_NID(name, nid, -1); i >= 0; i = X509_NAME_get_index_by_NID(name, nid, i)) {
    text = AsnStringText(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i)));
  }
  return text;
}

TName ParseName(const X509_NAME* name) {
  TName n;
  if (name == nullptr) return n;
  n.Country = LastText(name, NID_countryName);
  n.StateOrProvince = LastText(name, NID_stateOrProvinceName);
  n.Locality = LastText(name, NID_localityName);
  n.Organization = LastText(name, NID_organizationName);
  n.OrganizationUnit = LastText(name, NID_organizationalUnitName);
  n.CommonName = LastText(name, NID_commonName);
  n.EMailAddress = LastText(name, NID_pkcs9_emailAddress);
  return n;
}

std::optional<std::string> RdnValue(const X509_NAME* name, std::string_view oid) {
  if (name == nullptr) return std::nullopt;
  // The 1 accepts only the dotted numeric form, so a short or long name such as "CN" fails and
  // gives nullopt.
  ASN1_OBJECT* obj = OBJ_txt2obj(std::string(oid).c_str(), 1);
  if (obj == nullptr) {
    ERR_clear_error();
    return std::nullopt;
  }
  // Unlike LastText, this takes the first matching attribute.
  const int i = X509_NAME_get_index_by_OBJ(name, obj, -1);
  ASN1_OBJECT_free(obj);
  if (i < 0) return std::nullopt;
  // OpenSSL keeps a value of a non-string type (a SEQUENCE, ...) with its whole encoding.
  const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i));
  // Bytes are copied as stored, with no conversion to UTF-8.
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                     static_cast<size_t>(ASN1_STRING_length(value)));
}

std::string ExtensionValue(X509* cert, int nid) {
  // Only the first extension with the NID is read; the bytes returned are the contents of its
  // OCTET STRING.
  const int i = X509_get_ext_by_NID(cert, nid, -1);
  if (i < 0) return {};
  const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(X509_get_ext(cert, i));
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                     static_cast<size_t>(ASN1_STRING_length(data)));
}

std::time_t AsnTimeToEpoch(const ASN1_TIME* t) {
  struct tm tm {};
  // A missing or unparsable time gives 0, which is indistinguishable from the epoch itself.
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return 0;
  // timegm reads the broken-down time as UTC, which is how ASN1_TIME_to_tm fills it.
  return timegm(&tm);
}

// The standard certificate extensions: every id-ce extension (2.5.29.*), the authority
// information access and the Netscape extensions. Everything else is "other".
bool IsStandardExtension(const ASN1_OBJECT* obj) {
  static const unsigned char kIdCe[] = {0x55, 0x1D};                                          // 2.5.29
  static const unsigned char kAia[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x01, 0x01};       // 1.3.6.1.5.5.7.1.1
  static const unsigned char kNetscape[] = {0x60, 0x86, 0x48, 0x01, 0x86, 0xF8, 0x42, 0x01};  // 2.16.840.1.113730.1
  const unsigned char* data = OBJ_get0_data(obj);
  const size_t len = OBJ_length(obj);
  auto starts = [&](const unsigned char* prefix, size_t n) { return len >= n && std::equal(prefix, prefix + n, data); };
  // The id-ce test requires exactly three content bytes, the arc prefix plus one small
  // subidentifier, as in 2.5.29.15. The authority-information-access OID must match exactly, and a
  // Netscape OID must be longer than its arc.
  if (len == 3 && starts(kIdCe, sizeof kIdCe)) return true;
  if (len == sizeof kAia && starts(kAia, sizeof kAia)) return true;
  return len > sizeof kNetscape && starts(kNetscape, sizeof kNetscape);
}

std::string Digest(const std::string& der, const EVP_MD* md) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // A failing digest returns an empty string rather than a partial one.
  if (EVP_Digest(der.data(), der.size(), out, &len, md, nullptr) != 1) return {};
  return std::string(reinterpret_cast<char*>(out), len);
}

}  // namespace

std::shared_ptr<const X509Certificate> X509Certificate::FromEntry(CertStoreEntry entry) {
  const auto* p = reinterpret_cast<const unsigned char*>(entry.certificate_der.data());
  // d2i_X509 reads one certificate from the front of the bytes, bounded by the given length.
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(entry.certificate_der.size()));
  if (cert == nullptr) {
    ERR_clear_error();
    return nullptr;
  }
  // The constructor is private, so the object is built with new here; from this point the object
  // owns cert.
  return std::shared_ptr<const X509Certificate>(new X509Certificate(cert, std::move(entry)));
}

std::shared_ptr<const X509Certificate> X509Certificate::FromDer(std::string_view der) {
  CertStoreEntry entry;
  entry.certificate_der = std::string(der);
  return FromEntry(std::move(entry));
}

X509Certificate::~X509Certificate() { X509_free(cert_); }

// The digests are taken over the stored DER bytes exactly as the entry holds them.
std::string X509Certificate::Sha1Digest() const { return Digest(Der(), EVP_sha1()); }
std::string X509Certificate::Sha256Digest() const { return Digest(Der(), EVP_sha256()); }

bool X509Certificate::CanSign() const {
  const EVP_PKEY* key = X509_get0_pubkey(cert_);
  if (key == nullptr) {
    ERR_clear_error();
    return false;
  }
  // Only the key's algorithm is examined; key size and usage extensions play no part.
  switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA:
    case EVP_PKEY_RSA_PSS:
    case EVP_PKEY_DSA:
    case EVP_PKEY_EC:
    case EVP_PKEY_ED25519:
    case EVP_PKEY_ED448:
      return true;
    default:
      return false;
  }
}

bool X509Certificate::HasRsaKey() const {
  const EVP_PKEY* key = X509_get0_pubkey(cert_);
  return key != nullptr && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA;
}

bool X509Certificate::MatchesPrivateKey(const PrivateKey& key) const {
  // A null key short-circuits to false; the error queue is cleared either way, since a mismatch
  // leaves errors in it.
  const bool match = key && X509_check_private_key(cert_, key.get()) == 1;
  ERR_clear_error();
  return match;
}

std::time_t X509Certificate::ValidFrom() const { return AsnTimeToEpoch(X509_get0_notBefore(cert_)); }
std::time_t X509Certificate::ValidTo() const { return AsnTimeToEpoch(X509_get0_notAfter(cert_)); }

TName X509Certificate::SubjectName() const { return ParseName(X509_get_subject_name(cert_)); }
TName X509Certificate::IssuerName() const { return ParseName(X509_get_issuer_name(cert_)); }

std::optional<std::string> X509Certificate::SubjectRdnValue(std::string_view oid) const {
  return RdnValue(X509_get_subject_name(cert_), oid);
}
std::optional<std::string> X509Certificate::IssuerRdnValue(std::string_view oid) const {
  return RdnValue(X509_get_issuer_name(cert_), oid);
}

std::string X509Certificate::SubjectAltNameValue() const { return ExtensionValue(cert_, NID_subject_alt_name); }
std::string X509Certificate::IssuerAltNameValue() const { return ExtensionValue(cert_, NID_issuer_alt_name); }

bool X509Certificate::CertificatePoliciesCritical() const {
  const int i = X509_get_ext_by_NID(cert_, NID_certificate_policies, -1);
  // Only the first certificate-policies extension is looked at.
  return i >= 0 && X509_EXTENSION_get_critical(X509_get_ext(cert_, i)) == 1;
}

std::vector<std::string> X509Certificate::OtherExtensionOids() const {
  std::vector<std::string> oids;
  for (int i = 0; i < X509_get_ext_count(cert_); ++i) {
    const ASN1_OBJECT* obj = X509_EXTENSION_get_object(X509_get_ext(cert_, i));
    if (obj == nullptr || IsStandardExtension(obj)) continue;
    oids.emplace_back(reinterpret_cast<const char*>(OBJ_get0_data(obj)), OBJ_length(obj));
  }
  return oids;
}

std::string X509Certificate::IssuerDistinguishedName() const {
  // The memory BIO collects the printed name, and BioDeleter frees it on every return path.
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
  // RFC 2253 form, but with UTF-8 characters kept as they are instead of escaped.
  const unsigned long flags = XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB;
  if (!bio || X509_NAME_print_ex(bio.get(), X509_get_issuer_name(cert_), 0, flags) < 0) {
    ERR_clear_error();
    return {};
  }
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio.get(), &data);
  // An issuer name that prints nothing gives an empty string, as a failure does.
  return len > 0 ? std::string(data, static_cast<size_t>(len)) : std::string();
}

std::string X509Certificate::SerialNumberDecimal() const {
  // Going through a BIGNUM keeps serials of any length and sign exact; a serial of 0x0100 gives
  // "256".
  BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert_), nullptr);
  if (bn == nullptr) {
    ERR_clear_error();
    return {};
  }
  char* dec = BN_bn2dec(bn);
  BN_free(bn);
  if (dec == nullptr) return {};
  std::string out(dec);
  OPENSSL_free(dec);
  return out;
}

}  // namespace platform

#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

struct evp_pkey_st;
struct x509_st;

// X.509 certificates made at test time, each with its private key: test CAs, intermediates,
// server certificates with chosen names and addresses, and signing certificates with chosen
// subjects, serial numbers and extensions. Link dorvane_test_certificates to use them.
//
//   auto ca = testsupport::MakeCertificate({.common_name = "Test CA", .is_ca = true});
//   auto server = testsupport::MakeCertificate({.common_name = "localhost",
//                                               .dns_names = {"localhost"},
//                                               .ip_addresses = {"127.0.0.1"}}, &ca);
//   testsupport::InstallCertificate(stores.path(), "CurrentUser", "Root", "test-ca", ca);
namespace testsupport {

using Key = std::shared_ptr<evp_pkey_st>;
using Cert = std::shared_ptr<x509_st>;

enum class KeyType { EcP256, Rsa2048, X25519 };

// A new key. Throws std::runtime_error when OpenSSL fails.
Key NewKey(KeyType type);

// What a certificate is for: its key usage and extended key usage.
enum class CertificateUse {
  Server,   // digitalSignature, keyEncipherment; serverAuth
  Client,   // digitalSignature, keyEncipherment; clientAuth
  Signing,  // digitalSignature, nonRepudiation (keyAgreement for an X25519 key); no extended usage
};

// A name attribute given by its raw DER value (any ASN.1 type, e.g. a postal-address SEQUENCE).
struct RawAttribute {
  std::string oid;
  int asn1_type;     // V_ASN1_...
  std::string data;  // the content octets of a string type, the whole encoding otherwise
};

struct CertificateSpec {
  std::string common_name;                // the subject's last attribute, CN; none when empty
  std::vector<std::string> dns_names{};     // subjectAltName DNS entries
  std::vector<std::string> ip_addresses{};  // subjectAltName IP entries (IPv4 or IPv6 text)
  bool is_ca = false;                     // basicConstraints CA:TRUE and keyCertSign
  // The validity period in days relative to now: negative values lie in the past.
  long not_before_days = -1;
  long not_after_days = 365;
  long not_after_seconds = 0;  // added to not_after_days, for a certificate that expires during a test
  CertificateUse use = CertificateUse::Server;  // for a certificate that is no CA
  // The subject's attributes before the common name, in order: (short name or dotted oid, UTF-8
  // value), then the raw ones.
  std::vector<std::pair<std::string, std::string>> subject = {{"O", "Dorvane tests"}};
  std::vector<RawAttribute> raw_subject{};
  long serial = 0;                           // 0: a random 127-bit number
  std::vector<std::string> email_addresses{};  // subjectAltName email entries
  bool qc_statements = false;                // the qcStatements extension with QcCompliance
  bool policies = false;                     // a non-critical certificate-policies extension
  bool policies_critical = false;            // a critical certificate-policies extension
  // The certificate's key: key when given, else a new one of key_type.
  KeyType key_type = KeyType::EcP256;
  Key key{};
};

struct TestCertificate {
  Cert cert;
  Key key;
  std::string cert_pem;
  std::string key_pem;  // PKCS#8, unencrypted
  std::string cert_der;
};

// A certificate for spec signed by issuer with the issuer's key, or self-signed when issuer is
// null. Throws std::runtime_error when OpenSSL fails.
TestCertificate MakeCertificate(const CertificateSpec& spec, const TestCertificate* issuer = nullptr);

// Files, their folders made as needed. The certificate is written as PEM with mode 0644; the key
// as PEM, unencrypted or encrypted with password; PKCS#12 holds certificate and key under an empty
// password with mode 0600.
void WriteCertificatePem(const std::string& path, const TestCertificate& cert);
void WriteKeyPem(const std::string& path, const Key& key, const char* password = nullptr, int mode = 0600);
void WritePkcs12(const std::string& path, const TestCertificate& cert);

// Writes the certificate (PEM) into a certificate-store folder:
// <store_root>/<location>/<store>/<name>.pem. Use it with $TARVZEF_CERTSTORES = store_root.
void InstallCertificate(const std::string& store_root, const std::string& location, const std::string& store,
                        const std::string& name, const TestCertificate& cert);

}  // namespace testsupport

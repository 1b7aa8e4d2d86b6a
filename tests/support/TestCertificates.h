#pragma once

#include <string>
#include <vector>

// X.509 certificates made at test time: test CAs, intermediates and server certificates with
// chosen names, addresses and validity periods, each with its private key (EC P-256). Link
// dorvane_test_net to use them.
//
//   auto ca = testsupport::MakeCertificate({.common_name = "Test CA", .is_ca = true});
//   auto server = testsupport::MakeCertificate({.common_name = "localhost",
//                                               .dns_names = {"localhost"},
//                                               .ip_addresses = {"127.0.0.1"}}, &ca);
//   testsupport::InstallCertificate(stores.path(), "CurrentUser", "Root", "test-ca", ca);
namespace testsupport {

struct CertificateSpec {
  std::string common_name;
  std::vector<std::string> dns_names;     // subjectAltName DNS entries
  std::vector<std::string> ip_addresses;  // subjectAltName IP entries (IPv4 or IPv6 text)
  bool is_ca = false;                     // basicConstraints CA:TRUE and keyCertSign
  // The validity period in days relative to now: negative values lie in the past.
  int not_before_days = -1;
  int not_after_days = 365;
  // For a server certificate: the extended key usage serverAuth.
  bool server_auth = true;
};

struct TestCertificate {
  std::string cert_pem;
  std::string key_pem;  // PKCS#8, unencrypted
  std::string cert_der;
};

// A certificate for spec signed by issuer, or self-signed when issuer is null. Throws
// std::runtime_error when OpenSSL fails.
TestCertificate MakeCertificate(const CertificateSpec& spec, const TestCertificate* issuer = nullptr);

// Writes the certificate (PEM) into a certificate-store folder:
// <store_root>/<location>/<store>/<name>.pem. Use it with $TARVZEF_CERTSTORES = store_root.
void InstallCertificate(const std::string& store_root, const std::string& location, const std::string& store,
                        const std::string& name, const TestCertificate& cert);

}  // namespace testsupport

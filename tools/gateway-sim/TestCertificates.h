#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

// The simulator's test certificate authority and its server certificate, and the small certificate
// factory behind them (tests use it for signing certificates too).
namespace gatewaysim {

struct ServerCredentials {
  std::filesystem::path ca_certificate;  // ca.pem: the authority clients trust
  std::filesystem::path server_certificate;  // server.pem
  std::filesystem::path server_key;      // server.key, readable by the owner only
};

// Uses the authority and the server certificate in the folder, creating what is missing: an RSA
// authority (ca.pem, ca.key) and a server certificate for 127.0.0.1 and localhost signed by it.
// Throws std::runtime_error when the folder cannot be written.
ServerCredentials EnsureServerCredentials(const std::filesystem::path& dir);

struct CertificateRequest {
  std::string common_name;
  bool authority = false;             // a CA certificate (may sign others)
  bool server = false;                // server authentication for 127.0.0.1 and localhost
  std::chrono::seconds valid_from{-3600};  // relative to now
  std::chrono::seconds valid_until{std::chrono::hours(24 * 365 * 2)};
  std::string issuer_certificate_pem;  // empty: self-signed
  std::string issuer_key_pem;
};

struct IssuedCertificate {
  std::string certificate_pem;
  std::string key_pem;  // an unencrypted RSA key
};

// A new 2048-bit RSA key and a certificate for it. Throws std::runtime_error on failure.
IssuedCertificate IssueCertificate(const CertificateRequest& request);

// Writes the file atomically (a temporary file renamed into place) with the given mode.
void WriteFileAtomically(const std::filesystem::path& path, const std::string& content, unsigned mode);

}  // namespace gatewaysim

#pragma once

#include <filesystem>
#include <string>

// The simulator's test certificate authority and its server certificate, made for its command line
// and its state folder. Tests make their own certificates with tests/support/TestCertificates.h.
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

// Writes the file atomically (a temporary file renamed into place) with the given mode.
void WriteFileAtomically(const std::filesystem::path& path, const std::string& content, unsigned mode);

}  // namespace gatewaysim

#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Verifies the XAdES documents that signed kinds send: the XML signature with xmlsec, the signing
// certificate's chain against the certificates the simulator was told to trust, and the XAdES
// signed properties that name that certificate.
namespace gatewaysim {

struct SignedContent {
  int status = 0;        // 0: verified; otherwise the gateway's rejection status
  std::string detail;    // why it was rejected, for the request log
  bool binary = false;   // the signed object carried Base64 data (the ZIP form)
  std::string content;   // the signed declaration (XML) or the decoded binary data
};

class XadesVerifier {
 public:
  // Reads every PEM certificate of the files; throws std::runtime_error when a file holds none.
  explicit XadesVerifier(const std::vector<std::filesystem::path>& trusted_certificates);
  ~XadesVerifier();
  XadesVerifier(const XadesVerifier&) = delete;
  XadesVerifier& operator=(const XadesVerifier&) = delete;

  // Safe to call from several threads at once.
  SignedContent Verify(std::string_view document) const;

 private:
  struct Trust;
  std::unique_ptr<Trust> trust_;
};

// Starts xmlsec with its OpenSSL back end once per process and keeps it until the process ends;
// its console messages are switched off. Throws std::runtime_error when it cannot start.
void EnsureXmlSec();

}  // namespace gatewaysim

#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The check of a TLS server's certificate chain against the certificate stores: trust anchors are
// the certificates of every "Root" store and the system's CA bundle, the "CA" stores supply
// intermediate certificates, and a certificate of a "Disallowed" store blocks every chain it is
// part of. Self-signed certificates are trusted only as anchors; validity periods are checked for
// every certificate, anchors included; revocation is not checked.
namespace vesklib {

enum class TSBCertificateValidity { cvOk, cvSelfSigned, cvInvalid, cvStorageError, cvChainUnvalidated };

// In the order in which their texts are listed.
enum class TSBCertificateValidityReason {
  vrBadData,
  vrRevoked,
  vrNotYetValid,
  vrExpired,
  vrInvalidSignature,
  vrUnknownCA,
  vrCAUnauthorized,
  vrCRLNotVerified,
  vrOCSPNotVerified,
  vrIdentityMismatch,
  vrNoKeyUsage,
  vrBlocked,
};
inline constexpr int kValidityReasonCount = 12;

class TSBCertificateValidityReasons {
 public:
  void Include(TSBCertificateValidityReason r) { bits_ |= Bit(r); }
  bool Contains(TSBCertificateValidityReason r) const { return (bits_ & Bit(r)) != 0; }
  bool Empty() const { return bits_ == 0; }
  bool operator==(const TSBCertificateValidityReasons&) const = default;

 private:
  static uint32_t Bit(TSBCertificateValidityReason r) { return 1u << static_cast<unsigned>(r); }
  uint32_t bits_ = 0;
};

struct TTrustMaterial;

class TElX509CertificateValidator {
 public:
  TElX509CertificateValidator();
  ~TElX509CertificateValidator();

  // Takes the "Root", "CA" and "Disallowed" stores of every location, as they are now. Without it
  // only the system's certificate authorities are trusted.
  void InitializeWinStorages();

  // Checks the chain a server presented (DER, leaf first) for the host name the client asked for
  // (a name, or an IP address literal) at the given moment. validity is cvOk exactly when reasons
  // stays empty and a chain to a trust anchor was built.
  void ValidateForSSL(const std::vector<std::string>& chain_der, const std::string& host,
                      std::chrono::system_clock::time_point moment, TSBCertificateValidity& validity,
                      TSBCertificateValidityReasons& reasons) const;

  // Checks a certificate (DER) of a certificate store for signing: the same chain check, without
  // a purpose and without a host name.
  void Validate(const std::string& cert_der, std::chrono::system_clock::time_point moment,
                TSBCertificateValidity& validity, TSBCertificateValidityReasons& reasons) const;

 private:
  // The chain check; with a host, for a TLS server of that name.
  void CheckChain(const std::vector<std::string>& chain_der, const std::string* host,
                  std::chrono::system_clock::time_point moment, TSBCertificateValidity& validity,
                  TSBCertificateValidityReasons& reasons) const;

  std::shared_ptr<const TTrustMaterial> FTrust;
};

}  // namespace vesklib

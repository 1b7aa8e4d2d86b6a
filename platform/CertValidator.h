#pragma once

#include <cstdint>
#include <ctime>
#include <memory>

#include "platform/X509Certificate.h"

// The validity check of a certificate against the certificate stores: trust anchors are the
// "Root" stores of every location and the system CA bundle, the "CA" stores hold intermediates and
// a certificate in a "Disallowed" store (or with one in its chain) is blocked. The result and the
// reasons are the validator's enumerations that the certificate list shows.
namespace platform {

enum class TSBCertificateValidity : uint8_t {
  cvOk,
  cvSelfSigned,
  cvInvalid,
  cvStorageError,
  cvChainUnvalidated,
};

// One reason of a validation; the ordinal is the flag's bit.
enum class TSBCertificateValidityReasonFlag : uint8_t {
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

inline constexpr int kValidityReasonFlagCount = 12;

// A set of reasons, one bit per flag (bit 0 = vrBadData).
struct TSBCertificateValidityReason {
  uint16_t bits = 0;

  bool Contains(TSBCertificateValidityReasonFlag f) const { return (bits & Bit(f)) != 0; }
  void Include(TSBCertificateValidityReasonFlag f) { bits = static_cast<uint16_t>(bits | Bit(f)); }
  bool Empty() const { return bits == 0; }
  bool operator==(const TSBCertificateValidityReason&) const = default;

  static uint16_t Bit(TSBCertificateValidityReasonFlag f) { return static_cast<uint16_t>(1u << static_cast<int>(f)); }
};

// Reads the stores once when created; later changes to the stores are not seen. Validate may be
// called from any thread.
class CertValidator {
 public:
  CertValidator();
  ~CertValidator();
  CertValidator(const CertValidator&) = delete;
  CertValidator& operator=(const CertValidator&) = delete;

  // Validates the certificate at the moment `at` (0: now), fills reasons and returns the result:
  // cvInvalid when some reason was found, cvSelfSigned for a self-signed certificate without one,
  // cvChainUnvalidated when the chain failed for a reason that has no flag, cvStorageError when the
  // check could not be run, cvOk otherwise. Revocation is not checked.
  TSBCertificateValidity Validate(const X509Certificate& cert, TSBCertificateValidityReason& reasons,
                                  std::time_t at = 0) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform

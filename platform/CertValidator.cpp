/*
 * Checks a certificate with OpenSSL against trust anchors, intermediates and a set of blocked
 * digests, all of which the constructor loads once into Impl. Each Validate call builds its own
 * verify context over the shared store and stack, so concurrent calls share only data that is no
 * longer changed. A verify callback that never stops the check gathers every error into flags. The
 * leaf and the built chain are then matched against the blocked set, and a fixed precedence turns
 * the flags, a self-signed test and the verify result into one validity.
 */
#include "platform/CertValidator.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <set>
#include <string>

namespace platform {
namespace {

using Flag = TSBCertificateValidityReasonFlag;

// What the verify callback gathers; filled without allocating, so nothing can throw in it.
struct Findings {
  // Flags for the errors that map to a reason; a self-signed leaf is kept apart because on its own
  // it gives cvSelfSigned rather than cvInvalid.
  TSBCertificateValidityReason reasons;
  bool self_signed_leaf = false;
  // Set for any error that Classify has no flag for, so the result can be cvChainUnvalidated even
  // when OpenSSL reports success.
  bool unclassified = false;
};

int FindingsIndex() {
  // The function-local static is made once per process, thread-safely, so every context stores and
  // finds Findings under the same slot.
  static const int index = X509_STORE_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// Example: an expired self-signed leaf raises DEPTH_ZERO_SELF_SIGNED_CERT and CERT_HAS_EXPIRED,
// giving self_signed_leaf and vrExpired, and Validate then returns cvInvalid.
void Classify(int error, Findings& f) {
  switch (error) {
    case X509_V_ERR_CERT_NOT_YET_VALID:
      f.reasons.Include(Flag::vrNotYetValid);
      break;
    case X509_V_ERR_CERT_HAS_EXPIRED:
      f.reasons.Include(Flag::vrExpired);
      break;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
      f.reasons.Include(Flag::vrInvalidSignature);
      break;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
      f.reasons.Include(Flag::vrUnknownCA);
      break;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
      f.self_signed_leaf = true;
      break;
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
    case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
      f.reasons.Include(Flag::vrCAUnauthorized);
      break;
    case X509_V_ERR_CERT_REVOKED:
      f.reasons.Include(Flag::vrRevoked);
      break;
    case X509_V_ERR_CERT_REJECTED:
      f.reasons.Include(Flag::vrBlocked);
      break;
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
      f.reasons.Include(Flag::vrBadData);
      break;
    default:
      f.unclassified = true;
      break;
  }
}

// Goes on after every error so that all of them are gathered.
int CollectErrors(int ok, X509_STORE_CTX* ctx) {
  if (ok == 0) {
    if (auto* f = static_cast<Findings*>(X509_STORE_CTX_get_ex_data(ctx, FindingsIndex()))) {
      Classify(X509_STORE_CTX_get_error(ctx), *f);
    }
  }
  // Returning 1 lets X509_verify_cert go on and even report success despite errors, so the verdict
  // comes from the gathered findings and not from the return value alone.
  return 1;
}

// Returns an empty string when the digest cannot be computed.
std::string Sha256(X509* cert) {
  unsigned char md[32];
  unsigned int len = sizeof md;
  if (X509_digest(cert, EVP_sha256(), md, &len) != 1) return {};
  return std::string(reinterpret_cast<char*>(md), len);
}

}  // namespace

struct CertValidator::Impl {
  X509_STORE* anchors = nullptr;
  STACK_OF(X509)* intermediates = nullptr;
  std::set<std::string> blocked;  // SHA-256 of the blocked certificates
  // Certificates parsed from the stores, kept alive while the stacks point at them.
  std::vector<X509CertificatePtr> held;

  // The stack is freed here, in the body, before the members are destroyed; held, which owns the
  // certificates the stack points at, goes only after that.
  ~Impl() {
    sk_X509_free(intermediates);
    X509_STORE_free(anchors);
  }
};

CertValidator::CertValidator() : impl_(std::make_unique<Impl>()) {
  impl_->anchors = X509_STORE_new();
  impl_->intermediates = sk_X509_new_null();
  // On a failed allocation the validator stays usable but empty, and every Validate call then
  // returns cvStorageError.
  if (impl_->anchors == nullptr || impl_->intermediates == nullptr) return;
  // Without the system bundle the Root stores alone serve as anchors; the error is cleared so it
  // does not linger in this thread's OpenSSL error queue.
  if (X509_STORE_set_default_paths(impl_->anchors) != 1) ERR_clear_error();  // the system CA bundle
  for (auto& entry : ReadCertStoreEverywhere("Root")) {
    if (auto cert = X509Certificate::FromEntry(std::move(entry))) {
      X509_STORE_add_cert(impl_->anchors, cert->Native());  // a duplicate is no error for us
      impl_->held.push_back(std::move(cert));
    }
  }
  for (auto& entry : ReadCertStoreEverywhere("CA")) {
    if (auto cert = X509Certificate::FromEntry(std::move(entry))) {
      sk_X509_push(impl_->intermediates, cert->Native());
      impl_->held.push_back(std::move(cert));
    }
  }
  for (auto& entry : ReadCertStoreEverywhere("Disallowed")) {
    // Only the digest is kept, so these certificates need not stay alive in held.
    if (auto cert = X509Certificate::FromEntry(std::move(entry))) impl_->blocked.insert(cert->Sha256Digest());
  }
  ERR_clear_error();
}

CertValidator::~CertValidator() = default;

TSBCertificateValidity CertValidator::Validate(const X509Certificate& cert, TSBCertificateValidityReason& reasons,
                                               std::time_t at) const {
  // Cleared first, so the caller never keeps reasons from an earlier call when returning early.
  reasons = {};
  if (impl_->anchors == nullptr || impl_->intermediates == nullptr) return TSBCertificateValidity::cvStorageError;
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(), X509_STORE_CTX_free);
  Findings findings;
  if (!ctx || X509_STORE_CTX_init(ctx.get(), impl_->anchors, cert.Native(), impl_->intermediates) != 1 ||
      X509_STORE_CTX_set_ex_data(ctx.get(), FindingsIndex(), &findings) != 1) {
    ERR_clear_error();
    return TSBCertificateValidity::cvStorageError;
  }
  X509_STORE_CTX_set_verify_cb(ctx.get(), CollectErrors);
  // At 0 the context keeps its default of checking against the current time.
  if (at != 0) X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(ctx.get()), at);
  const bool verified = X509_verify_cert(ctx.get()) == 1;
  ERR_clear_error();

  // The blocked test runs whether or not verification succeeded, so a blocked certificate is
  // reported even if it chains to a trusted anchor.
  if (impl_->blocked.count(cert.Sha256Digest()) != 0) findings.reasons.Include(Flag::vrBlocked);
  // The chain that verification built, if any; any certificate in it that is also in a Disallowed
  // store blocks the leaf.
  if (STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx.get())) {
    for (int i = 0; i < sk_X509_num(chain); ++i) {
      if (impl_->blocked.count(Sha256(sk_X509_value(chain, i))) != 0) findings.reasons.Include(Flag::vrBlocked);
    }
  }
  const bool self_signed = findings.self_signed_leaf || X509_self_signed(cert.Native(), 1) == 1;
  ERR_clear_error();

  reasons = findings.reasons;
  // Precedence: any flagged reason wins, then an unflagged error, then self-signedness, and only
  // then the verify result.
  if (!reasons.Empty()) return TSBCertificateValidity::cvInvalid;
  if (findings.unclassified) return TSBCertificateValidity::cvChainUnvalidated;
  if (self_signed) return TSBCertificateValidity::cvSelfSigned;
  return verified ? TSBCertificateValidity::cvOk : TSBCertificateValidity::cvChainUnvalidated;
}

}  // namespace platform

#include "lib/TElX509CertificateValidator.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "platform/OpenSsl.h"
#include "platform/CertStore.h"

namespace vesklib {
namespace {

using R = TSBCertificateValidityReason;
using platform::openssl::FromDer;
using platform::openssl::ToDer;
using platform::openssl::X509Ptr;

// The reason a verification error stands for; false for errors that have none of their own.
bool ReasonOf(int error, int depth, R& reason) {
  switch (error) {
    case X509_V_ERR_CERT_NOT_YET_VALID:
      reason = R::vrNotYetValid;
      return true;
    case X509_V_ERR_CERT_HAS_EXPIRED:
      reason = R::vrExpired;
      return true;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
      reason = R::vrInvalidSignature;
      return true;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
      reason = R::vrUnknownCA;
      return true;
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
    case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
    case X509_V_ERR_INVALID_NON_CA:
      reason = R::vrCAUnauthorized;
      return true;
    case X509_V_ERR_INVALID_PURPOSE:
      reason = depth == 0 ? R::vrNoKeyUsage : R::vrCAUnauthorized;
      return true;
    case X509_V_ERR_CERT_REVOKED:
      reason = R::vrRevoked;
      return true;
    case X509_V_ERR_CERT_REJECTED:
      reason = R::vrBlocked;
      return true;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      reason = R::vrIdentityMismatch;
      return true;
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
    case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION:
    case X509_V_ERR_INVALID_EXTENSION:
      reason = R::vrBadData;
      return true;
    default:
      return false;
  }
}

// Gathers every problem the verification meets instead of stopping at the first one.
struct Findings {
  TSBCertificateValidityReasons reasons;
  bool any_error = false;
};

int CollectingVerifyCallback(int ok, X509_STORE_CTX* ctx) {
  if (ok == 1) return 1;
  auto* findings = static_cast<Findings*>(X509_STORE_CTX_get_app_data(ctx));
  if (findings != nullptr) {
    findings->any_error = true;
    R reason;
    if (ReasonOf(X509_STORE_CTX_get_error(ctx), X509_STORE_CTX_get_error_depth(ctx), reason)) {
      findings->reasons.Include(reason);
    }
  }
  return 1;
}

bool IsIpAddress(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

bool MatchesHost(X509* leaf, const std::string& host) {
  if (host.empty()) return false;
  if (IsIpAddress(host)) return X509_check_ip_asc(leaf, host.c_str(), 0) == 1;
  return X509_check_host(leaf, host.data(), host.size(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) == 1;
}

// Every request checks its server's chain, and the system bundle holds well over a hundred
// certificates, so they are parsed once and again only when the file changes.
// The trust anchors as one OpenSSL store: the system bundle, the system's hashed folder and the
// Root stores' certificates. Built again only when the bundle file or the Root certificates change,
// and shared by the checks of all threads (OpenSSL guards a store's lookups itself).
class AnchorStore {
 public:
  std::shared_ptr<X509_STORE> For(const std::vector<std::string>& trusted) {
    std::lock_guard lock(mutex_);
    if (Refresh() || !store_ || trusted != trusted_) {
      store_ = Build(trusted);
      trusted_ = trusted;
    }
    return store_;
  }

 private:
  std::shared_ptr<X509_STORE> Build(const std::vector<std::string>& trusted) const {
    std::shared_ptr<X509_STORE> store(X509_STORE_new(), X509_STORE_free);
    if (!store) return nullptr;
    for (const auto& cert : certs_) X509_STORE_add_cert(store.get(), cert.get());
    if (X509_LOOKUP* dir = X509_STORE_add_lookup(store.get(), X509_LOOKUP_hash_dir())) {
      const char* env = std::getenv(X509_get_default_cert_dir_env());
      X509_LOOKUP_add_dir(dir, env != nullptr && *env != '\0' ? env : X509_get_default_cert_dir(), X509_FILETYPE_PEM);
    }
    for (const std::string& der : trusted) {
      if (X509Ptr cert = FromDer(der)) X509_STORE_add_cert(store.get(), cert.get());
    }
    ERR_clear_error();  // a certificate present twice is reported as an error and changes nothing
    return store;
  }

  // Reads the bundle again when its file changed; true when it did.
  bool Refresh() {
    const char* env = std::getenv(X509_get_default_cert_file_env());
    const std::string path = env != nullptr && *env != '\0' ? env : X509_get_default_cert_file();
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (path == path_ && exists == exists_ && st.st_mtim.tv_sec == mtime_.tv_sec &&
        st.st_mtim.tv_nsec == mtime_.tv_nsec && st.st_size == size_) {
      return false;
    }
    path_ = path, exists_ = exists, mtime_ = st.st_mtim, size_ = st.st_size;
    certs_.clear();
    if (!exists) return true;
    std::unique_ptr<BIO, platform::openssl::BioDeleter> bio(BIO_new_file(path.c_str(), "r"));
    while (bio) {
      X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
      if (!cert) break;
      certs_.push_back(std::move(cert));
    }
    ERR_clear_error();
    return true;
  }

  std::mutex mutex_;
  std::string path_;
  bool exists_ = false;
  timespec mtime_{};
  off_t size_ = -1;
  std::vector<X509Ptr> certs_;
  std::vector<std::string> trusted_;
  std::shared_ptr<X509_STORE> store_;
};

AnchorStore& Anchors() {
  static AnchorStore anchors;
  return anchors;
}

// The same few certificates (the server's chain, the intermediates of the stores) come back in
// every check, and decoding one is dear, so decoded certificates are kept by their bytes, a
// bounded number of them, and shared by the checks of all threads. The caller gets a reference of
// its own; null for bytes that are not a certificate.
X509Ptr DecodeCached(const std::string& der) {
  static std::mutex mutex;
  static std::map<std::string, X509Ptr> decoded;
  constexpr size_t kMaxDecoded = 512;
  std::lock_guard lock(mutex);
  auto it = decoded.find(der);
  if (it == decoded.end()) {
    X509Ptr cert = FromDer(der);
    if (!cert) return nullptr;
    if (decoded.size() >= kMaxDecoded) decoded.clear();
    it = decoded.emplace(der, std::move(cert)).first;
  }
  X509_up_ref(it->second.get());
  return X509Ptr(it->second.get());
}

void AppendDer(std::vector<std::string>& out, const std::vector<platform::CertStoreEntry>& entries) {
  for (const auto& e : entries) out.push_back(e.certificate_der);
}

}  // namespace

void TElX509CertificateValidator::InitializeWinStorages() {
  FTrusted.clear();
  FIntermediate.clear();
  FBlocked.clear();
  AppendDer(FTrusted, platform::ReadCertStoreEverywhere("Root"));
  AppendDer(FIntermediate, platform::ReadCertStoreEverywhere("CA"));
  AppendDer(FBlocked, platform::ReadCertStoreEverywhere("Disallowed"));
}

void TElX509CertificateValidator::ValidateForSSL(const std::vector<std::string>& chain_der, const std::string& host,
                                                 std::chrono::system_clock::time_point moment,
                                                 TSBCertificateValidity& validity,
                                                 TSBCertificateValidityReasons& reasons) const {
  CheckChain(chain_der, &host, moment, validity, reasons);
}

void TElX509CertificateValidator::Validate(const std::string& cert_der, std::chrono::system_clock::time_point moment,
                                           TSBCertificateValidity& validity,
                                           TSBCertificateValidityReasons& reasons) const {
  CheckChain({cert_der}, nullptr, moment, validity, reasons);
}

void TElX509CertificateValidator::CheckChain(const std::vector<std::string>& chain_der, const std::string* host,
                                             std::chrono::system_clock::time_point moment,
                                             TSBCertificateValidity& validity,
                                             TSBCertificateValidityReasons& reasons) const {
  reasons = {};
  validity = TSBCertificateValidity::cvInvalid;
  X509Ptr leaf = chain_der.empty() ? nullptr : DecodeCached(chain_der.front());
  if (!leaf) {
    reasons.Include(R::vrBadData);
    return;
  }

  const std::shared_ptr<X509_STORE> store = Anchors().For(FTrusted);
  std::unique_ptr<STACK_OF(X509), platform::openssl::X509StackDeleter> untrusted(sk_X509_new_null());
  std::unique_ptr<X509_STORE_CTX, platform::openssl::X509StoreCtxDeleter> ctx(X509_STORE_CTX_new());
  if (!store || !untrusted || !ctx) {
    validity = TSBCertificateValidity::cvStorageError;
    return;
  }
  auto add_untrusted = [&](const std::string& der) {
    if (X509Ptr cert = DecodeCached(der); cert && sk_X509_push(untrusted.get(), cert.get()) > 0) (void)cert.release();
  };
  std::for_each(chain_der.begin() + 1, chain_der.end(), add_untrusted);
  std::for_each(FIntermediate.begin(), FIntermediate.end(), add_untrusted);

  Findings findings;
  if (X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), untrusted.get()) != 1) {
    ERR_clear_error();
    validity = TSBCertificateValidity::cvStorageError;
    return;
  }
  if (host != nullptr) X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_SSL_SERVER);
  X509_STORE_CTX_set_time(ctx.get(), 0, std::chrono::system_clock::to_time_t(moment));
  X509_STORE_CTX_set_app_data(ctx.get(), &findings);
  X509_STORE_CTX_set_verify_cb(ctx.get(), CollectingVerifyCallback);
  const bool verified = X509_verify_cert(ctx.get()) == 1;
  ERR_clear_error();

  reasons = findings.reasons;
  if (host != nullptr && !MatchesHost(leaf.get(), *host)) reasons.Include(R::vrIdentityMismatch);

  std::vector<std::string> seen = chain_der;
  if (STACK_OF(X509)* built = X509_STORE_CTX_get0_chain(ctx.get())) {
    for (int i = 0; i < sk_X509_num(built); ++i) seen.push_back(ToDer(sk_X509_value(built, i)));
  }
  for (const std::string& der : seen) {
    if (std::find(FBlocked.begin(), FBlocked.end(), der) != FBlocked.end()) reasons.Include(R::vrBlocked);
  }

  if (verified && !findings.any_error && reasons.Empty()) {
    validity = TSBCertificateValidity::cvOk;
  } else if (reasons.Contains(R::vrUnknownCA)) {
    // Self-signed whether or not its key usage allows signing certificates (a signing certificate's
    // does not).
    validity = X509_self_signed(leaf.get(), 1) == 1 ? TSBCertificateValidity::cvSelfSigned
                                                    : TSBCertificateValidity::cvChainUnvalidated;
    ERR_clear_error();
  }
}

}  // namespace vesklib

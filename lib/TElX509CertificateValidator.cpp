#include "lib/TElX509CertificateValidator.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/CertStore.h"
#include "platform/FileStamp.h"
#include "platform/OpenSsl.h"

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

// The system's CA bundle file, parsed when a check first needs it: a chain that ends at a
// certificate of a Root store never needs it. Shared by the trust material of every snapshot.
class SystemBundle {
 public:
  explicit SystemBundle(std::string content) : content_(std::move(content)) {}

  const std::vector<X509Ptr>& Certificates() {
    std::call_once(parsed_, [this] {
      std::unique_ptr<BIO, platform::openssl::BioDeleter> bio(
          BIO_new_mem_buf(content_.data(), static_cast<int>(content_.size())));
      while (bio) {
        X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
        if (!cert) break;
        certs_.push_back(std::move(cert));
      }
      ERR_clear_error();
      content_.clear();
      content_.shrink_to_fit();
    });
    return certs_;
  }

 private:
  std::string content_;
  std::once_flag parsed_;
  std::vector<X509Ptr> certs_;
};

// A lookup of an OpenSSL store that, the first time the store lacks a certificate it looks for,
// adds the whole system bundle to the store and then answers from it. It comes before the system's
// hashed folder, so the store finds exactly what it would find with the bundle loaded up front.
struct BundleLookupData {
  std::shared_ptr<SystemBundle> bundle;
  std::once_flag added;
};

int BundleLookupBySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name, X509_OBJECT* ret) {
  auto* data = static_cast<BundleLookupData*>(X509_LOOKUP_get_method_data(lookup));
  if (data == nullptr || type != X509_LU_X509) return 0;
  const std::vector<X509Ptr>& certs = data->bundle->Certificates();
  std::call_once(data->added, [&] {
    for (const X509Ptr& cert : certs) X509_STORE_add_cert(X509_LOOKUP_get_store(lookup), cert.get());
    ERR_clear_error();
  });
  for (const X509Ptr& cert : certs) {
    if (X509_NAME_cmp(X509_get_subject_name(cert.get()), name) != 0) continue;
    // The store's caller takes a reference of its own to what a lookup hands it, as it does for a
    // certificate the store holds, so the lookup lends the certificate without keeping a reference.
    if (X509_OBJECT_set1_X509(ret, cert.get()) != 1) return 0;
    X509_free(cert.get());
    return 1;
  }
  return 0;
}

void BundleLookupFree(X509_LOOKUP* lookup) {
  delete static_cast<BundleLookupData*>(X509_LOOKUP_get_method_data(lookup));
}

struct LookupMethodDeleter {
  void operator()(X509_LOOKUP_METHOD* m) const { X509_LOOKUP_meth_free(m); }
};
using LookupMethodPtr = std::unique_ptr<X509_LOOKUP_METHOD, LookupMethodDeleter>;

LookupMethodPtr NewBundleLookupMethod() {
  LookupMethodPtr m(X509_LOOKUP_meth_new("system CA bundle, read on first need"));
  if (m) {
    X509_LOOKUP_meth_set_get_by_subject(m.get(), BundleLookupBySubject);
    X509_LOOKUP_meth_set_free(m.get(), BundleLookupFree);
  }
  return m;
}

// Decoded certificates of DER bytes; those that are none are left out.
std::vector<X509Ptr> DecodeAll(const std::vector<std::string>& ders) {
  std::vector<X509Ptr> out;
  for (const std::string& der : ders) {
    if (X509Ptr cert = FromDer(der)) out.push_back(std::move(cert));
  }
  return out;
}

}  // namespace

// What a chain check needs of one snapshot of the stores, built once for it: the trust anchors as
// one OpenSSL store (the Root stores' certificates, the system bundle and the system's hashed
// folder; OpenSSL guards a store's lookups itself, so the checks of all threads share it), the CA
// stores' certificates decoded, and the Disallowed stores' certificates sorted.
struct TTrustMaterial {
  uint64_t generation = 0;
  std::shared_ptr<X509_STORE> anchors;
  std::vector<X509Ptr> intermediates;
  std::vector<std::string> blocked;
};

namespace {

// The trust material of the current snapshot, built again when the snapshot, the system bundle or
// the entries of the system's hashed folder change (the material's store keeps every certificate
// it once found in that folder).
class TrustMaterials {
 public:
  std::shared_ptr<const TTrustMaterial> For(const platform::TrustStores* stores) {
    std::lock_guard lock(mutex_);
    // A change of the system's certificates seen by either kind of call counts for the snapshot's
    // material.
    const bool bundle_changed = RefreshBundle();
    if (RefreshCertFolder() || bundle_changed) material_.reset();
    if (stores == nullptr) return Build(platform::TrustStores{});
    if (!material_ || material_->generation != stores->generation) material_ = Build(*stores);
    return material_;
  }

 private:
  // Called with mutex_ held.
  std::shared_ptr<const TTrustMaterial> Build(const platform::TrustStores& stores) const {
    auto m = std::make_shared<TTrustMaterial>();
    m->generation = stores.generation;
    m->intermediates = DecodeAll(stores.ca);
    m->blocked = stores.disallowed;
    std::sort(m->blocked.begin(), m->blocked.end());
    std::shared_ptr<X509_STORE> store(X509_STORE_new(), X509_STORE_free);
    if (!store) return m;
    for (const X509Ptr& cert : DecodeAll(stores.root)) X509_STORE_add_cert(store.get(), cert.get());
    if (method_) {
      if (X509_LOOKUP* lookup = X509_STORE_add_lookup(store.get(), method_.get())) {
        X509_LOOKUP_set_method_data(lookup, new BundleLookupData{bundle_, {}});
      }
    }
    if (X509_LOOKUP* dir = X509_STORE_add_lookup(store.get(), X509_LOOKUP_hash_dir())) {
      X509_LOOKUP_add_dir(dir, folder_path_.c_str(), X509_FILETYPE_PEM);
    }
    ERR_clear_error();  // a certificate present twice is reported as an error and changes nothing
    m->anchors = std::move(store);
    return m;
  }

  // Takes the bundle's bytes again when its file changed; true when it did.
  bool RefreshBundle() {
    const char* env = std::getenv(X509_get_default_cert_file_env());
    const std::string path = env != nullptr && *env != '\0' ? env : X509_get_default_cert_file();
    if (path != bundle_path_) bundle_version_ = {};
    bundle_path_ = path;
    std::string content;
    if (!platform::ReadFileIfChanged(path, bundle_version_, content) && bundle_) return false;
    bundle_ = std::make_shared<SystemBundle>(std::move(content));
    return true;
  }

  // Lists the hashed folders again when they may have changed; true when their entries did.
  bool RefreshCertFolder() {
    const char* env = std::getenv(X509_get_default_cert_dir_env());
    const std::string path = env != nullptr && *env != '\0' ? env : X509_get_default_cert_dir();
    if (path != folder_path_) {
      folder_versions_.clear();
      for (size_t begin = 0; begin <= path.size();) {
        const size_t end = std::min(path.find(':', begin), path.size());
        if (end > begin) folder_versions_.emplace_back(path.substr(begin, end - begin), platform::FolderVersion{});
        begin = end + 1;
      }
    }
    folder_path_ = path;
    bool changed = false;
    for (auto& [folder, version] : folder_versions_) changed |= platform::ListFolderIfChanged(folder, version);
    return changed;
  }

  // The stores' lookups use it until they are freed: it is declared first, to go last. It is
  // freed with the module, which may be unloaded and loaded again.
  const LookupMethodPtr method_ = NewBundleLookupMethod();
  std::mutex mutex_;
  std::string bundle_path_;
  platform::FileVersion bundle_version_;
  std::shared_ptr<SystemBundle> bundle_;
  std::string folder_path_;  // one folder or several, separated by ":", as OpenSSL reads it
  std::vector<std::pair<std::string, platform::FolderVersion>> folder_versions_;
  std::shared_ptr<const TTrustMaterial> material_;
};

TrustMaterials& Materials() {
  static TrustMaterials materials;
  return materials;
}

// The same few certificates (the server's chain) come back in every check, and decoding one is
// dear, so decoded certificates are kept by their bytes, a bounded number of them, and shared by
// the checks of all threads. The caller gets a reference of its own; null for bytes that are not a
// certificate.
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

}  // namespace

TElX509CertificateValidator::TElX509CertificateValidator() = default;
TElX509CertificateValidator::~TElX509CertificateValidator() = default;

void TElX509CertificateValidator::InitializeWinStorages() {
  const std::shared_ptr<const platform::TrustStores> stores = platform::CurrentTrustStores();
  FTrust = Materials().For(stores.get());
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

  const std::shared_ptr<const TTrustMaterial> trust = FTrust ? FTrust : Materials().For(nullptr);
  X509_STORE* store = trust->anchors.get();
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
  for (const X509Ptr& cert : trust->intermediates) {
    if (X509_up_ref(cert.get()) == 1 && sk_X509_push(untrusted.get(), cert.get()) <= 0) X509_free(cert.get());
  }

  Findings findings;
  if (X509_STORE_CTX_init(ctx.get(), store, leaf.get(), untrusted.get()) != 1) {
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
    if (std::binary_search(trust->blocked.begin(), trust->blocked.end(), der)) reasons.Include(R::vrBlocked);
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

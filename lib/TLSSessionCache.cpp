#include "lib/TLSSessionCache.h"

namespace vesklib {

TLSSessions::TLSSessions() : share_(curl_share_init()) {
  if (share_ != nullptr &&
      (curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, Lock) != CURLSHE_OK ||
       curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, Unlock) != CURLSHE_OK ||
       curl_share_setopt(share_, CURLSHOPT_USERDATA, this) != CURLSHE_OK ||
       curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK)) {
    curl_share_cleanup(share_);
    share_ = nullptr;
  }
}

TLSSessions::~TLSSessions() {
  if (share_ != nullptr) curl_share_cleanup(share_);
}

void TLSSessions::HoldUntil(time_t moment) {
  for (time_t held = valid_until_.load(); moment < held && !valid_until_.compare_exchange_weak(held, moment);) {
  }
}

void TLSSessions::Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  if (static_cast<size_t>(data) < kLockKinds) static_cast<TLSSessions*>(self)->locks_[data].lock();
}

void TLSSessions::Unlock(CURL*, curl_lock_data data, void* self) {
  if (static_cast<size_t>(data) < kLockKinds) static_cast<TLSSessions*>(self)->locks_[data].unlock();
}

namespace {

class TLSSessionCache {
 public:
  std::shared_ptr<TLSSessions> For(uint64_t trust, const std::string& connection) {
    const time_t now = std::time(nullptr);
    std::lock_guard lock(mutex_);
    if (trust < trust_) return nullptr;
    if (!current_ || trust != trust_ || connection != connection_ || !current_->HoldsAt(now)) {
      auto next = std::make_shared<TLSSessions>();
      if (next->Share() == nullptr) return nullptr;
      current_ = std::move(next);
      trust_ = trust;
      connection_ = connection;
    }
    return current_;
  }

 private:
  std::mutex mutex_;
  uint64_t trust_ = 0;
  std::string connection_;
  std::shared_ptr<TLSSessions> current_;
};

}  // namespace

std::shared_ptr<TLSSessions> ResumableTLSSessions(uint64_t trust, const std::string& connection) {
  // Made on the first call, after curl (and with it OpenSSL) was set up, so that it goes before
  // their own clean-up at the end of the process.
  static TLSSessionCache cache;
  return cache.For(trust, connection);
}

}  // namespace vesklib

#include "lib/TLSSessionCache.h"

#include <vector>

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

// The idle sets of one trust and one connection, each with the sessions its last request left.
// A set goes to one request at a time, so that concurrent connections do not offer the same TLS
// 1.3 session, which only one of them could resume: the others would make full handshakes.
class TLSSessionPool : public std::enable_shared_from_this<TLSSessionPool> {
 public:
  std::shared_ptr<TLSSessions> Take(uint64_t trust, const std::string& connection) {
    const time_t now = std::time(nullptr);
    std::unique_ptr<TLSSessions> set;
    uint64_t generation = 0;
    {
      std::lock_guard lock(mutex_);
      if (trust < trust_) return nullptr;
      if (trust != trust_ || connection != connection_) {
        idle_.clear();
        ++generation_;
        trust_ = trust;
        connection_ = connection;
      }
      while (!set && !idle_.empty()) {
        set = std::move(idle_.back());
        idle_.pop_back();
        if (!set->HoldsAt(now)) set.reset();
      }
      generation = generation_;
    }
    if (!set) set = std::make_unique<TLSSessions>();
    if (set->Share() == nullptr) return nullptr;
    std::weak_ptr<TLSSessionPool> pool = weak_from_this();
    return std::shared_ptr<TLSSessions>(set.release(), [pool, generation](TLSSessions* used) {
      std::unique_ptr<TLSSessions> owned(used);
      if (const std::shared_ptr<TLSSessionPool> p = pool.lock()) p->GiveBack(std::move(owned), generation);
    });
  }

 private:
  // The most sets kept idle: more than the requests that run at one time.
  static constexpr size_t kMaxIdle = 32;

  // A set of an older trust or connection goes, and so does one whose check has expired.
  void GiveBack(std::unique_ptr<TLSSessions> set, uint64_t generation) {
    std::lock_guard lock(mutex_);
    if (generation == generation_ && idle_.size() < kMaxIdle && set->HoldsAt(std::time(nullptr))) {
      idle_.push_back(std::move(set));
    }
  }

  std::mutex mutex_;
  uint64_t trust_ = 0;
  std::string connection_;
  uint64_t generation_ = 0;  // grows whenever the trust or the connection changes
  std::vector<std::unique_ptr<TLSSessions>> idle_;  // the most recently used last
};

}  // namespace

std::shared_ptr<TLSSessions> ResumableTLSSessions(uint64_t trust, const std::string& connection) {
  // Made on the first call, after curl (and with it OpenSSL) was set up, so that it goes before
  // their own clean-up at the end of the process. A set still in use then is freed by its request.
  static const std::shared_ptr<TLSSessionPool> pool = std::make_shared<TLSSessionPool>();
  return pool->Take(trust, connection);
}

}  // namespace vesklib

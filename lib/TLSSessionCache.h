#pragma once

#include <curl/curl.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <limits>
#include <memory>
#include <mutex>
#include <string>

// The TLS sessions that the HTTPS transport's connections may resume, for the transport alone.
namespace vesklib {

// One set of sessions: a curl share of TLS session ids, with a lock for each kind of data curl
// locks in it, and the moment at which the first certificate of the chains its connections passed
// the server-certificate check with expires (the check's verdict holds until then). Within a set
// curl keys the sessions by host name and port. Any thread.
class TLSSessions {
 public:
  TLSSessions();
  // Only once no transfer uses the share any more: every request holds its set until its curl
  // handle is gone.
  ~TLSSessions();
  TLSSessions(const TLSSessions&) = delete;
  TLSSessions& operator=(const TLSSessions&) = delete;

  // Null when curl could not make the share.
  CURLSH* Share() const { return share_; }

  // A connection passed the check with a chain whose first certificate to expire expires then.
  void HoldUntil(time_t moment);
  bool HoldsAt(time_t now) const { return now < valid_until_.load(); }

 private:
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
  static void Unlock(CURL*, curl_lock_data data, void* self);

  static constexpr size_t kLockKinds = CURL_LOCK_DATA_LAST;
  std::array<std::mutex, kLockKinds> locks_;
  CURLSH* share_;
  std::atomic<time_t> valid_until_{std::numeric_limits<time_t>::max()};
};

// A set for one request whose connection is checked under the trust
// (TElX509CertificateValidator::TrustSerial) and made through the connection (a key of the
// connection settings: direct, or a proxy with its credentials); the request holds it until its
// curl handle is gone and then gives it back for a later request. A set serves one request at a
// time; the sets given back are kept for one trust and one connection only: a request under a newer
// trust or through another connection drops them all, and a set whose check has expired is dropped
// too. Null when the request is to make a full handshake and keep no session: its trust was read
// before the one in use now, or curl cannot share. Any thread; call it after curl has been set up.
// The sets are freed with the module.
std::shared_ptr<TLSSessions> ResumableTLSSessions(uint64_t trust, const std::string& connection);

}  // namespace vesklib

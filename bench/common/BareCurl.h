#pragma once

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <array>
#include <mutex>
#include <string>

// The benchmarks' anchor: a SOAP POST with a bare curl handle and as little else as a client can
// do, to set the module's gateway requests against.
namespace benchsupport {

// A CA file as an OpenSSL store, built on the first call and kept for the process.
inline X509_STORE* AnchorStore(const std::string& ca_file) {
  static X509_STORE* store = [&ca_file] {
    X509_STORE* s = X509_STORE_new();
    if (s != nullptr && X509_STORE_load_file(s, ca_file.c_str()) != 1) {
      X509_STORE_free(s);
      s = nullptr;
    }
    return s;
  }();
  return store;
}

// TLS session ids shared by the bare handles that use it, under a lock for each kind of data.
class BareSessionShare {
 public:
  BareSessionShare() : share_(curl_share_init()) {
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, Lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, Unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~BareSessionShare() { curl_share_cleanup(share_); }
  BareSessionShare(const BareSessionShare&) = delete;
  BareSessionShare& operator=(const BareSessionShare&) = delete;

  CURLSH* get() const { return share_; }

 private:
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<BareSessionShare*>(self)->locks_[data].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* self) { static_cast<BareSessionShare*>(self)->locks_[data].unlock(); }

  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
  CURLSH* share_;
};

inline size_t AppendToString(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

inline CURLcode AttachAnchorStore(CURL*, void* ssl_ctx, void* store) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store));
  return CURLE_OK;
}

// One POST on a new connection with the module's headers and nothing else: the server certificate
// checked by OpenSSL's own chain check against the store of ca_file (built once, attached to each
// TLS context, so no file is read and nothing decoded per handshake) and by curl's host name check.
// With sessions, the connection resumes a session of the share and keeps its own there; without,
// it makes a full handshake. Returns the answer body, empty on failure.
inline std::string BarePost(const std::string& url, const std::string& body, const std::string& action,
                            const std::string& ca_file, const BareSessionShare* sessions = nullptr) {
  std::string answer;
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, ("SOAPAction: \"urn:" + action + "\"").c_str());
  headers = curl_slist_append(headers, "Accept-Charset: utf-8");
  headers = curl_slist_append(headers, "Content-Type: text/xml");
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(h, CURLOPT_SSL_SESSIONID_CACHE, sessions != nullptr ? 1L : 0L);
  if (sessions != nullptr) curl_easy_setopt(h, CURLOPT_SHARE, sessions->get());
  curl_easy_setopt(h, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  curl_easy_setopt(h, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, AttachAnchorStore);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, AnchorStore(ca_file));
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, AppendToString);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
  const CURLcode rc = curl_easy_perform(h);
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  return rc == CURLE_OK ? answer : std::string();
}

}  // namespace benchsupport

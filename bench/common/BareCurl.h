#pragma once

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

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
// Like the module's requests, it makes a full TLS handshake and keeps no session. Returns the
// answer body, empty on failure.
inline std::string BarePost(const std::string& url, const std::string& body, const std::string& action,
                            const std::string& ca_file) {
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
  curl_easy_setopt(h, CURLOPT_SSL_SESSIONID_CACHE, 0L);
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

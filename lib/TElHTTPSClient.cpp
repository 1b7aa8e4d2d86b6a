#include "lib/TElHTTPSClient.h"

#include <curl/curl.h>
#include <openssl/x509.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <memory>
#include <mutex>

#include "platform/OpenSsl.h"

namespace vesklib {
namespace {

std::atomic<bool> g_stop_all{false};

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlFree {
  void operator()(char* p) const { curl_free(p); }
};

void EnsureCurlInitialized() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (result != CURLE_OK) throw EHTTPClientError("The HTTP library could not be initialised");
}

// What the callbacks of one request share with it. The callbacks are C entry points: nothing
// raised in them may leave them.
struct RequestContext {
  std::ostream* out = nullptr;
  const TElHTTPSClient::TCertificateValidateEvent* validate = nullptr;
  const TElHTTPSClient::TReceivingHeadersEvent* headers_event = nullptr;
  std::string host;
  std::vector<std::string> header_block;
  const std::atomic<bool>* stop_flag = nullptr;
  size_t max_body = 0;  // 0: no limit
  size_t body_bytes = 0;
  bool certificate_refused = false;
  bool write_failed = false;
  bool too_large = false;
  bool stopped = false;

  bool StopWanted() const {
    return g_stop_all.load(std::memory_order_relaxed) || (stop_flag != nullptr && stop_flag->load());
  }

  void FlushHeaders() {
    if (!header_block.empty() && headers_event != nullptr && *headers_event) {
      try {
        (*headers_event)(header_block);
      } catch (...) {
        // The transport goes on as if the handler had not been there.
      }
    }
    header_block.clear();
  }
};

size_t WriteCallback(char* data, size_t size, size_t count, void* arg) {
  auto* ctx = static_cast<RequestContext*>(arg);
  const size_t len = size * count;
  if (ctx->max_body != 0 && len > ctx->max_body - ctx->body_bytes) {
    ctx->too_large = true;
    return 0;
  }
  ctx->body_bytes += len;
  try {
    ctx->out->write(data, static_cast<std::streamsize>(len));
    if (*ctx->out) return len;
  } catch (...) {
  }
  ctx->write_failed = true;
  return 0;
}

size_t HeaderCallback(char* data, size_t size, size_t count, void* arg) {
  auto* ctx = static_cast<RequestContext*>(arg);
  const size_t len = size * count;
  try {
    std::string_view line(data, len);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty()) {
      ctx->FlushHeaders();
    } else {
      ctx->header_block.emplace_back(line);
    }
  } catch (...) {
  }
  return len;
}

// curl calls this at least once a second while a transfer runs, also while nothing arrives, so a
// stop request ends a transfer that hangs on a silent or trickling peer within that second.
int ProgressCallback(void* arg, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ctx = static_cast<RequestContext*>(arg);
  if (!ctx->StopWanted()) return 0;
  ctx->stopped = true;
  return 1;
}

// Replaces OpenSSL's chain check for the connection: the client's own check decides.
int CertificateVerifyCallback(X509_STORE_CTX* store_ctx, void* arg) {
  auto* ctx = static_cast<RequestContext*>(arg);
  try {
    X509* leaf = X509_STORE_CTX_get0_cert(store_ctx);
    std::vector<std::string> chain;
    if (leaf != nullptr) chain.push_back(platform::openssl::ToDer(leaf));
    if (STACK_OF(X509)* presented = X509_STORE_CTX_get0_untrusted(store_ctx)) {
      for (int i = 0; i < sk_X509_num(presented); ++i) {
        X509* cert = sk_X509_value(presented, i);
        if (cert != leaf) chain.push_back(platform::openssl::ToDer(cert));
      }
    }
    if (leaf != nullptr && (*ctx->validate)(chain, ctx->host)) {
      X509_STORE_CTX_set_error(store_ctx, X509_V_OK);
      return 1;
    }
  } catch (...) {
  }
  ctx->certificate_refused = true;
  X509_STORE_CTX_set_error(store_ctx, X509_V_ERR_APPLICATION_VERIFICATION);
  return 0;
}

// Our verify callback replaces OpenSSL's chain check, so the CA certificates of a TLS context are
// never consulted. curl is told to load none (no CA file, no CA folder), and every context gets one
// throwaway certificate in their place: a store built once and attached to each context with a
// reference of its own, so no handshake parses or decodes certificates for it. The trust decision
// stays with the callback.
X509_STORE* PlaceholderCaStore() {
  using StorePtr = std::unique_ptr<X509_STORE, platform::openssl::X509StoreDeleter>;
  static const StorePtr store = [] {
    StorePtr out;
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    if (key != nullptr && cert != nullptr) {
      X509_set_version(cert, 2);
      ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
      X509_gmtime_adj(X509_getm_notBefore(cert), 0);
      X509_gmtime_adj(X509_getm_notAfter(cert), 60);
      X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>("placeholder"), -1, -1, 0);
      X509_set_issuer_name(cert, X509_get_subject_name(cert));
      X509_set_pubkey(cert, key);
      if (X509_sign(cert, key, EVP_sha256()) > 0) {
        out.reset(X509_STORE_new());
        if (out && X509_STORE_add_cert(out.get(), cert) != 1) out.reset();
      }
    }
    X509_free(cert);
    EVP_PKEY_free(key);
    ERR_clear_error();
    return out;
  }();
  return store.get();
}

CURLcode SslContextCallback(CURL*, void* ssl_ctx, void* arg) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  if (X509_STORE* store = PlaceholderCaStore()) SSL_CTX_set1_cert_store(ctx, store);
  SSL_CTX_set_cert_verify_callback(ctx, CertificateVerifyCallback, arg);
  return CURLE_OK;
}

// The host part of an http or https URL, without the brackets of an IPv6 address.
std::string UrlHost(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    throw EHTTPClientError("Invalid URL: " + url);
  }
  char* part = nullptr;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &part, 0) != CURLUE_OK) throw EHTTPClientError("Invalid URL: " + url);
  const std::string scheme(std::unique_ptr<char, CurlFree>(part).get());
  if (scheme != "http" && scheme != "https") throw EHTTPClientError("Unsupported protocol in URL: " + url);
  if (curl_url_get(u.get(), CURLUPART_HOST, &part, 0) != CURLUE_OK) throw EHTTPClientError("Invalid URL: " + url);
  std::string host(std::unique_ptr<char, CurlFree>(part).get());
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host;
}

// A proxy host is a name or an address; anything that would change the meaning of the proxy URL
// (a scheme, a user, a path) is refused.
bool IsPlainHostName(const std::string& host) {
  for (unsigned char c : host) {
    if (c <= 0x20 || c == 0x7F) return false;
    switch (c) {
      case '/': case '\\': case '@': case ':': case '?': case '#': case '[': case ']': case '%':
        return false;
      default:
        break;
    }
  }
  return true;
}

template <class T>
void SetOption(CURL* h, CURLoption option, T value) {
  const CURLcode rc = curl_easy_setopt(h, option, value);
  if (rc != CURLE_OK) throw EHTTPClientError(std::string("HTTP client option not supported: ") + curl_easy_strerror(rc));
}

}  // namespace

void StopAllHTTPRequests(bool stop) { g_stop_all = stop; }

platform::InstalledService<THTTPTimeouts>& DefaultHTTPTimeoutsService() {
  static platform::InstalledService<THTTPTimeouts> service(THTTPTimeouts{});
  return service;
}

THTTPTimeouts DefaultHTTPTimeouts() { return DefaultHTTPTimeoutsService().Get(); }

TElHTTPSClient::TElHTTPSClient() : FTimeouts(DefaultHTTPTimeouts()) {}

int TElHTTPSClient::Get(const std::string& url, std::ostream& out) { return Perform(url, nullptr, out); }

int TElHTTPSClient::Post(const std::string& url, std::string_view content, std::ostream& out) {
  return Perform(url, &content, out);
}

// One request on its way: the transport's handle, what its callbacks share, and what the handle
// points to until the transfer has ended.
struct TElHTTPSClient::TRequest {
  CURL* Handle() const { return handle.get(); }
  void AddHeader(const std::string& line) {
    curl_slist* list = curl_slist_append(headers.get(), line.c_str());
    if (list == nullptr) throw EHTTPClientError("Out of memory for the request headers");
    (void)headers.release();  // the same list, now one line longer
    headers.reset(list);
  }

  std::unique_ptr<CURL, CurlDeleter> handle;
  RequestContext ctx;
  char error_text[CURL_ERROR_SIZE] = {};
  std::string proxy_url;
  std::unique_ptr<curl_slist, SlistDeleter> headers;
};

int TElHTTPSClient::Perform(const std::string& url, const std::string_view* post_content, std::ostream& out) {
  TRequest request;
  StartRequest(request, url, out);
  SetTransferOptions(request, url);
  SetServerCertificateCheck(request);
  SetLimits(request);
  SetProxy(request);
  SetHeadersAndBody(request, post_content);
  return Transfer(request);
}

void TElHTTPSClient::StartRequest(TRequest& request, const std::string& url, std::ostream& out) {
  EnsureCurlInitialized();
  FRemoteHost = UrlHost(url);
  request.handle.reset(curl_easy_init());
  if (!request.handle) throw EHTTPClientError("The HTTP request could not be created");
  RequestContext& ctx = request.ctx;
  ctx.out = &out;
  ctx.stop_flag = FStopFlag;
  ctx.max_body = FMaxResponseBytes;
  FStopped = false;
  ctx.headers_event = &OnReceivingHeaders;
  ctx.validate = &OnCertificateValidate;
  ctx.host = FRemoteHost;
}

void TElHTTPSClient::SetTransferOptions(TRequest& request, const std::string& url) const {
  CURL* h = request.Handle();
  SetOption(h, CURLOPT_URL, url.c_str());
  SetOption(h, CURLOPT_PROTOCOLS_STR, "http,https");
  SetOption(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  SetOption(h, CURLOPT_NOSIGNAL, 1L);
  SetOption(h, CURLOPT_ERRORBUFFER, request.error_text);
  SetOption(h, CURLOPT_WRITEFUNCTION, WriteCallback);
  SetOption(h, CURLOPT_WRITEDATA, &request.ctx);
  SetOption(h, CURLOPT_HEADERFUNCTION, HeaderCallback);
  SetOption(h, CURLOPT_HEADERDATA, &request.ctx);
  SetOption(h, CURLOPT_NOPROGRESS, 0L);
  SetOption(h, CURLOPT_XFERINFOFUNCTION, ProgressCallback);
  SetOption(h, CURLOPT_XFERINFODATA, &request.ctx);
}

void TElHTTPSClient::SetServerCertificateCheck(TRequest& request) const {
  CURL* h = request.Handle();
  SetOption(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  SetOption(h, CURLOPT_SSL_VERIFYPEER, 1L);
  SetOption(h, CURLOPT_SSL_VERIFYHOST, 2L);
  SetOption(h, CURLOPT_SSL_SESSIONID_CACHE, 0L);  // a resumed session would skip the check
  if (OnCertificateValidate) {
    SetOption(h, CURLOPT_SSL_CTX_FUNCTION, SslContextCallback);
    SetOption(h, CURLOPT_SSL_CTX_DATA, &request.ctx);
    SetOption(h, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    SetOption(h, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }
}

void TElHTTPSClient::SetLimits(TRequest& request) const {
  CURL* h = request.Handle();
  if (FTimeouts.connect_ms > 0) SetOption(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(FTimeouts.connect_ms));
  if (FTimeouts.read_ms > 0) {
    SetOption(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    SetOption(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>((FTimeouts.read_ms + 999) / 1000));
  }
  if (FTimeouts.total_ms > 0) SetOption(h, CURLOPT_TIMEOUT_MS, static_cast<long>(FTimeouts.total_ms));

  if (FFollowRedirects) {
    SetOption(h, CURLOPT_FOLLOWLOCATION, 1L);
    SetOption(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    SetOption(h, CURLOPT_MAXREDIRS, 10L);
  }
}

void TElHTTPSClient::SetProxy(TRequest& request) const {
  CURL* h = request.Handle();
  if (!FUseHTTPProxy) {
    SetOption(h, CURLOPT_PROXY, "");  // the *_proxy environment variables have no say
    return;
  }
  // Connecting directly instead would bypass a proxy the user relies on.
  if (FHTTPProxyHost.empty()) throw EHTTPClientError("No proxy server address is set");
  if (!IsPlainHostName(FHTTPProxyHost)) throw EHTTPClientError("Invalid proxy server address: " + FHTTPProxyHost);
  request.proxy_url = "http://" + FHTTPProxyHost;
  SetOption(h, CURLOPT_PROXY, request.proxy_url.c_str());
  SetOption(h, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
  if (FHTTPProxyPort > 0) SetOption(h, CURLOPT_PROXYPORT, static_cast<long>(FHTTPProxyPort));
  SetOption(h, CURLOPT_NOPROXY, "");  // no host escapes the proxy through no_proxy
  if (FHTTPProxyAuthentication == TSBHTTPAuthenticationType::wtaBasic) {
    SetOption(h, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
  }
  if (!FHTTPProxyUsername.empty()) {
    SetOption(h, CURLOPT_PROXYUSERNAME, FHTTPProxyUsername.c_str());
    SetOption(h, CURLOPT_PROXYPASSWORD, FHTTPProxyPassword.c_str());
  }
}

void TElHTTPSClient::SetHeadersAndBody(TRequest& request, const std::string_view* post_content) const {
  CURL* h = request.Handle();
  for (const std::string& line : FRequestParameters.CustomHeaders) request.AddHeader(line);
  if (!FRequestParameters.AcceptCharset.empty()) request.AddHeader("Accept-Charset: " + FRequestParameters.AcceptCharset);
  if (post_content != nullptr) {
    request.AddHeader(FRequestParameters.ContentType.empty() ? std::string("Content-Type:")
                                                             : "Content-Type: " + FRequestParameters.ContentType);
    request.AddHeader("Expect:");  // the body goes at once, without waiting for "100 Continue"
    SetOption(h, CURLOPT_POST, 1L);
    SetOption(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_content->size()));
    // Never null: without fields curl would read the body from standard input.
    SetOption(h, CURLOPT_POSTFIELDS, post_content->empty() ? "" : post_content->data());
  } else {
    SetOption(h, CURLOPT_HTTPGET, 1L);
  }
  if (request.headers) SetOption(h, CURLOPT_HTTPHEADER, request.headers.get());
}

int TElHTTPSClient::Transfer(TRequest& request) {
  RequestContext& ctx = request.ctx;
  CURLcode rc = CURLE_OK;
  if (ctx.StopWanted()) {
    ctx.stopped = true;  // before it began
  } else {
    FActive = true;
    rc = curl_easy_perform(request.Handle());
    FActive = false;
    ctx.FlushHeaders();
  }
  RaiseTransferFailure(request, rc);
  long code = 0;
  curl_easy_getinfo(request.Handle(), CURLINFO_RESPONSE_CODE, &code);
  return static_cast<int>(code);
}

void TElHTTPSClient::RaiseTransferFailure(const TRequest& request, int rc) {
  const RequestContext& ctx = request.ctx;
  if (ctx.stopped) {
    FStopped = true;
    throw EHTTPClientError("The request was stopped");
  }
  if (ctx.too_large) {
    throw EHTTPClientError("The answer is larger than " + std::to_string(FMaxResponseBytes) + " bytes");
  }
  if (ctx.certificate_refused) throw EHTTPClientError("The server certificate of " + FRemoteHost + " was refused");
  if (ctx.write_failed) throw EHTTPClientError("The answer could not be stored");
  if (rc != CURLE_OK) {
    throw EHTTPClientError(request.error_text[0] != '\0' ? request.error_text
                                                         : curl_easy_strerror(static_cast<CURLcode>(rc)));
  }
}

}  // namespace vesklib

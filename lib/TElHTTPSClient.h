#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Service.h"

// The HTTP and HTTPS transport under the module's client: one request at a time, each on a
// connection of its own that closes when the request ends. HTTP/1.1 only; TLS 1.2 or later; the
// server certificate is always verified. Requests go directly, or through an HTTP proxy (CONNECT
// for https), never through a proxy named by the environment.
namespace vesklib {

// A request that failed before an answer arrived: no connection, name not resolved, time-out,
// TLS failure, refused server certificate, proxy failure, a bad URL. The text never holds a proxy
// password.
class EHTTPClientError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The time-outs of a client, in milliseconds: connecting (TLS handshake included) gives up after
// connect_ms; a transfer in which no data moves for read_ms is aborted; a request that has not ended
// after total_ms, however fast data still trickles in, is aborted. 0 turns a limit off.
struct THTTPTimeouts {
  int connect_ms = 30000;
  int read_ms = 60000;
  int total_ms = 120000;
};

// Stops every request of the process that is under way or starts later, within a second, with
// EHTTPClientError; false lets requests run again. For the module's unload. Any thread.
void StopAllHTTPRequests(bool stop);

// The time-outs that new clients start with. Any thread.
THTTPTimeouts DefaultHTTPTimeouts();
// Where they are kept: tests shorten them with a ServiceRestorer for clients that other code builds.
platform::InstalledService<THTTPTimeouts>& DefaultHTTPTimeoutsService();

enum class TSBHTTPAuthenticationType { wtaNone, wtaBasic };

// Headers that a request carries besides the transport's own.
struct TElHTTPRequestParameters {
  std::vector<std::string> CustomHeaders;  // whole lines "Name: value"
  std::string ContentType;                 // Content-Type of a POST; none when empty
  std::string AcceptCharset;               // Accept-Charset; none when empty
};

class TElHTTPSClient {
 public:
  // The certificates the server presented, leaf first, each DER; and the host name of the URL.
  // Returns true to accept the connection.
  using TCertificateValidateEvent = std::function<bool(const std::vector<std::string>& chain_der, const std::string& host)>;
  // The header lines of one answer, the status line first, without line ends; answers of a proxy
  // (CONNECT) included. Called while the answer arrives; what it raises is discarded.
  using TReceivingHeadersEvent = std::function<void(const std::vector<std::string>& lines)>;

  TElHTTPSClient();
  virtual ~TElHTTPSClient() = default;
  TElHTTPSClient(const TElHTTPSClient&) = delete;
  TElHTTPSClient& operator=(const TElHTTPSClient&) = delete;

  // Which kind of request the client was configured for (it chooses the proxy); the scheme of the
  // URL decides whether a request uses TLS.
  bool SSLEnabled() const { return FSSLEnabled; }
  void SetSSLEnabled(bool value) { FSSLEnabled = value; }

  bool UseHTTPProxy() const { return FUseHTTPProxy; }
  void SetUseHTTPProxy(bool value) { FUseHTTPProxy = value; }
  const std::string& HTTPProxyHost() const { return FHTTPProxyHost; }
  void SetHTTPProxyHost(std::string value) { FHTTPProxyHost = std::move(value); }
  // 0 leaves the port to the transport (1080).
  int HTTPProxyPort() const { return FHTTPProxyPort; }
  void SetHTTPProxyPort(int value) { FHTTPProxyPort = value; }
  const std::string& HTTPProxyUsername() const { return FHTTPProxyUsername; }
  void SetHTTPProxyUsername(std::string value) { FHTTPProxyUsername = std::move(value); }
  const std::string& HTTPProxyPassword() const { return FHTTPProxyPassword; }
  void SetHTTPProxyPassword(std::string value) { FHTTPProxyPassword = std::move(value); }
  TSBHTTPAuthenticationType HTTPProxyAuthentication() const { return FHTTPProxyAuthentication; }
  void SetHTTPProxyAuthentication(TSBHTTPAuthenticationType value) { FHTTPProxyAuthentication = value; }

  int ConnectTimeout() const { return FTimeouts.connect_ms; }
  void SetConnectTimeout(int ms) { FTimeouts.connect_ms = ms; }
  int ReadTimeout() const { return FTimeouts.read_ms; }
  void SetReadTimeout(int ms) { FTimeouts.read_ms = ms; }
  int TotalTimeout() const { return FTimeouts.total_ms; }
  void SetTotalTimeout(int ms) { FTimeouts.total_ms = ms; }

  // A flag that, once true, aborts the running request within a second with EHTTPClientError
  // (StopRequested() then tells it apart from other failures). The flag must outlive the client's
  // requests; null (the default) means none.
  void SetStopFlag(const std::atomic<bool>* flag) { FStopFlag = flag; }
  // The last request ended because its stop flag or StopAllHTTPRequests stopped it.
  bool StopRequested() const { return FStopped; }

  // The largest answer body a request accepts; a longer one fails with EHTTPClientError as soon as
  // the limit is passed. 0 (the default) means no limit.
  size_t MaxResponseBytes() const { return FMaxResponseBytes; }
  void SetMaxResponseBytes(size_t bytes) { FMaxResponseBytes = bytes; }

  // Follow redirections (to https URLs only, at most 10); off by default, so that a redirection
  // comes back as its status code.
  bool FollowRedirects() const { return FFollowRedirects; }
  void SetFollowRedirects(bool value) { FFollowRedirects = value; }

  TElHTTPRequestParameters& RequestParameters() { return FRequestParameters; }

  TCertificateValidateEvent OnCertificateValidate;  // none: the standard check of the system CAs
  TReceivingHeadersEvent OnReceivingHeaders;

  // Sends a GET (or a POST of content) and writes the answer body to out; returns the HTTP status
  // code. Raises EHTTPClientError when no answer arrived, also when writing to out failed.
  virtual int Get(const std::string& url, std::ostream& out);
  virtual int Post(const std::string& url, std::string_view content, std::ostream& out);

  // A request is running. Each request closes its connection when it ends, so closing has
  // nothing to do afterwards.
  bool Active() const { return FActive.load(); }
  void Close() {}

  // The host name of the URL of the current or last request.
  const std::string& RemoteHost() const { return FRemoteHost; }

 private:
  // One request on its way.
  struct TRequest;

  // A request in its steps; each step raises EHTTPClientError when the request cannot go on.
  int Perform(const std::string& url, const std::string_view* post_content, std::ostream& out);
  // A new handle for the URL, with the client's stop flag, answer limit and handlers.
  void StartRequest(TRequest& request, const std::string& url, std::ostream& out);
  // HTTP/1.1 to the URL, the answer into the request's callbacks, a stop checked every second.
  void SetTransferOptions(TRequest& request, const std::string& url) const;
  // TLS 1.2 or later, the server certificate always verified, by OnCertificateValidate when set.
  void SetServerCertificateCheck(TRequest& request) const;
  // The time-outs and the redirections.
  void SetLimits(TRequest& request) const;
  // The proxy, or none at all whatever the environment says.
  void SetProxy(TRequest& request) const;
  void SetHeadersAndBody(TRequest& request, const std::string_view* post_content) const;
  // Runs the transfer; the HTTP status code of the answer.
  int Transfer(TRequest& request);
  // Raises the failure of a transfer that ended with rc (a transport code), if it failed.
  void RaiseTransferFailure(const TRequest& request, int rc);

  bool FSSLEnabled = false;
  bool FUseHTTPProxy = false;
  std::string FHTTPProxyHost;
  int FHTTPProxyPort = 0;
  std::string FHTTPProxyUsername;
  std::string FHTTPProxyPassword;
  TSBHTTPAuthenticationType FHTTPProxyAuthentication = TSBHTTPAuthenticationType::wtaNone;
  THTTPTimeouts FTimeouts;
  bool FFollowRedirects = false;
  TElHTTPRequestParameters FRequestParameters;
  std::string FRemoteHost;
  std::atomic<bool> FActive{false};
  const std::atomic<bool>* FStopFlag = nullptr;
  bool FStopped = false;
  size_t FMaxResponseBytes = 0;
};

}  // namespace vesklib

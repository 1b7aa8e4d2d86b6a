#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "lib/TMainElHTTPSClient.h"

// The download client of the renderer: every page, stylesheet, schema and imported resource that
// the renderer fetches goes through one of these. The renderer never lets the XML libraries reach
// the network themselves.
namespace rendering {

// The largest body the renderer accepts; a longer answer counts as a failed transfer.
inline constexpr size_t kMaxDownloadBytes = 32u * 1024u * 1024u;
// The longest a download may take, however fast data still trickles in.
inline constexpr int kMaxDownloadMilliseconds = 60000;

// The kind of error (as "kind : message") of a read that the renderer refuses.
inline constexpr char kRefusedLoadKind[] = "ERefusedLoadError";
// The message of a refused read, worded as the XSLT library words its own refusals.
std::string RefusedReadMessage(const std::string& url, bool network);

// Whether the URL names a file of the schema repository: "http://" and the configured repository
// host (SchemaRepositoryHost), or a URL of the public repository, which the settings move there.
// The only URLs the renderer ever downloads.
bool IsRepositoryUrl(const std::string& url);

struct HttpFetch {
  // True when the server answered (any status); false when the transfer failed.
  bool completed = false;
  int status = 0;
  std::string body;
  // A failed transfer: the name of the error's class and its message, which the renderer writes
  // into its error list as "class : message".
  std::string error_class;
  std::string error_message;
  // The transfer failed because its stop flag was set: the renderer writes no line for it.
  bool stopped = false;
};

// The module's HTTPS client, built from the connection settings with TLS off, with its answers held
// to a size limit, its requests to kMaxDownloadMilliseconds (or the client's shorter limit), and its
// failures turned into HttpFetch. One thread at a time.
class RenderHttpClient {
 public:
  // settings may be null (no proxy); it is only read while the client is built.
  explicit RenderHttpClient(vesklib::TVeskLIBInternetSettings* settings);

  // GETs a URL of the schema repository; any other URL fails without a request. Bounded by the
  // client's time-outs; a set stop flag ends the request within a second. A body above
  // max_body_bytes and every transport failure give completed false.
  HttpFetch Get(const std::string& url, size_t max_body_bytes, const std::atomic<bool>* stop = nullptr);

  int TotalTimeout() const { return client_->TotalTimeout(); }
  bool Connected() const { return client_->Connected(); }
  void Disconnect() { client_->Disconnect(); }

 private:
  std::unique_ptr<vesklib::TMainElHTTPSClient> client_;
};

}  // namespace rendering

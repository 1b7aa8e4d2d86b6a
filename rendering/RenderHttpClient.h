#pragma once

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

struct HttpFetch {
  // True when the server answered (any status); false when the transfer failed.
  bool completed = false;
  int status = 0;
  std::string body;
  // A failed transfer: the name of the error's class and its message, which the renderer writes
  // into its error list as "class : message".
  std::string error_class;
  std::string error_message;
};

// The module's HTTPS client, built from the connection settings with TLS off, with its answers held
// to a size limit and its failures turned into HttpFetch. One thread at a time.
class RenderHttpClient {
 public:
  // settings may be null (no proxy); it is only read while the client is built.
  explicit RenderHttpClient(vesklib::TVeskLIBInternetSettings* settings);

  // GETs the URL; bounded by the client's time-outs. A body above max_body_bytes and every
  // transport failure give completed false.
  HttpFetch Get(const std::string& url, size_t max_body_bytes);

  bool Connected() const { return client_->Connected(); }
  void Disconnect() { client_->Disconnect(); }

 private:
  std::unique_ptr<vesklib::TMainElHTTPSClient> client_;
};

}  // namespace rendering

#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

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
  // A failed transfer: the name of the error's kind and its message, which the renderer writes
  // into its error list as "kind : message".
  std::string error_class;
  std::string error_message;
};

class RenderHttpClient {
 public:
  virtual ~RenderHttpClient() = default;

  // GETs the URL. A body above max_body_bytes, a refused connection, a time-out and every other
  // transport failure give completed false. Bounded by the client's time-outs. One thread at a
  // time per client object.
  virtual HttpFetch Get(const std::string& url, size_t max_body_bytes) = 0;

  // Whether a connection is held open, and closing it silently.
  virtual bool Connected() const = 0;
  virtual void Disconnect() = 0;
};

// Builds a client for the stored connection settings text (the registry's "Settings" value), with
// TLS off.
using RenderHttpClientFactory = std::function<std::unique_ptr<RenderHttpClient>(const std::string& settings_text)>;

std::unique_ptr<RenderHttpClient> CreateRenderHttpClient(const std::string& settings_text);

// Replaces the factory (tests); an empty function restores the module's own client. Host thread,
// while no component exists.
void SetRenderHttpClientFactory(RenderHttpClientFactory factory);

}  // namespace rendering

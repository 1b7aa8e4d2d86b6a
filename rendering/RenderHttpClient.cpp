/*
 * Downloads the renderer's resources through the module's HTTP client, and refuses any URL outside
 * the schema repository before a request is made. A streambuf appends the response straight into
 * the HttpFetch body. Each call sets the client's size limit and stop flag, then clears the flag.
 * A transport exception becomes an error class and message, and the body is emptied.
 */
#include "rendering/RenderHttpClient.h"

#include "lib/UModuleSettings.h"
#include "platform/TextCase.h"

#include <ostream>
#include <streambuf>

namespace rendering {
namespace {

// Collects the body; the client holds it to its size limit.
class StringBuffer : public std::streambuf {
 public:
  explicit StringBuffer(std::string& out) : out_(out) {}

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    out_.append(s, static_cast<size_t>(n));
    return n;
  }
  int_type overflow(int_type c) override {
    // The eof marker is never appended; only real characters are.
    if (!traits_type::eq_int_type(c, traits_type::eof())) out_ += traits_type::to_char_type(c);
    return traits_type::not_eof(c);
  }

 private:
  std::string& out_;
};

}  // namespace

std::string RefusedReadMessage(const std::string& url, bool network) {
  return (network ? "Network file read for " : "Local file read for ") + url + " refused";
}

bool IsRepositoryUrl(const std::string& url) {
  const std::string prefix = "http://" + module_settings::SchemaRepositoryHost() + "/";
  const std::string mapped = module_settings::MapRepositoryUrl(url);
  return mapped.size() >= prefix.size() && platform::EqualsIgnoringAsciiCase(mapped.substr(0, prefix.size()), prefix);
}

RenderHttpClient::RenderHttpClient(vesklib::TVeskLIBInternetSettings* settings)
    : client_(vesklib::CreateHTTPClient(settings, false)) {
  const int total = client_->TotalTimeout();
  // A total of 0 or less, or above 60000 ms, is replaced; a shorter positive limit stays.
  if (total <= 0 || total > kMaxDownloadMilliseconds) client_->SetTotalTimeout(kMaxDownloadMilliseconds);
}

HttpFetch RenderHttpClient::Get(const std::string& url, size_t max_body_bytes, const std::atomic<bool>* stop) {
  HttpFetch f;
  if (!IsRepositoryUrl(url)) {
    f.error_class = kRefusedLoadKind;
    f.error_message = RefusedReadMessage(url, true);
    return f;
  }
  StringBuffer buffer(f.body);
  std::ostream out(&buffer);
  client_->SetMaxResponseBytes(max_body_bytes);
  client_->SetStopFlag(stop);
  try {
    f.status = client_->Get(module_settings::MapRepositoryUrl(url), out);
    f.completed = true;
  } catch (const std::exception& e) {
    f.body.clear();
    f.status = 0;
    f.error_class = "EHTTPClientError";
    f.error_message = e.what();
    f.stopped = client_->StopRequested();
  }
  // A later call never sees this call's stop flag.
  client_->SetStopFlag(nullptr);
  return f;
}

}  // namespace rendering

#include "rendering/RenderHttpClient.h"

#include "lib/UModuleSettings.h"

#include <ostream>
#include <streambuf>

namespace rendering {
namespace {

// Collects the body and refuses to take more than the limit.
class LimitedBuffer : public std::streambuf {
 public:
  LimitedBuffer(std::string& out, size_t limit) : out_(out), limit_(limit) {}
  bool Exceeded() const { return exceeded_; }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (out_.size() + static_cast<size_t>(n) > limit_) {
      exceeded_ = true;
      return 0;
    }
    out_.append(s, static_cast<size_t>(n));
    return n;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }

 private:
  std::string& out_;
  size_t limit_;
  bool exceeded_ = false;
};

}  // namespace

RenderHttpClient::RenderHttpClient(vesklib::TVeskLIBInternetSettings* settings)
    : client_(vesklib::CreateHTTPClient(settings, false)) {}

HttpFetch RenderHttpClient::Get(const std::string& url, size_t max_body_bytes) {
  HttpFetch f;
  LimitedBuffer buffer(f.body, max_body_bytes);
  std::ostream out(&buffer);
  try {
    f.status = client_->Get(module_settings::MapRepositoryUrl(url), out);
    f.completed = true;
  } catch (const std::exception& e) {
    f.body.clear();
    f.status = 0;
    f.error_class = "EHTTPClientError";
    f.error_message = buffer.Exceeded() ? "The answer is larger than " + std::to_string(max_body_bytes) + " bytes"
                                        : std::string(e.what());
  }
  return f;
}

}  // namespace rendering

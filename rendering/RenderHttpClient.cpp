#include "rendering/RenderHttpClient.h"

#include <mutex>

namespace rendering {
namespace {

// Stands in until the module's HTTPS client is connected here: every request fails.
class UnavailableClient : public RenderHttpClient {
 public:
  HttpFetch Get(const std::string&, size_t) override {
    HttpFetch f;
    f.error_class = "EHTTPClientError";
    f.error_message = "Klient HTTP jest niedostępny";
    return f;
  }
  bool Connected() const override { return false; }
  void Disconnect() override {}
};

std::mutex& FactoryMutex() {
  static std::mutex m;
  return m;
}

RenderHttpClientFactory& Factory() {
  static RenderHttpClientFactory f;
  return f;
}

}  // namespace

std::unique_ptr<RenderHttpClient> CreateRenderHttpClient(const std::string& settings_text) {
  RenderHttpClientFactory factory;
  {
    std::lock_guard lock(FactoryMutex());
    factory = Factory();
  }
  if (factory) return factory(settings_text);
  return std::make_unique<UnavailableClient>();
}

void SetRenderHttpClientFactory(RenderHttpClientFactory factory) {
  std::lock_guard lock(FactoryMutex());
  Factory() = std::move(factory);
}

}  // namespace rendering

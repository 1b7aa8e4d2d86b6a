#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/UModuleSettings.h"
#include "platform/NetworkState.h"
#include "platform/Registry.h"
#include "tests/support/TestSupport.h"

// The renderer's tests: a local web server that publishes forms the way the schema repository does,
// and a fixture that keeps every test inside its own temporary folder.
namespace rendertest {

inline const std::string kCrdHost = "http://crd.gov.pl/";
inline const std::string kPccNamespacePath = "/wzor/2023/12/13/13064/";
inline const std::string kTaxOffice1472 = "DRUGI MAZOWIECKI URZĄD SKARBOWY W WARSZAWIE";

inline std::string CrdRoot() { return testsupport::TestDataPath("crd/crd.gov.pl"); }

inline std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Serves the real PCC-3 (6) chain from the test data with every "http://crd.gov.pl/" pointed at
// itself, and a namespace page per form that lists its schemat.xsd and styl.xsl. A test can
// replace the answer for a path, delay it or let it trickle; every request is logged.
class FormServer {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    std::chrono::milliseconds delay{0};
    // Instead of the body, one blank every 200 ms until the client goes away or the server stops.
    bool trickle = false;
  };

  // The repository server becomes the module's schema repository (SchemaRepositoryHost) in the
  // test's own registry hive, when one is set; another server stays a stranger to the module.
  explicit FormServer(bool repository = true) {
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { Serve(req, res); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (repository && std::getenv("TARVZEF_REGISTRY_HKCU") != nullptr) PublishAsRepository();
  }
  ~FormServer() {
    stopping_ = true;
    server_.stop();
    thread_.join();
  }

  // Makes this server the schema repository of the current registry hive, which must be a test's.
  void PublishAsRepository() const {
    platform::Registry(platform::RegistryRoot::CurrentUser)
        .WriteString(module_settings::kSettingsKey, "SchemaRepositoryHost", "127.0.0.1:" + std::to_string(port_));
  }
  FormServer(const FormServer&) = delete;
  FormServer& operator=(const FormServer&) = delete;

  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  int Port() const { return port_; }

  // A file of the test data (relative to the testdata folder) with its crd.gov.pl URLs pointed here.
  std::string Rewritten(const std::string& relative) const {
    return ReplaceAll(testsupport::ReadFile(testsupport::TestDataPath(relative)), kCrdHost, Base());
  }
  std::string Declaration(const std::string& name) const { return Rewritten("declarations/" + name); }

  // The namespace page of a form published under path (ending with "/").
  std::string NamespacePage(const std::string& path) const {
    return "<html><head><title>Wzór</title></head><body>\n"
           "<p>Schemat: <a href=\"" + Base() + path.substr(1) + "schemat.xsd\">schemat.xsd</a></p>\n"
           "<p>Arkusz stylu: <a href=\"" + Base() + path.substr(1) + "styl.xsl\">styl.xsl</a></p>\n"
           "</body></html>\n";
  }

  void SetAnswer(const std::string& path, Answer answer) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(answer);
  }

  std::vector<std::string> Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  size_t RequestCount() const { return Requests().size(); }
  size_t RequestsFor(const std::string& path) const {
    size_t n = 0;
    for (const auto& r : Requests()) n += r == path ? 1 : 0;
    return n;
  }
  void ClearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
  }
  // Requests whose answer has been sent completely.
  size_t Answered() const { return answered_; }
  // Trickling answers that have ended (the client went away).
  size_t TricklesEnded() const { return trickles_ended_; }

 private:
  void Serve(const httplib::Request& req, httplib::Response& res) {
    std::optional<Answer> answer;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(req.path);
      if (auto it = answers_.find(req.path); it != answers_.end()) answer = it->second;
    }
    if (!answer) answer = Published(req.path);
    if (answer->delay.count() > 0) std::this_thread::sleep_for(answer->delay);
    res.status = answer->status;
    if (answer->trickle) {
      res.set_chunked_content_provider("text/xml", [this](size_t, httplib::DataSink& sink) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (stopping_ || !sink.is_writable() || !sink.write(" ", 1)) return false;
        return true;
      }, [this](bool) { ++trickles_ended_; });
      return;
    }
    res.set_content(answer->body, "text/xml");
    ++answered_;
  }

  Answer Published(const std::string& path) const {
    if (path == kPccNamespacePath) return {200, NamespacePage(path)};
    const std::filesystem::path file = CrdRoot() + path;
    if (path.find("..") != std::string::npos || !std::filesystem::is_regular_file(file)) {
      return {404, "<html><body>Not found</body></html>"};
    }
    return {200, Rewritten("crd/crd.gov.pl" + path)};
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::vector<std::string> requests_;
  std::atomic<size_t> answered_{0};
  std::atomic<size_t> trickles_ended_{0};
  std::atomic<bool> stopping_{false};
};

// Every test runs with its own temporary folder as TMPDIR (the cache), its own (empty) registry
// hive, so that the module's HTTPS client connects directly, and the machine counted as connected.
class RenderEnvironment {
 public:
  RenderEnvironment()
      : tmpdir_("TMPDIR", tmp_.path().string()), hive_("TARVZEF_REGISTRY_HKCU", tmp_ / "HKCU.reg") {
    std::filesystem::create_directories(CacheDir());
    platform::SetInternetConnectedOverride([this] { return online_.load(); });
  }
  ~RenderEnvironment() { platform::SetInternetConnectedOverride(nullptr); }

  // The cache folder is TMPDIR itself; the hive file lives beside the cache in a folder of its own.
  std::string CacheDir() const { return tmp_.path().string() + "/"; }
  void SetOnline(bool online) { online_ = online; }

  // Names in the cache folder, the hive file left out.
  std::vector<std::string> CacheFiles() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(tmp_.path())) {
      const std::string name = e.path().filename().string();
      if (name != "HKCU.reg") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  testsupport::TempDir tmp_;
  testsupport::EnvVar tmpdir_;
  testsupport::EnvVar hive_;
  std::atomic<bool> online_{true};
};

}  // namespace rendertest

#include "rendering/uXmlXsltEngine.h"

#include <libexslt/exslt.h>
#include <libxml/parser.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltutils.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "lib/UVeskLIBUtils.h"
#include "rendering/uXmlXsltCache.h"
#include "rendering/uXmlXsltErrors.h"

const char IdentityStylesheet[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
    "<xsl:output omit-xml-declaration=\"no\" version=\"1.0\" encoding=\"UTF-8\" indent=\"%s\" method=\"xml\"/>"
    "<xsl:template match=\"*[not(child::node())]\"/>"
    "<xsl:template match=\"@*|node()\"><xsl:copy><xsl:apply-templates select=\"@* | node()\"/></xsl:copy>"
    "</xsl:template></xsl:stylesheet>";

namespace {

struct EngineState {
  std::mutex mutex;  // guards everything below except the client, which has its own lock
  int count = 0;
  std::unique_ptr<vesklib::TVeskLIBInternetSettings> settings;
  std::string buffer_dir;
  std::string read_only_dir;

  std::mutex client_mutex;
  std::unique_ptr<rendering::RenderHttpClient> client;
};

EngineState& State() {
  static EngineState state;
  return state;
}

std::atomic<bool> g_cancel_all{false};

// Trivially destructible, so that the module can be unloaded while threads that used it live on.
thread_local const std::atomic<bool>* t_download_stop = nullptr;

std::unique_ptr<vesklib::TVeskLIBInternetSettings> ReadStoredSettings() {
  auto settings = std::make_unique<vesklib::TVeskLIBInternetSettings>();
  std::string text;
  try {
    text = vesklib::ReadStoredSettingsText();
  } catch (...) {
    // A value of another type reads as no settings.
  }
  settings->SetAsString(text);
  return settings;
}

std::unique_ptr<rendering::RenderHttpClient> ClientFor(vesklib::TVeskLIBInternetSettings* settings) {
  return settings != nullptr ? std::make_unique<rendering::RenderHttpClient>(settings) : nullptr;
}

void ReplaceClient(std::unique_ptr<rendering::RenderHttpClient> client) {
  EngineState& s = State();
  std::unique_ptr<rendering::RenderHttpClient> old;
  {
    std::lock_guard lock(s.client_mutex);
    old = std::move(s.client);
    s.client = std::move(client);
    if (old && old->Connected()) old->Disconnect();
  }
}

// The libraries' process-wide set-up runs once. libxml2's clean-up is never called: other parts of
// the module (signing, resources) use the same library on other threads at the same time, and the
// library's own documentation forbids cleaning up while it is in use.
void InitLibrariesOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    xsltInit();
    exsltRegisterAll();
  });
}

// Unit finalization, when the module is unloaded: the libraries may outlive the module, so nothing
// of it stays hooked into them. Only constant-initialised globals are used here, since the engine
// state may already be gone.
std::atomic<xmlExternalEntityLoader> g_loader_before_engine{nullptr};
// Without an engine start nothing was hooked in, and asking libxml2 for its handlers would set up
// the library's global state only to leak it when the library is unloaded with the module.
bool g_engine_started = false;

struct EngineFinalizer {
  ~EngineFinalizer() {
    if (!g_engine_started) return;
    if (xmlGetExternalEntityLoader() == CachingEntityLoader) xmlSetExternalEntityLoader(g_loader_before_engine);
    if (xsltGenericError == GenericErrorSink) xsltSetGenericErrorFunc(nullptr, nullptr);
    if (xmlGenericError == GenericErrorSink) xmlSetGenericErrorFunc(nullptr, nullptr);
  }
} g_engine_finalizer;

}  // namespace

std::string IdentityStylesheetText(const std::string& indent) {
  std::string text(IdentityStylesheet);
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, indent);
  return text;
}

std::string TmpFolder() {
  const char* tmp = std::getenv("TMPDIR");
  return vesklib::IncludePathDelimiter(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
}

void XsltEngineAcquire() {
  EngineState& s = State();
  {
    std::lock_guard lock(s.mutex);
    if (++s.count > 1) return;
    g_cancel_all = false;
    ErrorList().Create();
    ErrorList().ResetSinkPlace();
    s.settings = ReadStoredSettings();
    s.buffer_dir = TmpFolder();
  }
  ReplaceClient(ClientFor(s.settings.get()));
  InitLibrariesOnce();
  g_engine_started = true;
  xmlSetGenericErrorFunc(nullptr, GenericErrorSink);
  xsltSetGenericErrorFunc(nullptr, GenericErrorSink);
  // libxml2's defaults for entity substitution and the external DTD are left alone: they would
  // hold for every parse on this thread, the host program's own included, and make each of them
  // load external entities and DTDs. The renderer gives every parse its options.
  const xmlExternalEntityLoader current = xmlGetExternalEntityLoader();
  if (current != CachingEntityLoader) g_loader_before_engine = current;
  xmlSetExternalEntityLoader(CachingEntityLoader);
}

void XsltEngineRelease() {
  EngineState& s = State();
  {
    std::lock_guard lock(s.mutex);
    if (s.count == 0 || --s.count > 0) return;
  }
  ReplaceClient(nullptr);
  std::lock_guard lock(s.mutex);
  s.settings.reset();
  ErrorList().Destroy();
  if (xmlGetExternalEntityLoader() == CachingEntityLoader) xmlSetExternalEntityLoader(g_loader_before_engine);
}

int XsltEngineCount() {
  std::lock_guard lock(State().mutex);
  return State().count;
}

std::string EngineBufferDir() {
  std::lock_guard lock(State().mutex);
  return State().buffer_dir;
}

void SetEngineBufferDir(const std::string& dir) {
  EngineState& s = State();
  std::lock_guard lock(s.mutex);
  if (dir == s.buffer_dir) return;
  if (!FolderExists(dir) && !dir.empty()) ::mkdir(dir.c_str(), 0700);
  s.buffer_dir = FolderExists(dir) ? vesklib::IncludePathDelimiter(dir) : TmpFolder();
}

std::string EngineReadOnlyDir() {
  std::lock_guard lock(State().mutex);
  return State().read_only_dir;
}

void SetEngineReadOnlyDir(const std::string& dir) {
  std::lock_guard lock(State().mutex);
  State().read_only_dir = FolderExists(dir) ? vesklib::IncludePathDelimiter(dir) : std::string();
}

vesklib::TVeskLIBInternetSettings* EngineSettings() {
  std::lock_guard lock(State().mutex);
  return State().settings.get();
}

void SetEngineSettings(std::unique_ptr<vesklib::TVeskLIBInternetSettings> settings) {
  EngineState& s = State();
  std::unique_ptr<rendering::RenderHttpClient> client;
  {
    std::lock_guard lock(s.mutex);
    if (settings.get() == s.settings.get()) {
      settings.release();  // the module's own object, handed back
      return;
    }
    s.settings = std::move(settings);
    client = ClientFor(s.settings.get());
  }
  // Waits for a request of the old client that is still running.
  ReplaceClient(std::move(client));
}

std::optional<std::string> EngineSettingsSnapshot() {
  std::lock_guard lock(State().mutex);
  if (!State().settings) return std::nullopt;
  return State().settings->asString();
}

std::atomic<bool>& CancelAll() { return g_cancel_all; }

TDownloadStopScope::TDownloadStopScope(const std::atomic<bool>* stop) : previous_(t_download_stop) {
  t_download_stop = stop;
}

TDownloadStopScope::~TDownloadStopScope() { t_download_stop = previous_; }

const std::atomic<bool>* CurrentDownloadStop() { return t_download_stop != nullptr ? t_download_stop : &g_cancel_all; }

rendering::HttpFetch SharedClientGet(const std::string& url) {
  EngineState& s = State();
  std::lock_guard lock(s.client_mutex);
  if (!s.client) {
    rendering::HttpFetch f;
    f.error_class = "EHTTPClientError";
    f.error_message = "Brak ustawień połączenia z internetem";
    return f;
  }
  return s.client->Get(url, rendering::kMaxDownloadBytes, CurrentDownloadStop());
}

xmlExternalEntityLoader LoaderBeforeEngine() { return g_loader_before_engine.load(); }

std::mutex& CacheLock() {
  static std::mutex m;
  return m;
}

#include "rendering/uXmlXsltEngine.h"

#include <libexslt/exslt.h>
#include <libxml/parser.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltutils.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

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
  std::mutex mutex;  // guards everything below
  int count = 0;
  std::unique_ptr<vesklib::TVeskLIBInternetSettings> settings;
};

EngineState& State() {
  static EngineState state;
  return state;
}

std::atomic<bool> g_cancel_all{false};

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
// Without an engine start nothing was hooked in, and asking libxml2 for its handlers would set up
// the library's global state only to leak it when the library is unloaded with the module.
bool g_engine_started = false;

struct EngineFinalizer {
  ~EngineFinalizer() {
    if (!g_engine_started) return;
    RestoreEntityLoader();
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

void XsltEngineAcquire() {
  EngineState& s = State();
  {
    std::lock_guard lock(s.mutex);
    if (++s.count > 1) return;
    g_cancel_all = false;
    ErrorList().Create();
    ErrorList().ResetSinkPlace();
    s.settings = ReadStoredSettings();
    ResetCacheFolder();
  }
  SetDownloadClient(ClientFor(s.settings.get()));
  InitLibrariesOnce();
  g_engine_started = true;
  xmlSetGenericErrorFunc(nullptr, GenericErrorSink);
  xsltSetGenericErrorFunc(nullptr, GenericErrorSink);
  // libxml2's defaults for entity substitution and the external DTD are left alone: they would
  // hold for every parse on this thread, the host program's own included, and make each of them
  // load external entities and DTDs. The renderer gives every parse its options.
  InstallCachingEntityLoader();
}

void XsltEngineRelease() {
  EngineState& s = State();
  {
    std::lock_guard lock(s.mutex);
    if (s.count == 0 || --s.count > 0) return;
  }
  SetDownloadClient(nullptr);
  std::lock_guard lock(s.mutex);
  s.settings.reset();
  ErrorList().Destroy();
  RestoreEntityLoader();
}

int XsltEngineCount() {
  std::lock_guard lock(State().mutex);
  return State().count;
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
  SetDownloadClient(std::move(client));
}

std::optional<std::string> EngineSettingsSnapshot() {
  std::lock_guard lock(State().mutex);
  if (!State().settings) return std::nullopt;
  return State().settings->asString();
}

std::atomic<bool>& CancelAll() { return g_cancel_all; }

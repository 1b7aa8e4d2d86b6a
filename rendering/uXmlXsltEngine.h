#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <libxml/parser.h>

#include "lib/UVeskLIBInternetSettings.h"

#include "rendering/RenderHttpClient.h"

// The XML engine of the renderer (libxml2, libxslt, libexslt) and the module-wide objects that
// live with it: the error list, the connection settings, the shared download client, the cache
// folder and the cancel flag. The engine starts with the first component and ends with the last.

// Engine start and end, counted; host thread.
void XsltEngineAcquire();
void XsltEngineRelease();
// Number of components alive.
int XsltEngineCount();

// The built-in stylesheet that drops elements without any child node and copies the rest; its
// one "%s" is the value of xsl:output's indent.
extern const char IdentityStylesheet[];
std::string IdentityStylesheetText(const std::string& indent);

// The temporary folder the environment names (TMPDIR, else /tmp), ending with "/".
std::string TmpFolder();

// The cache folder, ending with "/" (any thread). Writing follows the component's property:
// a missing folder is created (one level, mode 0700); a folder that still does not exist gives
// the temporary folder.
std::string EngineBufferDir();
void SetEngineBufferDir(const std::string& dir);

// The folder of ready stylesheets and schemas, ending with "/", or empty (any thread). Only an
// existing folder is kept; any other value empties it. Survives engine restarts.
std::string EngineReadOnlyDir();
void SetEngineReadOnlyDir(const std::string& dir);

// The connection settings the downloads are made with, read from the registry at engine start;
// owned by the engine, null after none was written. Host thread.
vesklib::TVeskLIBInternetSettings* EngineSettings();
// Takes the settings over and rebuilds the shared download client from them (none: no client, and
// every download fails). Writing the object already in use changes nothing. Host thread.
void SetEngineSettings(std::unique_ptr<vesklib::TVeskLIBInternetSettings> settings);
// The stored text of the current settings, for a client of another thread; none without settings.
// Host thread.
std::optional<std::string> EngineSettingsSnapshot();

// The module-wide cancel flag: set by Cancel, cleared by every new input and at engine start.
std::atomic<bool>& CancelAll();

// The flag that stops the renderer's downloads made on this thread while the scope is open, those
// of the entity loader included: once set, a running download ends within a second and a new one
// fails at once. Without a scope it is CancelAll.
class TDownloadStopScope {
 public:
  explicit TDownloadStopScope(const std::atomic<bool>* stop);
  ~TDownloadStopScope();
  TDownloadStopScope(const TDownloadStopScope&) = delete;
  TDownloadStopScope& operator=(const TDownloadStopScope&) = delete;

 private:
  const std::atomic<bool>* previous_;
};
const std::atomic<bool>* CurrentDownloadStop();

// A GET through the shared download client, one request at a time (the client's lock is held for
// the whole request), stopped by this thread's download stop flag. Without a client the fetch
// fails.
rendering::HttpFetch SharedClientGet(const std::string& url);

// The external-entity loader that was installed before the engine started; null when none.
xmlExternalEntityLoader LoaderBeforeEngine();

// Makes a cache file's existence test, its download and the deletion of a failed or rejected file
// one step.
std::mutex& CacheLock();

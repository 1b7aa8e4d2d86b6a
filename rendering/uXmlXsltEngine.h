#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "lib/UVeskLIBInternetSettings.h"

// The XML engine of the renderer (libxml2, libxslt, libexslt) and the module-wide objects that
// live with it: the error list, the connection settings and the cancel flag; at its start it sets
// up the cache folder, the shared download client and the entity loader of the cache
// (uXmlXsltCache). The engine starts with the first component and ends with the last.

// Engine start and end, counted; host thread.
void XsltEngineAcquire();
void XsltEngineRelease();
// Number of components alive.
int XsltEngineCount();

// The built-in stylesheet that drops elements without any child node and copies the rest; its
// one "%s" is the value of xsl:output's indent.
extern const char IdentityStylesheet[];
std::string IdentityStylesheetText(const std::string& indent);


// The connection settings the downloads are made with, read from the registry at engine start;
// owned by the engine, null after none was written. Host thread.
vesklib::TVeskLIBInternetSettings* EngineSettings();
// Takes the settings over and rebuilds the shared download client from them (none: no client, and
// every download fails). Writing the object already in use changes nothing. Host thread.
void SetEngineSettings(std::unique_ptr<vesklib::TVeskLIBInternetSettings> settings);
// The stored text of the current settings, for a client of another thread; none without settings.
// Host thread.
std::optional<std::string> EngineSettingsSnapshot();

// The module-wide cancel flag: set by Cancel, cleared by every new input and at engine start. The
// component's own downloads stop on it (TDownloadStopScope).
std::atomic<bool>& CancelAll();

/*
 * Reads the module's settings from the current user's registry and builds the gateway and
 * namespace URLs from them. Each call reads the registry anew, with no caching. A missing, empty
 * or wrongly typed value falls back to the built-in public host. MapRepositoryUrl redirects only
 * downloads from the central repository to a configured mirror.
 */
#include "lib/UModuleSettings.h"

#include "platform/Registry.h"
#include "platform/TextCase.h"

namespace module_settings {

std::string ReadSetting(const char* name, const char* fallback) {
  std::string value;
  try {
    value = platform::Registry(platform::RegistryRoot::CurrentUser).ReadString(kSettingsKey, name);
  } catch (const platform::RegistryError&) {
    // The catch covers only the read of this one value, so a bad value gives the fallback rather
    // than an error.
    value.clear();  // a value of another type counts as missing
  }
  return value.empty() ? fallback : value;
}

std::string PodpisNamespaceHost() { return ReadSetting("PodpisNamespaceHost", "e-deklaracje.mf.gov.pl"); }

std::string SchemaNamespaceHost() { return ReadSetting("SchemaNamespaceHost", "crd.gov.pl"); }

std::string SchemaRepositoryHost() { return ReadSetting("SchemaRepositoryHost", "crd.gov.pl"); }

// Test and production use separate setting names, so a test host never replaces the production
// one.
std::string GatewayServiceUrl(bool test) {
  const std::string host = test ? ReadSetting("GatewayTestHost", "test-bramka.edeklaracje.gov.pl")
                                : ReadSetting("GatewayHost", "bramka.e-deklaracje.mf.gov.pl");
  return "https://" + host + "/uslugi/dokumenty";
}

std::string DocumentServiceUrl(bool test) {
  const std::string host = test ? ReadSetting("DocumentServiceTestHost", "test-bramka.edeklaracje.gov.pl")
                                : ReadSetting("DocumentServiceHost", "bramka.e-deklaracje.mf.gov.pl");
  return "https://" + host + "/uslugi/dokumenty";
}

std::string DocumentServiceNamespace() {
  return "http://" + ReadSetting("DocumentServiceNamespaceHost", "www.mf.gov.pl") + "/schematy/DI/UslugiUBD/2013/11/05";
}

std::string MapRepositoryUrl(const std::string& url) {
  static constexpr const char* kPublicHost = "crd.gov.pl";
  const std::string host = SchemaRepositoryHost();
  // ReadSetting never returns empty, so an unset mirror arrives here as the public host and leaves
  // the URL untouched.
  if (host == kPublicHost) return url;
  for (const char* scheme : {"http://", "https://"}) {
    const std::string prefix = std::string(scheme) + kPublicHost + "/";
    // The scheme and host compare case-insensitively, and the trailing "/" keeps a longer host
    // such as "crd.gov.pl.x" from matching.
    if (url.size() >= prefix.size() && platform::EqualsIgnoringAsciiCase(url.substr(0, prefix.size()), prefix)) {
      return "http://" + host + "/" + url.substr(prefix.size());
    }
  }
  return url;
}

std::string PodpisNamespace() { return "http://" + PodpisNamespaceHost() + "/Repozytorium/Definicje/Podpis/"; }

std::string DefinicjeTypyNamespace() {
  return "http://" + SchemaNamespaceHost() + "/xml/schematy/dziedzinowe/mf/2011/06/21/eD/DefinicjeTypy/";
}

}  // namespace module_settings

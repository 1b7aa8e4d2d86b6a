#pragma once

#include <string>

// The module's own settings: the hosts of the gateway's endpoints and of the namespaces the
// module writes. They live in the current user's registry under "Software\Tarvzef\Dorvane"; an
// empty or missing value gives the public gateway's host.
namespace module_settings {

inline constexpr const char* kSettingsKey = "Software\\Tarvzef\\Dorvane";

// Namespace names are fixed by the schemas: their hosts are settings of their own and never
// follow the download mirror below.

// The host of the signature-definitions namespace: "http://" + host + "/Repozytorium/Definicje/Podpis/".
std::string PodpisNamespaceHost();
// The host of the central schema repository's namespaces (the wrapper's etd namespace).
std::string SchemaNamespaceHost();

// The host that stylesheets and schemas of the central schema repository are downloaded from (a
// mirror); it moves downloads only (MapRepositoryUrl), never a namespace name.
std::string SchemaRepositoryHost();

// The https endpoint "https://" + host + "/uslugi/dokumenty" of each service, test or production.
std::string GatewayServiceUrl(bool test);
std::string DocumentServiceUrl(bool test);
// The document service's namespace: "http://" + host + "/schematy/DI/UslugiUBD/2013/11/05".
std::string DocumentServiceNamespace();

// The signature-definitions namespace URI.
std::string PodpisNamespace();
// The etd namespace URI: "http://" + SchemaNamespaceHost() + "/xml/schematy/dziedzinowe/mf/2011/06/21/eD/DefinicjeTypy/".
std::string DefinicjeTypyNamespace();

// A URL of the central schema repository (http or https on crd.gov.pl) moved to the repository
// host of the settings when one is set, as plain http; every other URL comes back unchanged.
std::string MapRepositoryUrl(const std::string& url);

// A module setting, or fallback when it is missing or empty.
std::string ReadSetting(const char* name, const char* fallback);

}  // namespace module_settings

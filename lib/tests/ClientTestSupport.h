#pragma once

// Small pieces that the tests of the HTTPS client share: test certificates for a local server,
// the stored form of connection settings, and the route every test server answers.
#include <string>
#include <vector>

#include "lib/UVeskLIBInternetSettings.h"
#include "tests/support/LocalServers.h"
#include "tests/support/TestCertificates.h"

namespace vesklib::client_test {

// A test CA of that name, valid for ten years.
inline testsupport::CertificateSpec CaSpec(const std::string& name) {
  return {.common_name = name, .is_ca = true, .not_after_days = 3650};
}

// A server certificate for localhost and 127.0.0.1.
inline testsupport::CertificateSpec LocalhostSpec() {
  return {.common_name = "localhost", .dns_names = {"localhost"}, .ip_addresses = {"127.0.0.1"}};
}

// Connection settings as the registry stores them, one "name=value" line each.
inline std::string StoredSettings(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return EncodeSettingsText(text);
}

// /hello answers "hello".
inline void ServeHello(testsupport::TestHttpServer& server) {
  server.http().Get("/hello", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
}

}  // namespace vesklib::client_test

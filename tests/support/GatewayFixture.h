#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/Registry.h"
#include "tests/support/TestStores.h"
#include "tests/support/TestSupport.h"
#include "tools/gateway-sim/GatewaySimulator.h"

// A local gateway for tests that send: the signing certificates of the test stores, the
// simulator started in-process trusting their CA, its own CA put into the Root store so that the
// module's HTTPS client accepts it, and the module's settings pointing at its four endpoints.
namespace testsupport {

class GatewayFixture {
 public:
  explicit GatewayFixture(const std::string& script = "") {
    gatewaysim::SimulatorOptions options;
    options.state_dir = stores.dir / "sim";
    options.trusted_certificates = {stores.Path("CurrentUser/Root/testca.pem")};
    options.script = script;
    sim = std::make_unique<gatewaysim::Simulator>(options);
    sim->Start();
    std::filesystem::copy_file(sim->Credentials().ca_certificate, stores.Path("CurrentUser/Root/gatewaysim.pem"),
                               std::filesystem::copy_options::overwrite_existing);
    platform::Registry hkcu(platform::RegistryRoot::CurrentUser);
    const std::string key = "Software\\Tarvzef\\Dorvane";
    const auto host = [&](gatewaysim::Endpoint e) { return "127.0.0.1:" + std::to_string(sim->Port(e)); };
    hkcu.WriteString(key, "GatewayTestHost", host(gatewaysim::Endpoint::GatewayTest));
    hkcu.WriteString(key, "GatewayHost", host(gatewaysim::Endpoint::GatewayProduction));
    hkcu.WriteString(key, "DocumentServiceTestHost", host(gatewaysim::Endpoint::DocumentTest));
    hkcu.WriteString(key, "DocumentServiceHost", host(gatewaysim::Endpoint::DocumentProduction));
    // The forms the wizard renders come from the simulator's copy of the schema repository.
    hkcu.WriteString(key, "SchemaRepositoryHost", host(gatewaysim::Endpoint::Forms));
  }

  testsupport::TestStores stores;
  EnvVar hkcu{"TARVZEF_REGISTRY_HKCU", stores.dir / "HKCU.reg"};
  EnvVar hklm{"TARVZEF_REGISTRY_HKLM", stores.dir / "HKLM.reg"};
  EnvVar tmp{"TMPDIR", stores.root};
  std::unique_ptr<gatewaysim::Simulator> sim;
};

}  // namespace testsupport

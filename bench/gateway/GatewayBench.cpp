// dorvane-bench-gateway [CYCLES] [THREADS]
// Sends declarations with authorization data to the local gateway simulator on loopback and asks
// after each until it is accepted, from several client threads at once. Prints the requests per
// second and the client threads' own CPU time per request (the simulator runs in the same process,
// on threads of its own, and is not counted).
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "EDeklaracje/TSendDataEDeklaracje.h"
#include "EDeklaracje/UEDeklaracjeComponents.h"
#include "platform/Registry.h"
#include "tests/support/TestSupport.h"
#include "tools/gateway-sim/GatewaySimulator.h"

namespace {

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

const std::string kDeclaration =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Deklaracja><KodUrzedu>1471</KodUrzedu><P_1>1</P_1>"
    "<podp:DaneAutoryzujace xmlns:podp=\"http://e-deklaracje.mf.gov.pl/Repozytorium/Definicje/Podpis/\">"
    "<podp:NIP>1111111111</podp:NIP><podp:ImiePierwsze>JAN</podp:ImiePierwsze>"
    "<podp:Nazwisko>TESTOWY</podp:Nazwisko><podp:DataUrodzenia>1970-01-01</podp:DataUrodzenia>"
    "<podp:Kwota>0.00</podp:Kwota></podp:DaneAutoryzujace></Deklaracja>";

}  // namespace

int main(int argc, char** argv) {
  const int cycles = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int threads = argc > 2 ? std::atoi(argv[2]) : 15;
  testsupport::TempDir dir;
  testsupport::EnvVar hkcu("TARVZEF_REGISTRY_HKCU", dir / "HKCU.reg");
  testsupport::EnvVar stores("TARVZEF_CERTSTORES", dir / "stores");

  gatewaysim::SimulatorOptions options;
  options.state_dir = dir / "sim";
  options.script = "document send=301 status=200\n";
  gatewaysim::Simulator sim(options);
  sim.Start();
  std::filesystem::create_directories(dir / "stores/CurrentUser/Root");
  std::filesystem::copy_file(sim.Credentials().ca_certificate, dir / "stores/CurrentUser/Root/sim.pem");
  platform::Registry reg(platform::RegistryRoot::CurrentUser);
  reg.WriteString("Software\\Tarvzef\\Dorvane", "GatewayTestHost",
                  "127.0.0.1:" + std::to_string(sim.Port(gatewaysim::Endpoint::GatewayTest)));

  std::atomic<int> next{0}, failures{0}, requests{0};
  std::atomic<double> cpu{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      const double cpu_start = ThreadCpuSeconds();
      for (int i; (i = next++) < cycles;) {
        // Each declaration differs, so the simulator takes each for a document of its own.
        const std::string xml = kDeclaration.substr(0, kDeclaration.find("</P_1>")) + std::to_string(i) +
                                kDeclaration.substr(kDeclaration.find("</P_1>"));
        TSendDataEDeklaracje client;
        client.GatewayTest = true;
        client.SignatureType = TSignatureType::stPIT_EDEK;
        bool ok = client.SendDataWithoutCert(xml);
        ++requests;
        while (ok && client.Status() != 200) {
          ok = client.RefreshStatusAndUPO();
          ++requests;
        }
        if (!ok) ++failures;
      }
      double add = ThreadCpuSeconds() - cpu_start;
      for (double old = cpu.load(); !cpu.compare_exchange_weak(old, old + add);) {
      }
      (void)t;
    });
  }
  for (auto& th : pool) th.join();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("cycles=%d threads=%d requests=%d failures=%d\n", cycles, threads, requests.load(), failures.load());
  std::printf("wall=%.2f s requests_per_second=%.0f\n", wall, requests.load() / wall);
  std::printf("client_cpu_per_request=%.2f ms (TLS handshake included)\n", cpu.load() * 1000 / requests.load());
  std::printf("simulator max_in_flight=%d\n", sim.MaxRequestsInFlight());
  return failures.load() == 0 ? 0 : 1;
}

// dorvane-bench-send-round [COUNT] [SWNPARAM] [SIZE_KB] [local]
// Signs COUNT declarations of about SIZE_KB kilobytes with a certificate and sends them in one
// send round of the wizard's send machinery (engine mode 3: 15 threads) through the local gateway
// simulator, run as a program of its own on loopback with no added latency. Prints the send
// round's wall time against the floor that the one-second waits set, the module's CPU time per
// declaration besides signing (the simulator's is in its own process), and the peak memory.
// With "local" the gateway client's requests are answered in the process without HTTPS, which
// leaves the CPU time of the send machinery itself.
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "EDeklaracje/TSignDataEDeklaracje.h"
#include "module/UDorvane.h"
#include "module/UDorvane_Form.h"
#include "module/tests/SendRig.h"
#include "platform/Registry.h"
#include "platform/testing/QueueDispatcher.h"
#include "tests/support/TestStores.h"
#include "tests/support/TestSupport.h"

extern char** environ;

namespace {

double ProcessCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long PeakRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The gateway's answers without a connection: each send is taken (301) and each query accepted.
TSoapAnswer LocalAnswer(const std::string&, const std::string& body, const std::string& action) {
  static std::atomic<int> next{0};
  TSoapAnswer a;
  a.posted = true;
  a.http_status = 200;
  if (action == "requestUPO#requestUPO") {
    a.body = "<ns:requestUPOResponse><ns:upo>UPO</ns:upo><ns:status>200</ns:status><ns:statusOpis>Przyjęto</ns:statusOpis>"
             "</ns:requestUPOResponse>";
  } else {
    a.body = "<ns:sendDocumentResponse><ns:refId>R" + std::to_string(next++) +
             "</ns:refId><ns:status>301</ns:status><ns:statusOpis>W toku</ns:statusOpis></ns:sendDocumentResponse>";
  }
  return a;
}

// The simulator program, its first output line (the ports) read from a pipe.
struct SimulatorProcess {
  pid_t pid = -1;
  FILE* out = nullptr;
  std::string ports;

  SimulatorProcess(const std::string& state_dir, const std::string& trust) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const std::string program = testsupport::BinPath("gateway-sim");
    std::vector<std::string> args = {program, "--state-dir", state_dir, "--trust-ca", trust,
                                      "--rule", "document status=200", "--idle-timeout", "900"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("cannot start " + program);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out = fdopen(fds[0], "r");
    char line[512];
    if (std::fgets(line, sizeof line, out) == nullptr) throw std::runtime_error("gateway-sim did not start");
    ports = line;
  }

  int Port(const std::string& name) const {
    const size_t at = ports.find(name + "=");
    return at == std::string::npos ? 0 : std::atoi(ports.c_str() + at + name.size() + 1);
  }

  // Stops it and returns its last line (its request counters).
  std::string Stop() {
    kill(pid, SIGTERM);
    std::string last;
    char line[512];
    while (std::fgets(line, sizeof line, out) != nullptr) last = line;
    fclose(out);
    waitpid(pid, nullptr, 0);
    while (!last.empty() && last.back() == '\n') last.pop_back();
    return last;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 500;
  const uint16_t swn = static_cast<uint16_t>(argc > 2 ? std::atoi(argv[2]) : 0);
  const size_t size = static_cast<size_t>(argc > 3 ? std::atoi(argv[3]) : 50) * 1024;
  const bool local = argc > 4 && std::string(argv[4]) == "local";

  testsupport::TestStores stores;
  testsupport::EnvVar hkcu("TARVZEF_REGISTRY_HKCU", stores.dir / "HKCU.reg");
  testsupport::EnvVar hklm("TARVZEF_REGISTRY_HKLM", stores.dir / "HKLM.reg");
  testsupport::EnvVar tmp("TMPDIR", stores.root);
  SimulatorProcess sim(stores.dir / "sim", stores.Path("CurrentUser/Root/testca.pem"));
  std::filesystem::copy_file(stores.dir / "sim/ca.pem", stores.Path("CurrentUser/Root/gatewaysim.pem"));
  platform::Registry reg(platform::RegistryRoot::CurrentUser);
  for (const auto& [setting, endpoint] : {std::pair{"GatewayTestHost", "gateway-test"}, {"GatewayHost", "gateway-production"},
                                          {"DocumentServiceTestHost", "document-test"},
                                          {"DocumentServiceHost", "document-production"}}) {
    reg.WriteString("Software\\Tarvzef\\Dorvane", setting, "127.0.0.1:" + std::to_string(sim.Port(endpoint)));
  }

  // Real declarations, each padded to the size with a comment of its own.
  const std::string real = testsupport::ReadFile(testsupport::TestDataPath("declarations/pcc3-6_case.xml"));
  const size_t end = real.rfind("</Deklaracja>");
  for (int n = 0; n < count; ++n) {
    const std::string note = "<!-- " + std::to_string(n) + " " + std::string(size > real.size() ? size - real.size() : 0, 'x') + " -->";
    const std::string xml = real.substr(0, end) + note + real.substr(end);
    AddXMLCore(xml.c_str(), nullptr, 0, ("Deklaracja " + std::to_string(n)).c_str(), nullptr);
  }
  SetCertificatePicker([](TSignDataEDeklaracje& signer) {
    return testsupport::ChooseCertificate(signer, "Jan Kowalski");
  });

  const auto sign_start = std::chrono::steady_clock::now();
  const double sign_cpu = ProcessCpuSeconds();
  if (!DeclarationList().SignAll()) {
    std::fprintf(stderr, "signing failed\n");
    return 1;
  }
  const double sign_seconds = Seconds(std::chrono::steady_clock::now() - sign_start);
  const double sign_cpu_seconds = ProcessCpuSeconds() - sign_cpu;

  int result = 0;
  {
    platform::testing::QueueDispatcher dispatcher;
    sendrig::BlankView view;
    TSendServices services = DefaultSendServices(dispatcher);
    if (local) services.gateway = [] { return std::make_unique<TSendDataEDeklaracje>(LocalAnswer); };
    TDorvane_Form form(view, dispatcher, std::move(services));
    form.SetXMLDataList(&DeclarationList());
    form.SetTest(true);
    form.SetSWNParam(swn);
    const double cpu = ProcessCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    form.b_SendClick();
    dispatcher.runUntil([&] { return !form.IsSend() && form.SendThreadCount() == 0; }, std::chrono::minutes(30));
    const double wall = Seconds(std::chrono::steady_clock::now() - start);
    const double send_cpu = ProcessCpuSeconds() - cpu;

    int accepted = 0;
    for (int n = 0; n < DeclarationList().Count(); ++n) accepted += DeclarationList().GetItems(n)->FStatus == 200;
    // Each thread waits 1 s before its status query unless bit 1 is set; 15 run at once; the
    // stop of the round pauses 1 s.
    const int threads = form.MaxSendThreads();
    const double per_thread = (swn & swnHideResumeContinue) != 0 ? 0.0 : 1.0;
    const double floor = static_cast<double>((count + threads - 1) / threads) * per_thread + 1.0;
    std::printf("declarations=%d size_kb=%zu swn_param=%u threads=%d gateway=%s accepted=%d\n", count, size / 1024, swn,
                threads, local ? "local" : "gateway-sim", accepted);
    std::printf("signing: wall=%.2fs cpu_per_declaration=%.2fms\n", sign_seconds, 1000 * sign_cpu_seconds / count);
    std::printf("send round: wall=%.2fs floor=%.2fs ratio=%.3f module_cpu_per_declaration=%.2fms\n", wall, floor,
                wall / floor, 1000 * send_cpu / count);
    std::printf("peak_rss=%.1fMB\n", static_cast<double>(PeakRssKb()) / 1024);
    result = accepted == count ? 0 : 1;
  }
  std::printf("simulator: %s\n", sim.Stop().c_str());
  ResetModuleState();
  return result;
}

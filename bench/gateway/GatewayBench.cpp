// Gateway requests: what one request costs the module beyond the TLS handshake and curl's own work.
//
//   dorvane-bench-gateway [CYCLES] [THREADS] [ROUNDS]
//
// A cycle sends a declaration with authorization data to the gateway simulator (a program of its
// own on loopback, told to answer each send with 301 and the status query after it with 200) and
// asks for its status once: two requests, each on a new TLS connection with a full handshake.
// THREADS client threads (15, as in a send round) share CYCLES cycles
// (300). Two clients alternate, ROUNDS times each (5):
//   module: the module's gateway client (TSendDataEDeklaracje), each request through a new HTTPS
//           client built from the stored connection settings, the server certificate checked
//           against the certificate stores;
//   anchor: the same request bodies posted with a bare libcurl handle and nothing else done; the
//           server certificate checked by OpenSSL's own chain check against a store that holds the
//           simulator's CA, built once and attached to each TLS context (no file read, nothing
//           decoded per handshake), and by curl's host name check; no TLS session kept either.
// Both run in this process, whose CPU time then is the clients' alone. Printed per request: the
// CPU time of each (min / median / max over the rounds), the module's excess over the anchor, their
// ratio, and requests per second. The first request of a process (stores read, libraries started)
// is measured apart: a new process makes one cycle, for each client in turn, ROUNDS times.
// The Root store holds the simulator's CA with the times of a month ago, as a user's files have.
#include <curl/curl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "EDeklaracje/TSendDataEDeklaracje.h"
#include "EDeklaracje/UEDeklaracjeComponents.h"
#include "bench/common/BareCurl.h"
#include "bench/common/SimulatorProcess.h"
#include "lib/UBase64.h"
#include "platform/Registry.h"
#include "tests/support/TestSupport.h"

namespace {

using benchsupport::Stats;
using benchsupport::Summary;
using Clock = std::chrono::steady_clock;

double ProcessCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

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

// Each declaration differs, so the simulator takes each for a document of its own.
std::string DeclarationNumber(int i) {
  const size_t at = kDeclaration.find("</P_1>");
  return kDeclaration.substr(0, at) + std::to_string(i) + kDeclaration.substr(at);
}

std::string PlainPost(const std::string& url, const std::string& body, const std::string& action,
                      const std::string& ca_file) {
  return benchsupport::BarePost(url, body, action, ca_file);
}

std::string Between(const std::string& text, const std::string& open, const std::string& close) {
  const size_t a = text.find(open);
  if (a == std::string::npos) return {};
  const size_t b = text.find(close, a + open.size());
  return b == std::string::npos ? std::string() : text.substr(a + open.size(), b - a - open.size());
}

struct Setup {
  std::string url;      // the gateway's test endpoint
  std::string ca_file;  // the simulator's CA
};

// One cycle with the module's client: the send, then status queries until 200. Counts requests.
bool ModuleCycle(int i, int& requests) {
  TSendDataEDeklaracje client;
  client.GatewayTest = true;
  client.SignatureType = TSignatureType::stPIT_EDEK;
  bool ok = client.SendDataWithoutCert(DeclarationNumber(i));
  ++requests;
  while (ok && client.Status() != 200) {
    ok = client.RefreshStatusAndUPO();
    ++requests;
  }
  return ok;
}

// The same exchange with the bare curl handle.
bool AnchorCycle(const Setup& setup, int i, int& requests) {
  const std::string send =
      TSendDataEDeklaracje::GatewayEnvelope("sendUnsignDocument", Base64Encode(DeclarationNumber(i)));
  const std::string answer = PlainPost(setup.url, send, "sendUnsignDocument", setup.ca_file);
  ++requests;
  const std::string ref = Between(answer, "<ns:refId>", "</ns:refId>");
  if (ref.empty()) return false;
  for (int n = 0; n < 10; ++n) {
    const std::string status = PlainPost(setup.url, TSendDataEDeklaracje::GatewayEnvelope("requestUPO", ref),
                                         "requestUPO#requestUPO", setup.ca_file);
    ++requests;
    const std::string code = Between(status, "<ns:status>", "</ns:status>");
    if (code == "200") return true;
    if (code.empty()) return false;
  }
  return false;
}

struct Batch {
  double cpu_per_request_ms = 0;
  double requests_per_second = 0;
  int failures = 0;
};

Batch RunBatch(bool module, const Setup& setup, int cycles, int threads) {
  std::atomic<int> next{0}, failures{0}, requests{0};
  const double cpu_start = ProcessCpuSeconds();
  const auto start = Clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      int done = 0;
      for (int i; (i = next++) < cycles;) {
        if (!(module ? ModuleCycle(i, done) : AnchorCycle(setup, i, done))) ++failures;
      }
      requests += done;
    });
  }
  for (auto& th : pool) th.join();
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = ProcessCpuSeconds() - cpu_start;
  return {1000 * cpu / requests.load(), requests.load() / wall, failures.load()};
}

// The first cycle of a new process: prints the CPU time of its first request and of the process.
int FirstCycle(bool module, const Setup& setup) {
  const double start = ThreadCpuSeconds();
  int requests = 0;
  bool ok;
  if (module) {
    TSendDataEDeklaracje client;
    client.GatewayTest = true;
    client.SignatureType = TSignatureType::stPIT_EDEK;
    ok = client.SendDataWithoutCert(DeclarationNumber(1000000 + getpid()));
  } else {
    ok = !PlainPost(setup.url,
                    TSendDataEDeklaracje::GatewayEnvelope("sendUnsignDocument",
                                                          Base64Encode(DeclarationNumber(1000000 + getpid()))),
                    "sendUnsignDocument", setup.ca_file)
              .empty();
  }
  (void)requests;
  std::printf("first %.3f process %.3f\n", 1000 * (ThreadCpuSeconds() - start), 1000 * ProcessCpuSeconds());
  return ok ? 0 : 1;
}

// Runs this program again for one first cycle; returns its printed first-request and process CPU.
bool RunFirst(const std::string& self, bool module, double& first_ms, double& process_ms) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    execl(self.c_str(), self.c_str(), "--first", module ? "module" : "anchor", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return std::sscanf(out.c_str(), "first %lf process %lf", &first_ms, &process_ms) == 2 && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  if (argc == 3 && std::string(argv[1]) == "--first") {
    const char* url = std::getenv("DORVANE_BENCH_URL");
    const char* ca = std::getenv("DORVANE_BENCH_CA");
    if (url == nullptr || ca == nullptr) return 2;
    return FirstCycle(std::string(argv[2]) == "module", Setup{url, ca});
  }
  // --only module|anchor CYCLES THREADS: one batch of one client, for a profiler.
  const bool only = argc == 5 && std::string(argv[1]) == "--only";
  const int first_number = only ? 3 : 1;
  const int cycles = argc > first_number ? std::atoi(argv[first_number]) : 300;
  const int threads = argc > first_number + 1 ? std::atoi(argv[first_number + 1]) : 15;
  const int rounds = !only && argc > 3 ? std::atoi(argv[3]) : 5;

  testsupport::TempDir dir;
  testsupport::EnvVar hkcu("TARVZEF_REGISTRY_HKCU", dir / "HKCU.reg");
  testsupport::EnvVar hklm("TARVZEF_REGISTRY_HKLM", dir / "HKLM.reg");
  testsupport::EnvVar stores("TARVZEF_CERTSTORES", dir / "stores");
  benchsupport::SimulatorProcess sim({"--state-dir", dir / "sim", "--rule", "document send=301 status=200",
                                      "--idle-timeout", "900"});
  const std::filesystem::path root = dir / "stores/CurrentUser/Root";
  std::filesystem::create_directories(root);
  std::filesystem::copy_file(dir / "sim/ca.pem", root / "gatewaysim.pem");
  benchsupport::DateAsAUsers(dir / "stores");
  const Setup setup{"https://127.0.0.1:" + std::to_string(sim.Port("gateway-test")) + "/uslugi/dokumenty",
                    dir / "sim/ca.pem"};
  platform::Registry reg(platform::RegistryRoot::CurrentUser);
  reg.WriteString("Software\\Tarvzef\\Dorvane", "GatewayTestHost",
                  "127.0.0.1:" + std::to_string(sim.Port("gateway-test")));
  testsupport::EnvVar url_env("DORVANE_BENCH_URL", setup.url);
  testsupport::EnvVar ca_env("DORVANE_BENCH_CA", setup.ca_file);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();

  if (only) {
    const bool module = std::string(argv[2]) == "module";
    const Batch b = RunBatch(module, setup, cycles, threads);
    std::printf("%s: %.3f ms CPU per request, %.0f requests per second, failures=%d\n", module ? "module" : "anchor",
                b.cpu_per_request_ms, b.requests_per_second, b.failures);
    return b.failures == 0 ? 0 : 1;
  }

  std::vector<double> first_module, first_anchor, process_module, process_anchor;
  for (int r = 0; r < rounds; ++r) {
    double f = 0, p = 0;
    for (bool module : {r % 2 == 0, r % 2 != 0}) {
      if (!RunFirst(self, module, f, p)) {
        std::fprintf(stderr, "a first cycle failed\n");
        return 1;
      }
      (module ? first_module : first_anchor).push_back(f);
      (module ? process_module : process_anchor).push_back(p);
    }
  }

  std::vector<double> module_ms, anchor_ms, excess_ms, ratio, module_rps, anchor_rps;
  int failures = 0;
  for (int r = 0; r < rounds; ++r) {
    Batch m, a;
    if (r % 2 == 0) {
      m = RunBatch(true, setup, cycles, threads);
      a = RunBatch(false, setup, cycles, threads);
    } else {
      a = RunBatch(false, setup, cycles, threads);
      m = RunBatch(true, setup, cycles, threads);
    }
    failures += m.failures + a.failures;
    module_ms.push_back(m.cpu_per_request_ms);
    anchor_ms.push_back(a.cpu_per_request_ms);
    excess_ms.push_back(m.cpu_per_request_ms - a.cpu_per_request_ms);
    ratio.push_back(m.cpu_per_request_ms / a.cpu_per_request_ms);
    module_rps.push_back(m.requests_per_second);
    anchor_rps.push_back(a.requests_per_second);
  }

  auto print = [](const char* what, const std::vector<double>& v, const char* unit) {
    const Stats s = Summary(v);
    std::printf("  %-44s %8.3f / %8.3f / %8.3f %s\n", what, s.min, s.median, s.max, unit);
  };
  std::printf("gateway requests: %d cycles of 2 requests on %d threads, %d rounds of each client (min / median / max)\n",
              cycles, threads, rounds);
  std::printf("warm:\n");
  print("module, client CPU per request", module_ms, "ms");
  print("anchor (bare curl), client CPU per request", anchor_ms, "ms");
  print("module's own work per request", excess_ms, "ms");
  print("ratio module / anchor", ratio, "x");
  print("module, requests per second", module_rps, "/s");
  print("anchor, requests per second", anchor_rps, "/s");
  std::printf("first request of a process (its thread's CPU), and the whole process:\n");
  print("module, first request", first_module, "ms");
  print("anchor, first request", first_anchor, "ms");
  print("module, process", process_module, "ms");
  print("anchor, process", process_anchor, "ms");
  std::printf("goal: module's own work under 0.5 ms per request\n");
  std::printf("failures=%d simulator: %s\n", failures, sim.Stop().c_str());
  return failures == 0 ? 0 : 1;
}

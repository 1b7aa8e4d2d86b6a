// dorvane-bench-send-round [COUNT] [SWNPARAM] [SIZE_KB] [gateway|local] [RULE]
// Signs COUNT declarations (500) of about SIZE_KB kilobytes (50) with a certificate and sends them
// in one send round of the wizard's send machinery (engine mode 3: 15 threads) through the local
// gateway simulator, run as a program of its own on loopback with no added latency and told to
// answer as RULE says ("send=301 status=301,200", the simulator's own default: each send taken,
// the first status query "still processing", the second accepted: three requests a declaration).
//
// What is timed, for each round: from the click on the send button until the round has ended, the
// wall time and the CPU time of this whole process (every thread: the window thread, the send
// threads, curl and OpenSSL) per declaration. Signing comes before and is timed apart; the
// simulator's CPU time is in its own process and not counted. The floor is not measured: it is the
// sum of the waits that the answers the simulator was told to give impose (a pause of 1 s after
// each 101 answer to a send and before each status query, 15 threads at a time, 1 ms for each
// thread's start, the round's closing pause of 1 s). Every request makes a full TLS handshake; for
// each round the simulator's counters tell how many requests came over a TLS connection that
// resumed an earlier session, which must be none.
//
// The rounds, each over COUNT new declarations:
//   first (cold): the first of the process: the HTTPS client, curl and OpenSSL do their first work
//     in the process (the certificate stores were read already, by the signing before it);
//   second (warm): after ResetModuleState, as a second round of a module that stays loaded;
//   anchor: the same machinery with the gateway client's requests posted by a bare curl handle that
//     does as little as a client can (bench/common/BareCurl.h), with the same full handshakes,
//     run last, so that the module's CPU time can be set against what the same requests cost any
//     client on this machine at this moment.
// The peak memory is the process's after the first round. The certificate stores' files carry
// times of a month ago, as a user's do. With "local" the gateway client's requests are answered in
// the process without HTTPS, which leaves the CPU time of the send machinery itself, and there is
// no anchor round.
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
#include <sstream>
#include <string>
#include <vector>

#include "EDeklaracje/TSignDataEDeklaracje.h"
#include "bench/common/BareCurl.h"
#include "module/UDorvane.h"
#include "module/UDorvane_Form.h"
#include "module/tests/SendRig.h"
#include "bench/common/SimulatorProcess.h"
#include "platform/Registry.h"
#include "platform/testing/QueueDispatcher.h"
#include "tests/support/TestStores.h"
#include "tests/support/TestSupport.h"

namespace {

double ProcessCpuSeconds(bool system_only = false) {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const double sys = static_cast<double>(u.ru_stime.tv_sec) + static_cast<double>(u.ru_stime.tv_usec) / 1e6;
  return system_only ? sys : sys + static_cast<double>(u.ru_utime.tv_sec) + static_cast<double>(u.ru_utime.tv_usec) / 1e6;
}

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

long MinorFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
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

// The numbers of a comma list ("301,200").
std::vector<int> Numbers(const std::string& list) {
  std::vector<int> out;
  std::stringstream in(list);
  for (std::string item; std::getline(in, item, ',');) out.push_back(std::atoi(item.c_str()));
  return out;
}

// The answers a rule names for key ("send", "status"), or the simulator's defaults.
std::vector<int> RuleAnswers(const std::string& rule, const std::string& key, std::vector<int> defaults) {
  const size_t at = rule.find(key + "=");
  if (at == std::string::npos) return defaults;
  const size_t begin = at + key.size() + 1;
  return Numbers(rule.substr(begin, rule.find(' ', begin) - begin));
}

// A declaration with this status is still being sent or processed: its thread goes on asking.
bool Open(int status) {
  return status <= 0 || (status >= 100 && status <= 198) || (status >= 300 && status <= 398);
}

// The seconds one send thread must wait with these answers: 1 s after each 101 answer to a send
// (three sends at most), then, while the declaration is still being processed and for less than
// 7 s, 1 s before each status query (none, and one query only, with bit 1 of SWNParam).
double WaitsOfOneThread(const std::vector<int>& sends, const std::vector<int>& statuses, bool no_pause,
                        bool& final) {
  auto answer = [](const std::vector<int>& list, size_t i) { return list[std::min(i, list.size() - 1)]; };
  double waits = 0;
  int status = 0;
  for (size_t k = 0; k < 3; ++k) {
    status = answer(sends, k);
    if (status != 101) break;
    waits += 1;
  }
  final = !Open(status);
  for (size_t q = 0; !final && q < (no_pause ? 1u : 7u); ++q) {
    if (!no_pause) waits += 1;
    final = !Open(answer(statuses, q));
  }
  return waits;
}

struct RoundFigures {
  double wall = 0;
  double cpu_per_declaration_ms = 0;
  double system_per_declaration_ms = 0;  // the kernel's part of it
  double faults_per_declaration = 0;     // minor page faults
  double window_per_declaration_ms = 0;  // the window thread's CPU time
  int accepted = 0;
};

// The anchor's requests: bare curl handles.
TSoapPoster BarePoster(const std::string& ca_file) {
  return [ca_file](const std::string& url, const std::string& body, const std::string& action) {
    TSoapAnswer a;
    a.body = benchsupport::BarePost(url, body, action, ca_file);
    a.posted = !a.body.empty();
    a.http_status = a.posted ? 200 : 0;
    return a;
  };
}

// One send round over the declarations of the list, as the wizard runs it; the gateway client's
// requests go through poster, or through the module's own HTTPS clients when it is empty.
RoundFigures SendRound(const TSoapPoster& poster, uint16_t swn) {
  platform::testing::QueueDispatcher dispatcher;
  sendrig::BlankView view;
  TSendServices services = DefaultSendServices(dispatcher);
  if (poster) services.gateway = [&poster] { return std::make_unique<TSendDataEDeklaracje>(poster); };
  TDorvane_Form form(view, dispatcher, std::move(services));
  form.SetXMLDataList(&DeclarationList());
  form.SetTest(true);
  form.SetSWNParam(swn);
  const double cpu = ProcessCpuSeconds(), sys = ProcessCpuSeconds(true);
  const long faults = MinorFaults();
  const double window = ThreadCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  form.b_SendClick();
  dispatcher.runUntil([&] { return !form.IsSend() && form.SendRound().SendThreadCount() == 0; }, std::chrono::minutes(30));
  RoundFigures f;
  f.wall = Seconds(std::chrono::steady_clock::now() - start);
  f.cpu_per_declaration_ms = 1000 * (ProcessCpuSeconds() - cpu) / DeclarationList().Count();
  f.system_per_declaration_ms = 1000 * (ProcessCpuSeconds(true) - sys) / DeclarationList().Count();
  f.faults_per_declaration = static_cast<double>(MinorFaults() - faults) / DeclarationList().Count();
  f.window_per_declaration_ms = 1000 * (ThreadCpuSeconds() - window) / DeclarationList().Count();
  for (int n = 0; n < DeclarationList().Count(); ++n) f.accepted += DeclarationList().GetItems(n)->FStatus == 200;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 500;
  const uint16_t swn = static_cast<uint16_t>(argc > 2 ? std::atoi(argv[2]) : 0);
  const size_t size = static_cast<size_t>(argc > 3 ? std::atoi(argv[3]) : 50) * 1024;
  const bool local = argc > 4 && std::string(argv[4]) == "local";
  // The answers of the simulator, or those of LocalAnswer.
  const std::string rule = local ? "send=301 status=200" : argc > 5 ? argv[5] : "send=301 status=301,200";

  testsupport::TestStores stores;
  testsupport::EnvVar hkcu("TARVZEF_REGISTRY_HKCU", stores.dir / "HKCU.reg");
  testsupport::EnvVar hklm("TARVZEF_REGISTRY_HKLM", stores.dir / "HKLM.reg");
  testsupport::EnvVar tmp("TMPDIR", stores.root);
  benchsupport::SimulatorProcess sim({"--state-dir", stores.dir / "sim", "--trust-ca",
                                      stores.Path("CurrentUser/Root/testca.pem"), "--rule", "document " + rule,
                                      "--idle-timeout", "900"});
  std::filesystem::copy_file(stores.dir / "sim/ca.pem", stores.Path("CurrentUser/Root/gatewaysim.pem"));
  benchsupport::DateAsAUsers(stores.root);
  platform::Registry reg(platform::RegistryRoot::CurrentUser);
  for (const auto& [setting, endpoint] : {std::pair{"GatewayTestHost", "gateway-test"}, {"GatewayHost", "gateway-production"},
                                          {"DocumentServiceTestHost", "document-test"},
                                          {"DocumentServiceHost", "document-production"}}) {
    reg.WriteString("Software\\Tarvzef\\Dorvane", setting, "127.0.0.1:" + std::to_string(sim.Port(endpoint)));
  }
  const platform::ServiceRestorer<TCertificatePicker> picker(
      CertificatePickerService(),
      [](TSignDataEDeklaracje& signer) { return testsupport::ChooseCertificate(signer, "Jan Kowalski"); });

  // Real declarations, each padded to the size with a comment of its own.
  const std::string real = testsupport::ReadFile(testsupport::TestDataPath("declarations/pcc3-6_case.xml"));
  const size_t end = real.rfind("</Deklaracja>");
  auto add_and_sign = [&](int first) {
    for (int n = first; n < first + count; ++n) {
      const std::string note =
          "<!-- " + std::to_string(n) + " " + std::string(size > real.size() ? size - real.size() : 0, 'x') + " -->";
      const std::string xml = real.substr(0, end) + note + real.substr(end);
      AddXMLCore(xml.c_str(), nullptr, 0, ("Deklaracja " + std::to_string(n)).c_str(), nullptr);
    }
    const auto sign_start = std::chrono::steady_clock::now();
    const double sign_cpu = ProcessCpuSeconds();
    const bool ok = DeclarationList().SignAll();
    std::printf("signing: wall=%.2fs cpu_per_declaration=%.2fms\n",
                Seconds(std::chrono::steady_clock::now() - sign_start), 1000 * (ProcessCpuSeconds() - sign_cpu) / count);
    return ok;
  };

  // The floor: every thread waits as long as the answers make it; 15 run at a time, each start
  // pauses the window 1 ms, and the end of the round pauses 1 s.
  bool final = true;
  const int threads = 15;
  const double per_thread = WaitsOfOneThread(RuleAnswers(rule, "send", {301}), RuleAnswers(rule, "status", {301, 200}),
                                             (swn & swnHideResumeContinue) != 0, final);
  const int waves = (count + threads - 1) / threads;
  const double floor = waves * (per_thread + 0.001) + 1.0;

  std::printf("declarations=%d size_kb=%zu swn_param=%u threads=%d gateway=%s rule=\"%s\"\n", count, size / 1024, swn,
              threads, local ? "local" : "gateway-sim", rule.c_str());
  std::printf("floor=%.2fs: %d waves of %d threads, %.0f s of waits each, 1 s closing pause%s\n", floor, waves, threads,
              per_thread, final ? "" : " (the answers leave declarations open: a further round is not counted)");
  int result = 0;
  const char* names[] = {"first (cold)", "second (warm)", "anchor"};
  double module_cpu = 0;
  std::string counters = local ? std::string() : sim.Counters();
  for (int pass = 0; pass < (local ? 2 : 3); ++pass) {
    if (pass > 0) ResetModuleState();
    if (!add_and_sign(pass * count)) {
      std::fprintf(stderr, "signing failed\n");
      return 1;
    }
    const TSoapPoster poster = local ? TSoapPoster(LocalAnswer)
                               : pass == 2 ? BarePoster(stores.dir / "sim/ca.pem")
                                           : TSoapPoster();
    const RoundFigures f = SendRound(poster, swn);
    std::printf("%s round: wall=%.2fs floor=%.2fs ratio=%.3f %s_cpu_per_declaration=%.2fms (system %.2fms, window "
                "thread %.3fms, %.0f page faults) accepted=%d/%d\n",
                names[pass], f.wall, floor, f.wall / floor, pass == 2 ? "anchor" : "module", f.cpu_per_declaration_ms,
                f.system_per_declaration_ms, f.window_per_declaration_ms, f.faults_per_declaration, f.accepted, count);
    if (!local) {
      const std::string now = sim.Counters();
      const long requests = benchsupport::SimulatorProcess::Counter(now, "requests") -
                            benchsupport::SimulatorProcess::Counter(counters, "requests");
      const long resumed = benchsupport::SimulatorProcess::Counter(now, "resumed") -
                           benchsupport::SimulatorProcess::Counter(counters, "resumed");
      std::printf("  requests=%ld of them over a resumed TLS session=%ld\n", requests, resumed);
      if (resumed != 0) result = 1;
      counters = now;
    }
    if (pass == 0) std::printf("peak_rss after the first round=%.1fMB\n", static_cast<double>(PeakRssKb()) / 1024);
    if (pass == 1) module_cpu = f.cpu_per_declaration_ms;
    if (pass == 2) std::printf("  warm module / anchor CPU per declaration=%.2fx\n", module_cpu / f.cpu_per_declaration_ms);
    if (f.accepted != count) result = 1;
  }
  std::printf("goals: the warm round's module CPU per declaration at most 1.15x the anchor's (every request makes a "
              "full TLS handshake), no request over a resumed session, wall within 1.05x of the floor, peak under "
              "150 MB\n");
  std::printf("simulator: %s\n", sim.Stop().c_str());
  ResetModuleState();
  return result;
}

// gateway-sim: the local e-Deklaracje gateway as a program. The first line of its output names the
// ports it took; it runs until SIGTERM (or SIGINT) or until no request came for the idle limit,
// then prints its request counters and exits; SIGUSR1 prints them while it runs. See README.md.
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "tools/gateway-sim/Codec.h"
#include "tools/gateway-sim/GatewaySimulator.h"

namespace {

constexpr const char* kUsage =
    "usage: gateway-sim --state-dir DIR [--listen HOST:PORT] [--trust-ca FILE]... [--script FILE]...\n"
    "                   [--rule LINE]... [--upo-template FILE] [--status-texts FILE] [--forms DIR]\n"
    "                   [--idle-timeout SECONDS] [--threads N]\n";

struct CommandLine {
  gatewaysim::SimulatorOptions options;
  int idle_timeout_seconds = 600;
};

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

int ParseCount(const std::string& text, int low, int high, const char* what) {
  try {
    size_t used = 0;
    const int value = std::stoi(text, &used);
    if (used == text.size() && value >= low && value <= high) return value;
  } catch (const std::exception&) {
  }
  throw UsageError(std::string(what) + " must be a number from " + std::to_string(low) + " to " + std::to_string(high));
}

void ParseListen(const std::string& text, gatewaysim::SimulatorOptions& options) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) throw UsageError("--listen takes HOST:PORT");
  options.host = text.substr(0, colon);
  options.base_port = ParseCount(text.substr(colon + 1), 0, 65531, "the port");
}

std::string ReadScript(const std::string& path) {
  auto text = gatewaysim::ReadFileBytes(path);
  if (!text) throw UsageError("cannot read the script " + path);
  return *text;
}

CommandLine Parse(int argc, char** argv) {
  CommandLine cl;
  std::string script;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") throw UsageError("");
    if (i + 1 >= argc) throw UsageError(arg + " needs a value");
    const std::string value = argv[++i];
    if (arg == "--listen") {
      ParseListen(value, cl.options);
    } else if (arg == "--state-dir") {
      cl.options.state_dir = value;
    } else if (arg == "--trust-ca") {
      cl.options.trusted_certificates.emplace_back(value);
    } else if (arg == "--script") {
      // Relative file names inside a script are read from the script's folder; the last script
      // given decides that folder.
      script += ReadScript(value) + "\n";
      cl.options.script_dir = std::filesystem::absolute(value).parent_path();
    } else if (arg == "--rule") {
      script += value + "\n";
    } else if (arg == "--upo-template") {
      cl.options.upo_template = value;
    } else if (arg == "--status-texts") {
      cl.options.status_texts = value;
    } else if (arg == "--forms") {
      cl.options.forms_dir = value;
    } else if (arg == "--idle-timeout") {
      cl.idle_timeout_seconds = ParseCount(value, 0, 86400 * 7, "--idle-timeout");
    } else if (arg == "--threads") {
      cl.options.threads = ParseCount(value, 1, 1024, "--threads");
    } else {
      throw UsageError("unknown option " + arg);
    }
  }
  if (cl.options.state_dir.empty()) throw UsageError("--state-dir is required");
  cl.options.script = script;
  return cl;
}

}  // namespace

int main(int argc, char** argv) {
  CommandLine cl;
  try {
    cl = Parse(argc, argv);
  } catch (const UsageError& e) {
    if (*e.what() != '\0') std::cerr << "gateway-sim: " << e.what() << "\n";
    std::cerr << kUsage;
    return *e.what() != '\0' ? 2 : 0;
  }

  // The signals that stop the program or ask for the counters are taken by sigtimedwait below, in
  // this thread only: block them before any server thread exists, so that every thread inherits
  // the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  try {
    gatewaysim::Simulator sim(cl.options);
    sim.Start();
    std::cout << sim.PortsLine() << std::endl;
    const auto idle_limit = std::chrono::seconds(cl.idle_timeout_seconds);
    const auto print_counters = [&sim] {
      std::cout << "requests=" << sim.RequestCount() << " max_in_flight=" << sim.MaxRequestsInFlight()
                << " resumed=" << sim.ResumedRequestCount() << std::endl;
    };
    while (true) {
      timespec tick{1, 0};
      const int signal = sigtimedwait(&signals, nullptr, &tick);
      if (signal == SIGUSR1) {
        print_counters();
        continue;
      }
      if (signal > 0) break;
      if (cl.idle_timeout_seconds > 0 && sim.IdleTime() >= idle_limit) {
        std::cerr << "gateway-sim: idle for " << cl.idle_timeout_seconds << " s, stopping\n";
        break;
      }
    }
    sim.Stop();
    print_counters();
  } catch (const std::exception& e) {
    std::cerr << "gateway-sim: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

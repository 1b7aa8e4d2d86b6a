#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/gateway-sim/DocumentRegistry.h"
#include "tools/gateway-sim/Operations.h"
#include "tools/gateway-sim/TestCertificates.h"

// A local e-Deklaracje gateway: the gateway service and the document service, each with a test and
// a production endpoint served over HTTPS on a port of its own, and the schema repository's
// namespace pages and files over plain HTTP. Tests start it in-process; tools/gateway-sim/main.cpp
// wraps it as a program.
namespace gatewaysim {

struct SimulatorOptions {
  std::string host = "127.0.0.1";
  int base_port = 0;  // 0: every endpoint takes a free port; otherwise base_port, base_port + 1, ...
  std::filesystem::path state_dir;  // the test CA, the server certificate and requests.log
  std::vector<std::filesystem::path> trusted_certificates;  // PEM files that anchor signatures
  std::string script;                 // rule lines (see README.md)
  std::filesystem::path script_dir;   // where the script's relative file names are read from
  std::filesystem::path upo_template;  // default: the test environment's UPO of the project's data
  std::filesystem::path status_texts;  // default: the project's table of status codes
  std::filesystem::path forms_dir;     // default: the project's copy of the schema repository
  int threads = 32;                    // worker threads per endpoint
};

// One line of the request log.
struct RequestLogEntry {
  std::chrono::system_clock::time_point started;
  Endpoint endpoint = Endpoint::Forms;
  std::string operation;  // the SOAP request, or the HTTP method for the forms endpoint
  std::string path;       // forms endpoint: the path asked for
  size_t bytes = 0;       // the size of the request body
  int http_status = 0;
  int status = 0;         // the gateway status answered, 0 when none
  std::string reference;  // the reference number sent or asked for
  std::string fault;      // the injected fault, empty when none
  std::string detail;     // why a request or a document was refused
  int in_flight = 0;      // SOAP requests being handled when this one arrived, itself included
  std::chrono::milliseconds duration{0};
};

class Simulator {
 public:
  explicit Simulator(SimulatorOptions options);
  ~Simulator();  // stops the servers
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Creates the certificates when missing, reads the data files and the script, binds every port
  // and starts serving. Throws std::runtime_error (a ScriptError for the script) on failure.
  void Start();
  // Stops serving and waits for the requests under way; delayed answers are cut short.
  void Stop();

  int Port(Endpoint endpoint) const;
  // "gateway-test=P gateway-production=P document-test=P document-production=P forms=P".
  std::string PortsLine() const;
  const ServerCredentials& Credentials() const;

  // Adds rules while the simulator runs; later document rules come after the earlier ones.
  // Throws ScriptError.
  void AddRules(std::string_view script);

  std::vector<RequestLogEntry> RequestLog() const;
  std::vector<DocumentRecord> Documents() const;
  uint64_t RequestCount() const;       // SOAP requests answered
  uint64_t ResumedRequestCount() const;  // SOAP requests that came over a resumed TLS session
  int RequestsInFlight() const;
  int MaxRequestsInFlight() const;     // the most SOAP requests handled at one time
  std::chrono::steady_clock::duration IdleTime() const;  // since the last request of any endpoint

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace gatewaysim

#include "tools/gateway-sim/GatewaySimulator.h"

#include <httplib.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "tools/gateway-sim/Codec.h"
#include "tools/gateway-sim/DocumentChecks.h"
#include "tools/gateway-sim/FormPublisher.h"
#include "tools/gateway-sim/Script.h"
#include "tools/gateway-sim/SoapMessages.h"
#include "tools/gateway-sim/StatusTexts.h"
#include "tools/gateway-sim/XadesVerifier.h"

#ifndef GATEWAY_SIM_DATA_DIR
// An empty data folder makes every default data path relative to the working folder.
#define GATEWAY_SIM_DATA_DIR ""
#endif

namespace gatewaysim {

namespace {

constexpr const char* kServicePath = "/uslugi/dokumenty";
// The gateway status answered for a reference number that the registry does not know.
constexpr int kUnknownDocument = 300;
// 64 << 20 is 67108864 bytes, the largest request body the servers accept.
constexpr size_t kMaxRequestBody = 64u << 20;
constexpr size_t kEndpointCount = kAllEndpoints.size();

// A path given in the options wins; otherwise the relative name is joined to the data folder fixed
// at build time.
std::filesystem::path DataPath(const std::filesystem::path& given, const char* relative) {
  if (!given.empty()) return given;
  return std::filesystem::path(GATEWAY_SIM_DATA_DIR) / relative;
}

// Fails with the caller's description of the file, so a start-up error names which data file is
// missing.
std::string ReadWholeFile(const std::filesystem::path& path, const char* what) {
  auto text = ReadFileBytes(path);
  if (!text) throw std::runtime_error(std::string("cannot read the ") + what + " " + path.string());
  return *text;
}

// Outside text in a log line: printable ASCII only (blanks too, where allowed), bounded.
std::string Printable(std::string_view text, size_t limit, bool blanks = false) {
  // Keeps bytes 0x21 to 0x7E except the double quote, and the space only when blanks is set; any
  // other byte becomes '?'. With blanks off, "a b\n" gives "a?b?". Dropping the quote keeps the
  // quoted detail field of a log line from ending early.
  std::string out;
  for (char c : text.substr(0, limit)) {
    const auto b = static_cast<unsigned char>(c);
    out.push_back((b > 0x20 || (blanks && c == ' ')) && b < 0x7F && c != '"' ? c : '?');
  }
  return out;
}

std::string Timestamp(std::chrono::system_clock::time_point t) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
  // Adds the milliseconds that whole seconds drop: 1234 ms past the epoch gives
  // "1970-01-01T00:00:01.234Z".
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
  char out[48];
  std::snprintf(out, sizeof out, "%s.%03dZ", stamp, static_cast<int>(ms));
  return out;
}

// Fields come in a fixed order, with "-" for an empty operation, reference or fault. Outside text
// passes through Printable; the fault is written as it is, since it only ever comes from
// FaultName.
std::string LogLine(const RequestLogEntry& e) {
  std::ostringstream line;
  line << Timestamp(e.started) << " endpoint=" << EndpointName(e.endpoint)
       << " op=" << (e.operation.empty() ? "-" : Printable(e.operation, 64));
  if (!e.path.empty()) line << " path=" << Printable(e.path, 256);
  line << " bytes=" << e.bytes << " http=" << e.http_status << " status=" << e.status
       << " ref=" << (e.reference.empty() ? "-" : Printable(e.reference, 64))
       << " fault=" << (e.fault.empty() ? "-" : e.fault) << " in_flight=" << e.in_flight
       << " ms=" << e.duration.count();
  if (!e.detail.empty()) line << " detail=\"" << Printable(e.detail, 300, true) << "\"";
  return line.str();
}

// These names go into the log, and HandleSoap also compares against the drop name to know that a
// connection must be closed.
const char* FaultName(FaultKind kind) {
  switch (kind) {
    case FaultKind::Delay: return "delay";
    case FaultKind::Drop: return "drop";
    case FaultKind::Empty: return "empty";
    case FaultKind::Http500: return "http500";
    case FaultKind::Html: return "html";
    case FaultKind::Malformed: return "malformed";
    case FaultKind::Trickle: return "trickle";
    case FaultKind::Oversize: return "oversize";
  }
  return "";
}

std::string HtmlErrorPage(int status) {
  // Only the listed codes get a reason; 404 and 405, which Serve sends, come out as "404 Error"
  // and "405 Error".
  const char* reason = status == 200   ? "OK"
                       : status == 500 ? "Internal Server Error"
                       : status == 502 ? "Bad Gateway"
                       : status == 503 ? "Service Unavailable"
                       : status == 504 ? "Gateway Timeout"
                                       : "Error";
  const std::string title = std::to_string(status) + " " + reason;
  return "<!DOCTYPE html>\n<html><head><title>" + title + "</title></head><body><h1>" + title +
         "</h1><p>The server could not handle the request.</p></body></html>\n";
}

// The answer when the simulator itself failed; no exception leaves a handler.
void ServerError(Service service, httplib::Response& res) {
  res.status = 500;
  res.set_content(SoapFault(service, false, "Internal Server Error", ""), AnswerContentType(service));
}

// These are gateway statuses, not HTTP codes: a 1xx send is answered without a reference number or
// a registry record, and a status of 400 or more makes a rejected document's only status.
bool IsTransient(int status) { return status >= 100 && status < 200; }
bool IsRejection(int status) { return status >= 400; }

}  // namespace

// Shared by every server thread. rules_mutex guards document_rules and faults, log_mutex guards
// log and log_file, and stop_mutex guards stopping; the counters are atomics and need no lock.
struct Simulator::Impl {
  explicit Impl(SimulatorOptions o) : options(std::move(o)) {}

  SimulatorOptions options;
  ServerCredentials credentials;
  std::optional<StatusTexts> texts;
  std::string default_upo;
  std::unique_ptr<XadesVerifier> verifier;
  DocumentRegistry registry;

  // seen counts the requests that matched the rule, applied counts the times the fault was used;
  // PickFault compares them with the rule's after and times.
  struct FaultState {
    FaultRule rule;
    int seen = 0;
    int applied = 0;
  };
  mutable std::mutex rules_mutex;
  std::vector<DocumentRule> document_rules;
  std::vector<FaultState> faults;

  mutable std::mutex log_mutex;
  std::vector<RequestLogEntry> log;
  std::ofstream log_file;

  // in_flight and max_in_flight count SOAP requests only; HandleForms does not touch them.
  std::atomic<int> in_flight{0};
  std::atomic<int> max_in_flight{0};
  std::atomic<uint64_t> answered{0};
  std::atomic<uint64_t> resumed{0};  // SOAP requests that came over a resumed TLS session
  // Holds a steady_clock tick count, so that IdleTime can be read without a lock.
  std::atomic<std::chrono::steady_clock::rep> last_activity{0};

  std::mutex stop_mutex;
  std::condition_variable stop_cv;
  bool stopping = false;

  // Port and the publisher's address index these arrays by an endpoint's numeric value, while
  // CreateServers fills them in kAllEndpoints order, so the two orders must agree.
  std::array<std::unique_ptr<httplib::Server>, kEndpointCount> servers;
  std::array<int, kEndpointCount> ports{};
  std::vector<std::thread> threads;
  std::unique_ptr<FormPublisher> publisher;
  bool started = false;

  void Touch() { last_activity = std::chrono::steady_clock::now().time_since_epoch().count(); }

  // Valid only after LoadData has filled texts.
  std::string Text(int status) const { return texts->Text(status); }

  void LoadData();
  void ApplyScript(std::string_view text, const std::filesystem::path& base_dir);
  void CreateServers();
  void RunServers();

  void HandleSoap(Endpoint endpoint, const httplib::Request& req, httplib::Response& res);
  void HandleForms(const httplib::Request& req, httplib::Response& res);
  void Serve(Endpoint endpoint, const httplib::Request& req, httplib::Response& res, RequestLogEntry& entry);
  std::string AnswerSend(Endpoint endpoint, const SoapRequest& request, RequestLogEntry& entry);
  std::string AnswerStatus(Endpoint endpoint, const SoapRequest& request, RequestLogEntry& entry);
  DocumentRule RuleFor(const std::string& declaration) const;
  std::optional<FaultRule> PickFault(Endpoint endpoint, const SoapRequest* request);
  void ApplyFault(const FaultRule& fault, Service service, httplib::Response& res, RequestLogEntry& entry);
  void WaitOrStop(int milliseconds);
  bool Stopping();
  void Append(RequestLogEntry entry);
};

// The state folder comes first because the credentials and the request log live there. The
// resolved forms folder is written back into options so that CreateServers hands the publisher the
// folder that was checked.
void Simulator::Impl::LoadData() {
  if (options.state_dir.empty()) throw std::runtime_error("no state folder given");
  credentials = EnsureServerCredentials(options.state_dir);
  texts = StatusTexts::Load(DataPath(options.status_texts, "gateway/status-codes.md"));
  default_upo = ReadWholeFile(DataPath(options.upo_template, "upo/upo_test_unsigned_jpk_mag.xml"), "UPO template");
  if (!IsUpoTemplate(default_upo)) throw std::runtime_error("the UPO template holds no NumerReferencyjny");
  const std::filesystem::path forms = DataPath(options.forms_dir, "crd/crd.gov.pl");
  if (!std::filesystem::is_directory(forms)) throw std::runtime_error("no forms folder " + forms.string());
  options.forms_dir = forms;
  verifier = std::make_unique<XadesVerifier>(options.trusted_certificates);
  // Opened for appending, so the log keeps the lines of earlier runs.
  log_file.open(options.state_dir / "requests.log", std::ios::app);
  if (!log_file) throw std::runtime_error("cannot write the request log in " + options.state_dir.string());
}

void Simulator::Impl::ApplyScript(std::string_view text, const std::filesystem::path& base_dir) {
  // With no script folder, the script's relative file names are read from the working folder.
  Script script = ParseScript(text, base_dir.empty() ? std::filesystem::current_path() : base_dir);
  // Every document rule's template is checked before anything is registered, so a bad template
  // throws with no reference or rule added.
  for (auto& rule : script.documents) {
    if (!rule.upo_template.empty() && !IsUpoTemplate(rule.upo_template)) {
      throw ScriptError("a UPO template holds no NumerReferencyjny");
    }
  }
  for (const ReferenceRule& rule : script.references) {
    DocumentRecord record;
    record.reference = rule.number;
    record.service = rule.service;
    record.environment = rule.environment;
    record.statuses = rule.status;
    // A scripted reference gets its UPO filled with the reference number and an empty payload.
    record.upo = FillUpo(rule.upo_template.empty() ? default_upo : rule.upo_template, rule.number, "");
    registry.Add(std::move(record));
  }
  // Rules are appended after the registry records, so document rules keep script order and earlier
  // rules stay ahead of later ones.
  std::lock_guard<std::mutex> lock(rules_mutex);
  for (auto& rule : script.documents) document_rules.push_back(std::move(rule));
  for (const auto& rule : script.faults) faults.push_back({rule, 0, 0});
}

void Simulator::Impl::CreateServers() {
  // Each server gets a pool of at least one worker, whatever the options say.
  const int threads_per_server = std::max(1, options.threads);
  for (size_t i = 0; i < kEndpointCount; ++i) {
    const Endpoint endpoint = kAllEndpoints[i];
    std::unique_ptr<httplib::Server> server;
    if (endpoint == Endpoint::Forms) {
      server = std::make_unique<httplib::Server>();
      server->Get(".*", [this](const httplib::Request& req, httplib::Response& res) { HandleForms(req, res); });
    } else {
      auto tls = std::make_unique<httplib::SSLServer>([this](SSL_CTX& ctx) {
        SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
        SSL_CTX_set_options(&ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
        // The setup returns false when the certificate chain or key cannot be read or do not match
        // each other, which is_valid then reports.
        return SSL_CTX_use_certificate_chain_file(&ctx, credentials.server_certificate.c_str()) == 1 &&
               SSL_CTX_use_PrivateKey_file(&ctx, credentials.server_key.c_str(), SSL_FILETYPE_PEM) == 1 &&
               SSL_CTX_check_private_key(&ctx) == 1;
      });
      if (!tls->is_valid()) throw std::runtime_error("the server certificate in " + options.state_dir.string() + " cannot be used");
      const auto handler = [this, endpoint](const httplib::Request& req, httplib::Response& res) {
        HandleSoap(endpoint, req, res);
      };
      tls->Post(".*", handler);
      tls->Get(".*", handler);
      server = std::move(tls);
    }
    // Each server builds its own pool, so every endpoint handles up to threads_per_server requests
    // at once.
    server->new_task_queue = [threads_per_server] { return new httplib::ThreadPool(threads_per_server); };
    server->set_payload_max_length(kMaxRequestBody);
    server->set_keep_alive_timeout(1);
    // Answers go out at once: with Nagle's algorithm a header and body written apart wait for the
    // client's delayed acknowledgement.
    server->set_tcp_nodelay(true);
    server->set_read_timeout(10, 0);
    server->set_write_timeout(10, 0);
    // With base_port 0 the library picks a free port and returns it; otherwise endpoints take
    // consecutive ports in kAllEndpoints order, so base 8000 gives 8000 to the first and 8004 to
    // the fifth. bind_to_port only reports success, hence the -1 marker.
    if (options.base_port == 0) {
      ports[i] = server->bind_to_any_port(options.host);
    } else {
      ports[i] = server->bind_to_port(options.host, options.base_port + static_cast<int>(i))
                     ? options.base_port + static_cast<int>(i)
                     : -1;
    }
    if (ports[i] <= 0) {
      throw std::runtime_error(std::string("cannot listen on ") + options.host + " for " + EndpointName(endpoint));
    }
    servers[i] = std::move(server);
  }
  // Made after every bind because the rewritten locations need the forms port, which is not known
  // earlier when ports are picked freely.
  publisher = std::make_unique<FormPublisher>(
      options.forms_dir, "http://" + options.host + ":" + std::to_string(ports[static_cast<size_t>(Endpoint::Forms)]) + "/");
}

void Simulator::Impl::RunServers() {
  for (auto& server : servers) {
    httplib::Server* s = server.get();
    // The ports were bound in CreateServers, so each thread only enters the accept loop.
    threads.emplace_back([s] { s->listen_after_bind(); });
  }
  // A server stopped before its loop began would never notice; wait until every loop runs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (auto& server : servers) {
    while (!server->is_running()) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("a server did not start");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

void Simulator::Impl::HandleSoap(Endpoint endpoint, const httplib::Request& req, httplib::Response& res) {
  // The count includes this request. The compare-exchange loop raises max_in_flight only while the
  // new count is higher, retrying when another thread changed it in between.
  const int now = ++in_flight;
  for (int seen = max_in_flight.load(); now > seen && !max_in_flight.compare_exchange_weak(seen, now);) {
  }
  Touch();
  RequestLogEntry entry;
  entry.started = std::chrono::system_clock::now();
  entry.endpoint = endpoint;
  entry.bytes = req.body.size();
  entry.in_flight = now;
  // Counted before serving, so dropped and failed requests on a resumed session count too.
  if (req.ssl != nullptr && SSL_session_reused(req.ssl) == 1) ++resumed;
  const auto begin = std::chrono::steady_clock::now();
  // No exception leaves a handler: any failure becomes a SOAP fault with status 500, and its
  // message goes into the log detail.
  try {
    Serve(endpoint, req, res, entry);
  } catch (const std::exception& e) {
    ServerError(ServiceOf(endpoint), res);
    entry.detail = e.what();
  } catch (...) {
    ServerError(ServiceOf(endpoint), res);
    entry.detail = "unknown exception";
  }
  const bool drop = entry.fault == FaultName(FaultKind::Drop);
  // A dropped request keeps http_status 0 in the log, since no answer reaches the client.
  if (!drop) entry.http_status = res.status;
  entry.duration = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
  --in_flight;
  ++answered;
  Touch();
  Append(std::move(entry));
  // req.ssl is only set by the TLS servers, which are the only ones that route here.
  if (drop && req.ssl != nullptr) {
    // Closing both directions of the socket ends the connection before any answer; the server's
    // own attempt to answer then fails quietly. It comes after the log, as every answer does, so
    // that a client that sees the end finds its request logged and counted.
    const int fd = SSL_get_fd(req.ssl);
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  }
}

void Simulator::Impl::Serve(Endpoint endpoint, const httplib::Request& req, httplib::Response& res,
                            RequestLogEntry& entry) {
  const Service service = ServiceOf(endpoint);
  // The path must match exactly; anything else gets an HTML 404 with the method and path logged.
  if (req.path != kServicePath) {
    entry.operation = req.method;
    entry.path = req.path;
    res.status = 404;
    res.set_content(HtmlErrorPage(404), "text/html; charset=utf-8");
    return;
  }
  if (req.method != "POST") {
    entry.operation = req.method;
    res.status = 405;
    res.set_content(HtmlErrorPage(405), "text/html; charset=utf-8");
    return;
  }
  // A missing SOAPAction header is passed as null, so it is told apart from an empty one.
  const bool has_action = req.has_header("SOAPAction");
  const std::string action = req.get_header_value("SOAPAction");
  const SoapParse parsed =
      ParseSoapRequest(service, req.get_header_value("Content-Type"), has_action ? &action : nullptr, req.body);
  if (parsed.request) entry.operation = parsed.request->operation->name;
  // Faults are picked even for requests that failed to parse, so a fault other than delay can hide
  // a parse error from the client.
  const std::optional<FaultRule> fault = PickFault(endpoint, parsed.request ? &*parsed.request : nullptr);
  if (fault && fault->kind != FaultKind::Delay) {
    // PickFault never picks a malformed fault without a parsed request, so dereferencing it here
    // is sound.
    if (fault->kind == FaultKind::Malformed) {
      entry.fault = FaultName(fault->kind);
      res.status = 200;
      res.set_content(MalformedAnswer(*parsed.request, fault->malformed, Text(200)), AnswerContentType(service));
      return;
    }
    ApplyFault(*fault, service, res, entry);
    return;
  }
  // An unparsable request is answered with a SOAP fault carrying the text of status 100 and the
  // parser's reason.
  if (!parsed.request) {
    entry.detail = parsed.problem;
    res.status = 500;
    res.set_content(SoapFault(service, true, Text(100), parsed.problem), AnswerContentType(service));
    return;
  }
  const SoapRequest& request = *parsed.request;
  const std::string answer =
      request.operation->status_query ? AnswerStatus(endpoint, request, entry) : AnswerSend(endpoint, request, entry);
  // A delay comes after the answer is made, so a send is already registered while the client
  // waits; Stop ends the wait early.
  if (fault) {
    entry.fault = FaultName(fault->kind);
    WaitOrStop(fault->delay_ms);
  }
  res.status = 200;
  res.set_content(answer, AnswerContentType(service));
}

// Returns a copy of the first rule whose match is empty or occurs in the declaration, taken under
// the lock so a concurrent AddRules cannot disturb it. With no match, a default-constructed rule
// applies.
DocumentRule Simulator::Impl::RuleFor(const std::string& declaration) const {
  std::lock_guard<std::mutex> lock(rules_mutex);
  for (const auto& rule : document_rules) {
    if (rule.match.empty() || declaration.find(rule.match) != std::string::npos) return rule;
  }
  return DocumentRule{};
}

std::string Simulator::Impl::AnswerSend(Endpoint endpoint, const SoapRequest& request, RequestLogEntry& entry) {
  const CheckOutcome outcome = CheckDocument(request.operation->operation, request.argument, *verifier);
  DocumentRecord record;
  record.service = ServiceOf(endpoint);
  record.environment = EnvironmentOf(endpoint);
  record.operation = request.operation->name;
  record.payload = outcome.payload;
  record.declaration = outcome.declaration;
  int status = outcome.status;
  std::string upo_template = default_upo;
  // A non-zero check status means the document was refused; it is registered with that single
  // status and the default UPO.
  if (status != 0) {
    entry.detail = outcome.detail;
    record.statuses = {status};
  } else {
    const DocumentRule rule = RuleFor(outcome.declaration);
    // The count of earlier sends of the same payload picks the entry in the rule's send list; once
    // it passes the list's length, the last entry repeats.
    const size_t sends = static_cast<size_t>(registry.CountSend(outcome.payload));
    status = rule.send[std::min(sends, rule.send.size()) - 1];
    entry.status = status;
    if (IsTransient(status)) return SendAnswer(request, status, Text(status), "");
    record.statuses = IsRejection(status) ? std::vector<int>{status} : rule.status;
    if (!rule.upo_template.empty()) upo_template = rule.upo_template;
  }
  // Refused and accepted documents both get a reference number and a record that status queries
  // can find; only transient statuses returned above get neither.
  record.reference = NewReferenceNumber();
  record.upo = FillUpo(upo_template, record.reference, record.payload);
  entry.status = status;
  entry.reference = record.reference;
  const std::string reference = record.reference;
  registry.Add(std::move(record));
  return SendAnswer(request, status, Text(status), reference);
}

std::string Simulator::Impl::AnswerStatus(Endpoint endpoint, const SoapRequest& request, RequestLogEntry& entry) {
  entry.reference = request.argument;
  // The lookup passes this endpoint's service and environment along with the number.
  const auto answer = registry.Query(request.argument, ServiceOf(endpoint), EnvironmentOf(endpoint));
  // A reference the registry does not answer for gets status 300 and an empty UPO.
  entry.status = answer ? answer->status : kUnknownDocument;
  return StatusAnswer(request, entry.status, Text(entry.status), answer ? answer->upo : "");
}

std::optional<FaultRule> Simulator::Impl::PickFault(Endpoint endpoint, const SoapRequest* request) {
  std::lock_guard<std::mutex> lock(rules_mutex);
  std::optional<FaultRule> chosen;
  // Rules are tried in script order and the first eligible one wins, yet every matching rule still
  // counts the request as seen. A rule with after 2 and times 1 skips two matching requests,
  // faults the third, then never again; times 0 means no limit.
  for (auto& state : faults) {
    const FaultRule& rule = state.rule;
    if (rule.service && *rule.service != ServiceOf(endpoint)) continue;
    if (rule.environment && *rule.environment != EnvironmentOf(endpoint)) continue;
    // A rule tied to an operation never matches a request that could not be parsed.
    if (rule.operation && (request == nullptr || request->operation->operation != *rule.operation)) continue;
    if (rule.kind == FaultKind::Malformed && request == nullptr) continue;  // it needs the answer's shape
    ++state.seen;
    if (chosen || state.seen <= rule.after || (rule.times != 0 && state.applied >= rule.times)) continue;
    ++state.applied;
    chosen = rule;
  }
  return chosen;
}

void Simulator::Impl::ApplyFault(const FaultRule& fault, Service service, httplib::Response& res,
                                 RequestLogEntry& entry) {
  // Named before the switch, so every kind, including drop, is logged.
  entry.fault = FaultName(fault.kind);
  switch (fault.kind) {
    case FaultKind::Drop:
      // The connection is closed without an answer once the request is logged (HandleSoap).
      res.status = 500;
      return;
    case FaultKind::Empty:
      res.status = 200;
      res.set_content("", AnswerContentType(service));
      return;
    case FaultKind::Http500:
      res.status = 500;
      res.set_content(SoapFault(service, false, "Internal Server Error", "injected fault"), AnswerContentType(service));
      return;
    case FaultKind::Html:
      // The HTTP status of an HTML fault comes from the script, and the page's title follows it.
      res.status = fault.http_status;
      res.set_content(HtmlErrorPage(fault.http_status), "text/html; charset=utf-8");
      return;
    case FaultKind::Trickle:
      // A large body announced, then a byte now and then, until the client goes away or the
      // simulator stops.
      res.status = 200;
      // Each call waits the fault's pause, then writes one byte; returning false ends the answer
      // once the simulator stops, the client is gone or the write fails.
      res.set_content_provider(kTrickleAnnouncedBytes, AnswerContentType(service),
                               [this, pause = fault.delay_ms](size_t, size_t, httplib::DataSink& sink) {
                                 WaitOrStop(pause);
                                 return !Stopping() && sink.is_writable() && sink.write("x", 1);
                               });
      return;
    case FaultKind::Oversize:
      res.status = 200;
      // length is what remains of the announced size, so each call writes at most 64 KiB and never
      // past the end: 100000 bytes go out as 65536 and then 34464.
      res.set_content_provider(fault.bytes, AnswerContentType(service),
                               [this](size_t, size_t length, httplib::DataSink& sink) {
                                 static const std::string chunk(64u << 10, 'x');
                                 const size_t n = std::min(length, chunk.size());
                                 return !Stopping() && sink.write(chunk.data(), n);
                               });
      return;
    case FaultKind::Delay:
    case FaultKind::Malformed:
      return;  // handled where the answer is made
  }
}

// Read under stop_mutex, the same lock Stop sets the flag under.
bool Simulator::Impl::Stopping() {
  std::lock_guard<std::mutex> lock(stop_mutex);
  return stopping;
}

// Returns after the given time or as soon as Stop sets the flag; once stopping, it returns at
// once.
void Simulator::Impl::WaitOrStop(int milliseconds) {
  std::unique_lock<std::mutex> lock(stop_mutex);
  stop_cv.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return stopping; });
}

// Forms requests are logged and keep the idle time fresh, but are not counted as answered or in
// flight.
void Simulator::Impl::HandleForms(const httplib::Request& req, httplib::Response& res) {
  Touch();
  RequestLogEntry entry;
  entry.started = std::chrono::system_clock::now();
  entry.endpoint = Endpoint::Forms;
  entry.operation = req.method;
  entry.path = req.path;
  const auto begin = std::chrono::steady_clock::now();
  PublishedReply reply;
  try {
    // Any failure while serving becomes an HTML 500 with a fixed detail, since the exception's
    // message is not kept.
    reply = publisher->Get(req.path);
  } catch (...) {
    reply.status = 500;
    reply.body = HtmlErrorPage(500);
    entry.detail = "the file could not be served";
  }
  res.status = reply.status;
  res.set_content(reply.body, reply.content_type);
  entry.http_status = reply.status;
  entry.duration = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
  Append(std::move(entry));
}

// The line is formatted outside the lock; the file is flushed after each line so it can be read
// while the simulator runs, and in-memory entries keep the same order as the file.
void Simulator::Impl::Append(RequestLogEntry entry) {
  const std::string line = LogLine(entry);
  std::lock_guard<std::mutex> lock(log_mutex);
  log_file << line << '\n' << std::flush;
  log.push_back(std::move(entry));
}

Simulator::Simulator(SimulatorOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

// Stopping here keeps server threads from outliving the Impl they use.
Simulator::~Simulator() { Stop(); }

void Simulator::Start() {
  // started is set before the servers are made, so that the Stop in the catch block also tears
  // down servers already bound or running; a failure in LoadData or ApplyScript leaves nothing to
  // stop.
  if (impl_->started) throw std::runtime_error("the simulator runs already");
  // A client that goes away while its answer is written must not end the process.
  struct sigaction current {};
  // Only the default disposition is replaced, so a SIGPIPE handler the host program installed
  // stays in place.
  if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) signal(SIGPIPE, SIG_IGN);
  impl_->LoadData();
  impl_->ApplyScript(impl_->options.script, impl_->options.script_dir);
  impl_->Touch();
  impl_->started = true;
  try {
    impl_->CreateServers();
    impl_->RunServers();
  } catch (...) {
    Stop();
    throw;
  }
}

// Returns at once when not started, so the destructor after a failed or finished run does nothing.
void Simulator::Stop() {
  if (!impl_->started) return;
  {
    std::lock_guard<std::mutex> lock(impl_->stop_mutex);
    impl_->stopping = true;
  }
  // Wakes every delayed answer and trickle before the servers are stopped, so their handlers can
  // finish and the joins below do not wait out the pauses.
  impl_->stop_cv.notify_all();
  for (auto& server : impl_->servers) {
    if (server) server->stop();
  }
  // Each thread returns once its server's accept loop has ended.
  for (auto& thread : impl_->threads) thread.join();
  impl_->threads.clear();
  for (auto& server : impl_->servers) server.reset();
  impl_->started = false;
}

// 0 before Start has bound the ports.
int Simulator::Port(Endpoint endpoint) const { return impl_->ports[static_cast<size_t>(endpoint)]; }

std::string Simulator::PortsLine() const {
  std::string line;
  for (Endpoint endpoint : kAllEndpoints) {
    if (!line.empty()) line += " ";
    line += std::string(EndpointName(endpoint)) + "=" + std::to_string(Port(endpoint));
  }
  return line;
}

const ServerCredentials& Simulator::Credentials() const { return impl_->credentials; }

void Simulator::AddRules(std::string_view script) {
  if (!impl_->started) throw std::runtime_error("the simulator is not running");
  // Rules go through the same path as the start-up script, so a bad template throws before
  // anything is added.
  impl_->ApplyScript(script, impl_->options.script_dir);
}

std::vector<RequestLogEntry> Simulator::RequestLog() const {
  std::lock_guard<std::mutex> lock(impl_->log_mutex);
  // A copy taken under the lock, safe to read while requests keep arriving.
  return impl_->log;
}

// The registry's own snapshot, independent of the log.
std::vector<DocumentRecord> Simulator::Documents() const { return impl_->registry.Snapshot(); }

uint64_t Simulator::RequestCount() const { return impl_->answered; }

uint64_t Simulator::ResumedRequestCount() const { return impl_->resumed; }

int Simulator::RequestsInFlight() const { return impl_->in_flight; }

int Simulator::MaxRequestsInFlight() const { return impl_->max_in_flight; }

// last_activity holds raw ticks; Start touches it first, so before Start this measures from the
// clock's epoch.
std::chrono::steady_clock::duration Simulator::IdleTime() const {
  return std::chrono::steady_clock::now().time_since_epoch() -
         std::chrono::steady_clock::duration(impl_->last_activity.load());
}

}  // namespace gatewaysim

#pragma once

#include <httplib.h>
#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestCertificates.h"
#include "tests/support/TestSupport.h"

// Real servers for tests of network code, each on 127.0.0.1 with a port the system picks at run
// time, each stopped by its destructor within a few seconds. Link dorvane_test_net.
//
//   TestHttpServer: an HTTP server, or an HTTPS one with a certificate chain of the test's own
//     (see TestCertificates.h); routes are cpp-httplib handlers; every request is recorded.
//       testsupport::TestHttpServer server(leaf, {&intermediate});
//       server.http().Get("/x", [](const httplib::Request&, httplib::Response& res) {
//         res.set_content("body", "text/plain"); });
//       server.Start();
//       ... client GETs server.Url("/x", "localhost") ...
//       EXPECT_EQ(server.Requests().at(0).path, "/x");
//   SilentServer: accepts connections and never sends a byte (time-out tests).
//   NameLookupWatch: the resolver of a process in network and mount namespaces of its own; it
//     records every name that the process looks up.
//   TinyproxyProcess: Debian's tinyproxy as a real HTTP proxy (GET and CONNECT), optionally with
//     Basic authentication; its log tells which requests went through it.
namespace testsupport {

// A port on 127.0.0.1 that was free a moment ago.
int FreeLoopbackPort();

struct RecordedRequest {
  std::string method;
  std::string path;
  httplib::Headers headers;  // names without regard to case
  std::string body;
  int status = 0;  // what the server answered
  bool resumed = false;  // it came over a TLS connection that resumed an earlier session

  std::string Header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  bool HasHeader(const std::string& name) const { return headers.count(name) != 0; }
};

class TestHttpServer {
 public:
  // Plain HTTP.
  TestHttpServer();
  // HTTPS presenting leaf and then the certificates of chain, in that order, with TLS 1.2 up to
  // max_tls_version (TLS1_2_VERSION, TLS1_3_VERSION; 0: the highest the library speaks). Like
  // OpenSSL's servers by default, it issues session tickets and keeps session ids, so a client
  // may resume a session.
  explicit TestHttpServer(const TestCertificate& leaf, const std::vector<const TestCertificate*>& chain = {},
                          int max_tls_version = 0);
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  // Add routes here before Start().
  httplib::Server& http() { return *server_; }

  // Binds a port (the given one, or one the system picks) and serves on a thread of its own;
  // returns once the server accepts connections.
  void Start(int port = 0);

  int port() const { return port_; }
  // "http[s]://host:port" + path.
  std::string Url(const std::string& path = "/", const std::string& host = "127.0.0.1") const;

  // Every request answered so far, in order.
  std::vector<RecordedRequest> Requests() const;

 private:
  void Record(const httplib::Request& req, const httplib::Response& res);

  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
};

// Accepts every connection and keeps it open without reading or writing until destroyed.
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  int port() const { return port_; }
  int Accepted() const { return accepted_.load(); }

 private:
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::vector<int> connections_;
  std::thread thread_;
};

// The only resolver of this process, for a process that runs in network and mount namespaces of
// its own (unshare --net --mount), where only the loopback interface exists: it brings that
// interface up, mounts a resolv.conf naming 127.0.0.1 over /etc/resolv.conf, listens on
// 127.0.0.1:53 over UDP and TCP (the one port a resolver can have, which the namespace keeps to
// itself) and answers every query that no such name exists, recording the name. Every lookup of
// the process, the C library's or a resolver of a library's own that reads /etc/resolv.conf, thus
// reaches it, and none leaves the machine. Throws when the process has any network interface but
// the loopback one, or when the namespaces cannot be set up. The mount is taken back at the end.
class NameLookupWatch {
 public:
  NameLookupWatch();
  ~NameLookupWatch();
  NameLookupWatch(const NameLookupWatch&) = delete;
  NameLookupWatch& operator=(const NameLookupWatch&) = delete;

  // The names asked for so far, in order, as the queries spelled them.
  std::vector<std::string> Names() const;

 private:
  void Serve();
  // Records the name of a query and gives the answer to it.
  std::string Answer(const std::string& query);

  TempDir dir_;
  std::string mounted_;
  int udp_fd_ = -1;
  int tcp_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> names_;
};

struct ProxyOptions {
  // Basic authentication is required when user is not empty.
  std::string user;
  std::string password;
};

// tinyproxy (package tinyproxy-bin) run in the foreground with a configuration of its own in a
// temporary folder, listening on 127.0.0.1 only and serving 127.0.0.1 only.
class TinyproxyProcess {
 public:
  explicit TinyproxyProcess(const ProxyOptions& options = {});
  ~TinyproxyProcess();  // SIGTERM, then SIGKILL after 3 s
  TinyproxyProcess(const TinyproxyProcess&) = delete;
  TinyproxyProcess& operator=(const TinyproxyProcess&) = delete;

  // True when the tinyproxy program can be found.
  static bool Available();

  int port() const { return port_; }
  // The proxy's log so far: one line per event, e.g. "Request (file descriptor 5): CONNECT localhost:4430 HTTP/1.1".
  std::string Log() const;

 private:
  bool Launch(const ProxyOptions& options);
  void Stop();

  TempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace testsupport

/*
 * Starts loopback-only servers for tests and watches what the code under test does on the network.
 * TestHttpServer runs an HTTP or HTTPS server on its own thread and records every request,
 * including whether its TLS session was resumed; SessionCache is what makes that resumption
 * possible. SilentServer accepts connections and then never reads or writes. NameLookupWatch needs
 * its own network and mount namespaces: it points the resolver at itself, records each name asked
 * for and answers that none exists. TinyproxyProcess runs tinyproxy as a child process on a free
 * port and stops it when destroyed.
 */
#include "tests/support/LocalServers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

// The spawned tinyproxy inherits this process's environment, so it sees the same PATH and the same
// test variables.
extern char** environ;

namespace testsupport {
namespace {

using namespace std::chrono_literals;

// Port and address are stored in network byte order; port 0 asks the kernel to choose a port when
// the socket is bound.
sockaddr_in Loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// After binding to port 0, getsockname is the only way to learn which port the kernel chose.
int BoundPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) throw std::runtime_error("getsockname failed");
  return ntohs(addr.sin_port);
}

// Wraps an OpenSSL free function as a deleter type, so a unique_ptr frees the object without
// storing a function pointer.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};

// The sessions of one server's TLS context, kept by their ids as encoded copies. OpenSSL's own
// cache forgets a session, and marks it as not resumable, when its connection ends without a
// close_notify, as the server's connections often do; a server that a client may resume from
// keeps it.
class SessionCache {
 public:
  // Attaches a cache of its own to the context, freed with it.
  static bool Attach(SSL_CTX& ctx) {
    // If storing the pointer in the context fails, the unique_ptr still owns the cache and frees
    // it on return.
    auto cache = std::make_unique<SessionCache>();
    if (Index() < 0 || SSL_CTX_set_ex_data(&ctx, Index(), cache.get()) != 1) return false;
    (void)cache.release();  // the context's now
    // All sessions are stamped with this fixed id context; OpenSSL needs one before it will resume
    // sessions on a server that verifies peers.
    static const unsigned char kContext[] = "testsupport";
    SSL_CTX_set_session_id_context(&ctx, kContext, sizeof kContext - 1);
    // NO_INTERNAL turns off both lookup and storage in OpenSSL's own cache, so sessions are kept
    // and found only through the two callbacks below.
    SSL_CTX_set_session_cache_mode(&ctx, SSL_SESS_CACHE_SERVER | SSL_SESS_CACHE_NO_INTERNAL);
    // Returning 0 tells OpenSSL that the callback kept no reference, so the session is freed as
    // usual; the encoded copy outlives it.
    SSL_CTX_sess_set_new_cb(&ctx, [](SSL* ssl, SSL_SESSION* session) {
      Of(ssl)->Keep(session);
      return 0;  // the cache holds a copy, not the session
    });
    // Find decodes a fresh session on every call. With copy set to 0, its single reference passes
    // to OpenSSL. A null return means the id is unknown, and the handshake is then a full one.
    SSL_CTX_sess_set_get_cb(&ctx, [](SSL* ssl, const unsigned char* id, int length, int* copy) {
      *copy = 0;  // the session returned is the caller's
      return Of(ssl)->Find(std::string(reinterpret_cast<const char*>(id), static_cast<size_t>(length)));
    });
    // Ticket-based resumption is allowed as well, so a client can resume either by ticket or by
    // session id.
    SSL_CTX_clear_options(&ctx, SSL_OP_NO_TICKET);
    return true;
  }

 private:
  // The index is allocated once per process and shared by every context. Registering Free with it
  // means each context deletes its cache when the context is freed.
  static int Index() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, Free);
    return index;
  }
  static SessionCache* Of(SSL* ssl) {
    return static_cast<SessionCache*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), Index()));
  }
  static void Free(void*, void* cache, CRYPTO_EX_DATA*, int, long, void*) { delete static_cast<SessionCache*>(cache); }

  // The first i2d call only measures the encoded size; the second writes the bytes and moves out
  // forward by exactly that size. Sessions with an empty id cannot be looked up later, so they are
  // skipped.
  void Keep(SSL_SESSION* session) {
    unsigned int length = 0;
    const unsigned char* id = SSL_SESSION_get_id(session, &length);
    const int size = i2d_SSL_SESSION(session, nullptr);
    if (length == 0 || size <= 0) return;
    std::string der(static_cast<size_t>(size), '\0');
    auto* out = reinterpret_cast<unsigned char*>(der.data());
    if (i2d_SSL_SESSION(session, &out) != size) return;
    std::lock_guard lock(mutex_);
    // Keyed by the raw id bytes; a session whose id is already stored replaces the earlier copy.
    sessions_[std::string(reinterpret_cast<const char*>(id), length)] = std::move(der);
  }

  // Callbacks can run on several server threads at once, so both Keep and Find lock mutex_.
  SSL_SESSION* Find(const std::string& id) const {
    std::lock_guard lock(mutex_);
    const auto it = sessions_.find(id);
    if (it == sessions_.end()) return nullptr;
    const auto* in = reinterpret_cast<const unsigned char*>(it->second.data());
    return d2i_SSL_SESSION(nullptr, &in, static_cast<long>(it->second.size()));
  }

  mutable std::mutex mutex_;
  std::map<std::string, std::string> sessions_;
};

// Loads the leaf, its key and the chain into the server's TLS context.
bool SetUpTls(SSL_CTX& ctx, const TestCertificate& leaf, const std::vector<const TestCertificate*>& chain,
              int max_tls_version) {
  // The memory BIO is a read-only view over pem, so pem must outlive it; here it is freed before
  // the lambda returns.
  auto read_cert = [](const std::string& pem) {
    std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return std::unique_ptr<X509, Deleter<X509, X509_free>>(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  };
  auto cert = read_cert(leaf.cert_pem);
  std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>> key_bio(
      BIO_new_mem_buf(leaf.key_pem.data(), static_cast<int>(leaf.key_pem.size())));
  std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>> key(
      PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  // A certificate or key that does not parse leaves the context unchanged and fails the whole
  // setup.
  if (!cert || !key) return false;
  if (SSL_CTX_use_certificate(&ctx, cert.get()) != 1 || SSL_CTX_use_PrivateKey(&ctx, key.get()) != 1) return false;
  for (const TestCertificate* link : chain) {
    auto c = read_cert(link->cert_pem);
    // The add1 call takes its own reference to the certificate, so the unique_ptr can still free
    // its copy.
    if (!c || SSL_CTX_add1_chain_cert(&ctx, c.get()) != 1) return false;
  }
  // Connections are limited to TLS 1.2 up to max_tls_version, so a test can cap the server at 1.2
  // to force that version.
  return SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION) == 1 &&
         SSL_CTX_set_max_proto_version(&ctx, max_tls_version) == 1 && SessionCache::Attach(ctx);
}

}  // namespace

// The socket is closed before returning, so the port is only likely to be free: another program
// may bind it before the caller does.
int FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  const sockaddr_in addr = Loopback(0);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    throw std::runtime_error("bind failed");
  }
  const int port = BoundPort(fd);
  close(fd);
  return port;
}

// ---- TestHttpServer ----

TestHttpServer::TestHttpServer() : server_(std::make_unique<httplib::Server>()) {}

TestHttpServer::TestHttpServer(const TestCertificate& leaf, const std::vector<const TestCertificate*>& chain,
                               int max_tls_version)
    : server_(std::make_unique<httplib::SSLServer>(
          [&](SSL_CTX& ctx) { return SetUpTls(ctx, leaf, chain, max_tls_version); })),
      tls_(true) {
  // is_valid reports false when SetUpTls returned false, and the constructor turns that into an
  // exception instead of leaving a server that cannot accept connections.
  if (!server_->is_valid()) throw std::runtime_error("the test TLS server could not load its certificate");
}

TestHttpServer::~TestHttpServer() {
  // stop makes listen_after_bind return, so the join that follows can finish.
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

void TestHttpServer::Start(int port) {
  // The logger is installed before listening so that no request goes unrecorded. It runs on the
  // server's worker threads, which is why Record takes the mutex.
  server_->set_logger([this](const httplib::Request& req, const httplib::Response& res) { Record(req, res); });
  // Port 0 means any free port, and bind_to_any_port returns the chosen one. Otherwise a
  // successful bind keeps the given port and a failed one gives -1.
  port_ = port == 0 ? server_->bind_to_any_port("127.0.0.1") : server_->bind_to_port("127.0.0.1", port) ? port : -1;
  if (port_ <= 0) throw std::runtime_error("the test server could not bind a port");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // listen_after_bind runs on the new thread, so Start polls every 5 ms, for up to 5 s, until the
  // server reports it is running.
  while (!server_->is_running()) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the test server did not start");
    std::this_thread::sleep_for(5ms);
  }
}

std::string TestHttpServer::Url(const std::string& path, const std::string& host) const {
  return std::string(tls_ ? "https://" : "http://") + host + ":" + std::to_string(port_) + path;
}

void TestHttpServer::Record(const httplib::Request& req, const httplib::Response& res) {
  RecordedRequest r;
  r.method = req.method;
  r.path = req.path;
  for (const auto& [name, value] : req.headers) r.headers.emplace(name, value);
  r.body = req.body;
  r.status = res.status;
  // req.ssl is set only on TLS connections, so plain HTTP requests are always recorded as not
  // resumed.
  r.resumed = req.ssl != nullptr && SSL_session_reused(req.ssl) == 1;
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(r));
}

// Returns a copy, so the caller can read it while the server goes on recording.
std::vector<RecordedRequest> TestHttpServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// ---- SilentServer ----

SilentServer::SilentServer() {
  // CLOEXEC keeps these descriptors out of child processes, such as the spawned tinyproxy.
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in addr = Loopback(0);
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listen_fd_, 16) != 0 || pipe2(stop_pipe_, O_CLOEXEC) != 0) {
    throw std::runtime_error("the silent server could not listen");
  }
  port_ = BoundPort(listen_fd_);
  thread_ = std::thread([this] {
    for (;;) {
      // The read end of the stop pipe becomes readable once the destructor writes to it, which
      // wakes the blocking poll.
      pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
      // A failed poll, for example one interrupted by a signal, is simply retried.
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents != 0) return;
      if (fds[0].revents & POLLIN) {
        const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
          // Accepted connections are kept open, never read or written, until the destructor closes
          // them, so clients wait on a peer that does not answer.
          connections_.push_back(fd);
          ++accepted_;
        }
      }
    }
  });
}

SilentServer::~SilentServer() {
  // The byte is written before joining so the thread leaves its loop. The thread is joined before
  // closing so it never polls a closed descriptor.
  if (stop_pipe_[1] >= 0) (void)!write(stop_pipe_[1], "x", 1);
  if (thread_.joinable()) thread_.join();
  for (int fd : connections_) close(fd);
  for (int fd : {listen_fd_, stop_pipe_[0], stop_pipe_[1]}) {
    if (fd >= 0) close(fd);
  }
}

// ---- NameLookupWatch ----

namespace {

constexpr int kDnsPort = 53;
constexpr size_t kDnsHeader = 12;

// The network interfaces of this process's network namespace.
std::vector<std::string> NetworkInterfaces() {
  // Lines without a colon, such as the column headings, are skipped; the stream extraction trims
  // the padding around each name.
  std::ifstream dev("/proc/self/net/dev");
  std::vector<std::string> names;
  std::string line;
  while (std::getline(dev, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::istringstream name(line.substr(0, colon));
    std::string n;
    name >> n;
    names.push_back(n);
  }
  return names;
}

// A new network namespace starts with lo down; without IFF_UP, nothing could bind or connect to
// 127.0.0.1.
void BringLoopbackUp() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::snprintf(request.ifr_name, sizeof request.ifr_name, "lo");
  const bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                  (request.ifr_flags |= IFF_UP, ioctl(fd, SIOCSIFFLAGS, &request) == 0);
  if (fd >= 0) close(fd);
  if (!up) throw std::runtime_error("the loopback interface could not be brought up");
}

// The name a query asks for ("a.example"), and where its question ends; the name is empty when the
// message holds none.
std::string QueryName(const std::string& message, size_t& question_end) {
  // Labels are read from just after the 12-byte header. For example, "a.example" is 1 'a', 7
  // 'example', 0: it yields "a.example" and stops with at on the zero byte, at 22.
  std::string name;
  size_t at = kDnsHeader;
  while (at < message.size()) {
    const size_t length = static_cast<unsigned char>(message[at]);
    // A zero length ends the name. A byte above 63 (a compression pointer) or a label running past
    // the message also stops the reading.
    if (length == 0 || length > 63 || at + 1 + length > message.size()) break;
    if (!name.empty()) name += '.';
    name.append(message, at + 1, length);
    at += 1 + length;
  }
  // Continuing the example: 22 + 1 + 4 gives a question_end of 27. It is clamped to the message
  // size for short messages.
  question_end = std::min(message.size(), at + 1 + 4);  // the root label, type and class
  return name;
}

// The answer to a query: no such name, with the query's question and nothing else.
std::string NoSuchName(const std::string& query, size_t question_end) {
  std::string answer = query.substr(0, question_end);
  // Anything shorter than a header gets an empty answer.
  if (answer.size() < kDnsHeader) return {};
  answer[2] = static_cast<char>(0x80 | (answer[2] & 0x79));  // a response, with the query's opcode and RD
  answer[3] = static_cast<char>(0x83);                       // recursion available, NXDOMAIN
  // Bytes 4 and 5, the question count, stay as they were, because the question is echoed back.
  for (size_t i = 6; i < kDnsHeader; ++i) answer[i] = 0;      // no answer, authority or additional records
  return answer;
}

}  // namespace

NameLookupWatch::NameLookupWatch() {
  const std::vector<std::string> interfaces = NetworkInterfaces();
  // A private network namespace starts with only lo. Any other interface would mean lookups could
  // reach a real network.
  if (interfaces != std::vector<std::string>{"lo"}) {
    throw std::runtime_error("not in a network namespace of its own: it has " + std::to_string(interfaces.size()) +
                             " network interfaces");
  }
  BringLoopbackUp();
  const std::string conf = dir_ / "resolv.conf";
  // One attempt with a one-second timeout makes a lookup end quickly if the watch does not answer.
  WriteFile(conf, "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n");
  // A bind mount needs a mount namespace of its own; it replaces /etc/resolv.conf for this process
  // only.
  if (mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
    throw std::runtime_error("resolv.conf could not be mounted: not in a mount namespace of its own?");
  }
  // Recorded so that the destructor unmounts it.
  mounted_ = "/etc/resolv.conf";
  udp_fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  tcp_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in addr = Loopback(kDnsPort);
  if (udp_fd_ < 0 || tcp_fd_ < 0 || bind(udp_fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      bind(tcp_fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || listen(tcp_fd_, 16) != 0 ||
      pipe2(stop_pipe_, O_CLOEXEC) != 0) {
    throw std::runtime_error("the resolver could not listen on 127.0.0.1:53");
  }
  thread_ = std::thread([this] { Serve(); });
}

NameLookupWatch::~NameLookupWatch() {
  if (stop_pipe_[1] >= 0) (void)!write(stop_pipe_[1], "x", 1);
  if (thread_.joinable()) thread_.join();
  for (int fd : {udp_fd_, tcp_fd_, stop_pipe_[0], stop_pipe_[1]}) {
    if (fd >= 0) close(fd);
  }
  // MNT_DETACH unmounts even while the file is still open somewhere.
  if (!mounted_.empty()) umount2(mounted_.c_str(), MNT_DETACH);
}

std::vector<std::string> NameLookupWatch::Names() const {
  std::lock_guard lock(mutex_);
  return names_;
}

// Every query is recorded in arrival order, including repeats and empty names, before the same
// no-such-name answer is built.
std::string NameLookupWatch::Answer(const std::string& query) {
  size_t end = 0;
  const std::string name = QueryName(query, end);
  {
    std::lock_guard lock(mutex_);
    names_.push_back(name);
  }
  return NoSuchName(query, end);
}

void NameLookupWatch::Serve() {
  for (;;) {
    pollfd fds[3] = {{udp_fd_, POLLIN, 0}, {tcp_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    // A failed poll is retried. A byte on the stop pipe ends the loop before any socket is served.
    if (poll(fds, 3, -1) < 0) continue;
    if (fds[2].revents != 0) return;
    if (fds[0].revents & POLLIN) {
      char buf[4096];
      sockaddr_in from{};
      socklen_t from_len = sizeof from;
      // Each datagram holds one query; the answer goes back to the address it came from.
      const ssize_t n = recvfrom(udp_fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
      if (n > 0) {
        const std::string answer = Answer(std::string(buf, static_cast<size_t>(n)));
        (void)!sendto(udp_fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), from_len);
      }
    }
    if (fds[1].revents & POLLIN) {
      // One query on a connection, read within a second: its length in two bytes, then the message.
      const int fd = accept4(tcp_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::string message;
      char buf[4096];
      // At most ten polls of 100 ms each. Reading stops when the peer closes or when the two-byte
      // length is covered: for example, 0x00 0x1d needs 31 bytes.
      for (int waits = 0; waits < 10; ++waits) {
        pollfd in{fd, POLLIN, 0};
        if (poll(&in, 1, 100) <= 0) continue;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        message.append(buf, static_cast<size_t>(n));
        if (message.size() >= 2 &&
            message.size() >= 2 + ((static_cast<unsigned char>(message[0]) << 8) | static_cast<unsigned char>(message[1]))) {
          break;
        }
      }
      if (message.size() > 2) {
        const std::string answer = Answer(message.substr(2));
        // The answer is framed with its length as two big-endian bytes, the same way the query
        // arrived.
        const std::string framed = std::string{static_cast<char>(answer.size() >> 8), static_cast<char>(answer.size() & 0xFF)} + answer;
        (void)!write(fd, framed.data(), framed.size());
      }
      close(fd);
    }
  }
}

// ---- TinyproxyProcess ----

bool TinyproxyProcess::Available() {
  // Only checks that an executable exists in these three directories; Launch itself finds
  // tinyproxy through PATH.
  for (const char* dir : {"/usr/bin", "/usr/sbin", "/usr/local/bin"}) {
    if (access((std::string(dir) + "/tinyproxy").c_str(), X_OK) == 0) return true;
  }
  return false;
}

TinyproxyProcess::TinyproxyProcess(const ProxyOptions& options) {
  // The port is free when picked but could be taken before tinyproxy binds it: try a few.
  for (int attempt = 0; attempt < 5; ++attempt) {
    // Launch returns false when tinyproxy exits or never reports it is ready, and the loop then
    // retries with a new port. A failed spawn throws out of the constructor at once.
    if (Launch(options)) return;
  }
  throw std::runtime_error("tinyproxy did not start; its log:\n" + Log());
}

TinyproxyProcess::~TinyproxyProcess() { Stop(); }

bool TinyproxyProcess::Launch(const ProxyOptions& options) {
  port_ = FreeLoopbackPort();
  std::string config = "Port " + std::to_string(port_) +
                       "\n"
                       "Listen 127.0.0.1\n"
                       "Allow 127.0.0.1\n"
                       "Timeout 30\n"
                       "MaxClients 50\n"
                       "LogLevel Info\n";
  // Basic authentication is required only when a user is set; the password is written to the file
  // as it is given.
  if (!options.user.empty()) config += "BasicAuth " + options.user + " " + options.password + "\n";
  const std::string config_path = dir_ / "tinyproxy.conf";
  const std::string log_path = dir_ / "tinyproxy.log";
  WriteFile(config_path, config);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both stdout and stderr go to the log file, whose text the readiness check and the error
  // message read back.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // -d keeps tinyproxy in the foreground, so pid_ is the proxy itself and waitpid can see when it
  // exits.
  std::vector<std::string> argv_text = {"tinyproxy", "-d", "-c", config_path};
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = posix_spawnp(&pid_, "tinyproxy", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("tinyproxy could not be started (is tinyproxy-bin installed?)");
  }

  // Ready once tinyproxy says it accepts connections, that is when it has bound the port itself:
  // a program that took the port meanwhile would accept a probe too, while tinyproxy ends.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // A child that has already exited (for example, because the port was taken) has been reaped
    // here, so pid_ is cleared before retrying.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    if (Log().find("Accepting connections") != std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  }
  // After 30 s without the ready line, the child is stopped so that a retry does not leave it
  // running.
  Stop();
  return false;
}

void TinyproxyProcess::Stop() {
  // Does nothing when no child is running, so calling it twice (from a failed Launch and then the
  // destructor) is harmless.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  int status = 0;
  // SIGTERM gets 3 s, checked every 20 ms. After that, SIGKILL and a blocking wait reap the child
  // so it does not linger as a zombie.
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  pid_ = -1;
}

std::string TinyproxyProcess::Log() const {
  try {
    // Before tinyproxy has written anything the log may be missing; reading it then gives an empty
    // string instead of an exception.
    return ReadFile(dir_ / "tinyproxy.log");
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace testsupport

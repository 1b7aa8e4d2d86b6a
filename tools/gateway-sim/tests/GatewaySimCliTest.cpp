// The program: its first line names the ports, it answers over TLS with the certificate it made,
// and it stops on SIGTERM or when idle, printing its counters. Its certificates are made once.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "tools/gateway-sim/tests/SimTestSupport.h"

namespace simtest {
namespace {

// The program as a child process whose output the test reads line by line.
class Child {
 public:
  // Forks and runs argv[0] as the program path, with argv as its arguments. Only its standard
  // output is captured, through a pipe; its standard error stays the test's own.
  explicit Child(const std::vector<std::string>& argv) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
      // In the child, the pipe's write end becomes standard output, then both original ends are
      // closed so only fd 1 holds the pipe. If execv returns, the child leaves at once with 127
      // and runs none of the test's code.
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    // The parent keeps only the read end. Closing its copy of the write end lets read see end of
    // file once the child exits.
    close(out[1]);
    out_ = out[0];
  }
  // A child not yet reaped by Wait (pid_ still positive) is killed and reaped here, so a failing
  // test leaves no server running.
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
  }

  // The next line of output without its line break; empty when none came in time.
  std::string ReadLine(std::chrono::seconds timeout) {
    // Reads one byte at a time so nothing past the line break is taken from the pipe; the next
    // call finds the following line still there. poll waits 100 ms at most, so the deadline is
    // checked about ten times a second.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string line;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char c;
      // End of file or a read error ends the wait early. The partial line is then dropped and the
      // result is empty, as on a timeout.
      if (read(out_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line.push_back(c);
    }
    return {};
  }

  void Signal(int sig) { kill(pid_, sig); }

  // The exit code, or -1 when the program did not end in time.
  int Wait(std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      // WNOHANG polls without blocking, every 20 ms. Reaping sets pid_ to -1 so the destructor
      // neither kills nor waits again. A death by signal maps to 128 plus its number, e.g. SIGKILL
      // (9) gives 137.
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

const std::string kProgram = testsupport::BinPath("gateway-sim");

// The name=port pairs of the first output line.
std::map<std::string, int> Ports(const std::string& line) {
  // Words without '=' are skipped. atoi turns a non-numeric port into 0, which the tests treat as
  // missing. A repeated name keeps its last port.
  std::map<std::string, int> ports;
  std::istringstream words(line);
  for (std::string word; words >> word;) {
    const size_t eq = word.find('=');
    if (eq != std::string::npos) ports[word.substr(0, eq)] = std::atoi(word.c_str() + eq + 1);
  }
  return ports;
}

TEST(GatewaySimProgram, PrintsItsPortsAndStopsOnSigterm) {
  TempDir dir;
  const std::string state = dir / "state";
  // Port 0 is given to --listen, and the real ports are read from the first line; each of the five
  // endpoints must report a port above zero.
  Child child({kProgram, "--listen", "127.0.0.1:0", "--state-dir", state, "--rule", "document status=200"});
  const auto ports = Ports(child.ReadLine(std::chrono::seconds(60)));
  ASSERT_EQ(ports.size(), 5u);
  for (const char* name : {"gateway-test", "gateway-production", "document-test", "document-production", "forms"}) {
    EXPECT_GT(ports.count(name) ? ports.at(name) : 0, 0) << name;
  }
  struct stat key{};
  // The generated private key must be readable and writable by its owner only.
  ASSERT_EQ(stat((dir / "state/server.key").c_str(), &key), 0);
  EXPECT_EQ(key.st_mode & 0777, 0600u);

  // The server certificate names 127.0.0.1 and chains to the CA in the state folder.
  httplib::SSLClient client("127.0.0.1", ports.at("document-production"));
  // Verification uses the CA from the state folder; a failed handshake leaves result empty, and
  // the assertion prints the client's error.
  client.set_ca_cert_path((dir / "state/ca.pem").c_str());
  client.enable_server_certificate_verification(true);
  auto result = client.Post("/uslugi/dokumenty", {{"SOAPAction", "\"urn:\""}},
                            Envelope("PobierzUpoPytanie", "1234"), "text/xml");
  ASSERT_TRUE(result) << httplib::to_string(result.error());
  // 1234 is no number the simulator knows, so the answer is 300.
  EXPECT_EQ(ReadAnswer(result->body).Status(), 300);
  // This client connects by the name localhost with verification on, so the certificate must hold
  // for that name as well.
  httplib::SSLClient by_name("localhost", ports.at("gateway-test"));
  by_name.set_ca_cert_path((dir / "state/ca.pem").c_str());
  by_name.enable_server_certificate_verification(true);
  EXPECT_TRUE(by_name.Post("/uslugi/dokumenty", {{"SOAPAction", "\"urn:requestUPO#requestUPO\""}},
                           Envelope("requestUPO", "1234"), "text/xml"));

  // Each client made a connection of its own, with a full handshake.
  child.Signal(SIGUSR1);
  // The two requests came one after the other, so at most one was in flight at a time.
  EXPECT_EQ(child.ReadLine(std::chrono::seconds(5)), "requests=2 max_in_flight=1 resumed=0") << "printed while it runs";
  child.Signal(SIGTERM);
  // SIGTERM ends the wait loop, and the program exits with 0 after printing the counters once
  // more.
  EXPECT_EQ(child.Wait(std::chrono::seconds(20)), 0);
  // The final line is read after the process has ended; it stays in the pipe until read.
  EXPECT_EQ(child.ReadLine(std::chrono::seconds(5)), "requests=2 max_in_flight=1 resumed=0");
  EXPECT_NE(testsupport::ReadFile(dir / "state/requests.log").find("endpoint=document-production op=PobierzUpoPytanie"),
            std::string::npos);
}

TEST(GatewaySimProgram, StopsAfterItsIdleLimit) {
  TempDir dir;
  // With a one-second idle limit and the wait loop's one-second tick, the program stops by itself
  // within a few seconds, well inside the 20 s allowed.
  Child child({kProgram, "--state-dir", dir / "state", "--idle-timeout", "1"});
  EXPECT_EQ(Ports(child.ReadLine(std::chrono::seconds(60))).size(), 5u);
  EXPECT_EQ(child.Wait(std::chrono::seconds(20)), 0);
  EXPECT_EQ(child.ReadLine(std::chrono::seconds(5)), "requests=0 max_in_flight=0 resumed=0");
}

// Errors found while parsing the command line exit with 2. Errors found later, while the simulator
// reads its script or certificates, exit with 1. --colour comes last with nothing after it, so the
// missing value is reported before the option name is checked.
TEST(GatewaySimProgram, RefusesBadArguments) {
  TempDir dir;
  const struct {
    std::vector<std::string> args;
    int code;
    const char* message;
  } cases[] = {
      {{"--listen", "127.0.0.1:0"}, 2, "--state-dir is required"},
      {{"--state-dir", dir / "s", "--listen", "nowhere"}, 2, "--listen takes HOST:PORT"},
      {{"--state-dir", dir / "s", "--threads", "0"}, 2, "--threads must be a number from 1 to 1024"},
      {{"--state-dir", dir / "s", "--colour"}, 2, "--colour needs a value"},
      {{"--state-dir", dir / "s", "--rule", "document status=abc"}, 1, "script line 1: a status must be a number"},
      {{"--state-dir", dir / "s", "--trust-ca", dir / "none.pem"}, 1, "cannot read trusted certificates"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {kProgram};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // RunProcess waits for the program to end and returns its exit code and standard error.
    const auto run = testsupport::RunProcess(argv);
    EXPECT_EQ(run.exit_code, c.code) << c.message;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

TEST(GatewaySimCredentials, AreMadeOnceAndRenewedWhenMissing) {
  TempDir dir;
  // The first call makes a CA and a server certificate, and a second call leaves them unchanged.
  // Once the server certificate is removed, the next call makes a new one but keeps the CA.
  // openssl verify then confirms that the new certificate chains to that same CA.
  const auto first = gatewaysim::EnsureServerCredentials(dir.path());
  const std::string ca = testsupport::ReadFile(first.ca_certificate);
  const std::string server = testsupport::ReadFile(first.server_certificate);
  gatewaysim::EnsureServerCredentials(dir.path());
  EXPECT_EQ(testsupport::ReadFile(first.server_certificate), server);
  std::filesystem::remove(first.server_certificate);
  gatewaysim::EnsureServerCredentials(dir.path());
  EXPECT_NE(testsupport::ReadFile(first.server_certificate), server);
  EXPECT_EQ(testsupport::ReadFile(first.ca_certificate), ca);
  const auto verify = testsupport::RunProcess(
      {"openssl", "verify", "-CAfile", first.ca_certificate.string(), first.server_certificate.string()});
  EXPECT_EQ(verify.exit_code, 0) << verify.out << verify.err;
}

}  // namespace
}  // namespace simtest

// TLS sessions of the module's clients: when a connection resumes a session of an earlier request,
// and when it makes a full handshake, which runs the server-certificate check again.
#include "lib/TMainElHTTPSClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <thread>

#include "lib/tests/ClientTestSupport.h"
#include "platform/testing/ScriptedUserInterface.h"
#include "tests/support/LocalServers.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestSupport.h"

namespace vesklib {
namespace {

using namespace std::chrono_literals;
using testsupport::CertificateSpec;
using testsupport::EnvVar;
using testsupport::TempDir;
using testsupport::TestCertificate;
using testsupport::TestHttpServer;

using client_test::CaSpec;
using client_test::LocalhostSpec;
using client_test::ServeHello;
using client_test::StoredSettings;

// What one request came to.
struct Outcome {
  bool accepted = false;
  bool resumed = false;  // the server saw a resumed session
  std::string warning;   // the text of the warning box it showed; empty when none
};

// Every test gets certificate stores and a registry of its own, short time-outs and a user
// interface that records the warning boxes.
class SessionTest : public ::testing::Test {
 protected:
  // An HTTPS server with the certificate, serving /hello, on the port (0: one the system picks).
  static std::unique_ptr<TestHttpServer> Serve(const TestCertificate& cert, int port = 0) {
    auto server = std::make_unique<TestHttpServer>(cert);
    ServeHello(*server);
    server->Start(port);
    return server;
  }

  void Install(const std::string& location, const std::string& store, const std::string& name,
               const TestCertificate& cert) {
    testsupport::InstallCertificate(stores_.path().string(), location, store, name, cert);
  }

  // One GET of /hello through a new client for the stored settings text, as the gateway client
  // makes its requests.
  Outcome Request(TestHttpServer& server, const std::string& host = "localhost", const std::string& settings = "") {
    return Request(*CreateHTTPClientFromSettings(settings, true), server, host);
  }

  Outcome Request(TElHTTPSClient& client, TestHttpServer& server, const std::string& host = "localhost") {
    const size_t boxes = ui_->Boxes().size();
    const size_t requests = server.Requests().size();
    Outcome out;
    std::ostringstream body;
    try {
      out.accepted = client.Get(server.Url("/hello", host), body) == 200 && body.str() == "hello";
    } catch (const EHTTPClientError&) {
    }
    const auto seen = server.Requests();
    if (seen.size() > requests) out.resumed = seen.back().resumed;
    const auto shown = ui_->Boxes();
    if (shown.size() > boxes) out.warning = shown.back().text;
    return out;
  }

  static std::string Warning(const std::string& reasons, const std::string& host = "localhost") {
    return "Wystąpił problem \"" + reasons + "\" z certyfikatem strony " + host + ".";
  }

  const platform::ServiceRestorer<THTTPTimeouts> timeouts_{DefaultHTTPTimeoutsService(), {5000, 5000}};
  TempDir dir_;
  TempDir stores_;
  EnvVar hkcu_{"TARVZEF_REGISTRY_HKCU", dir_ / "HKCU.reg"};
  EnvVar certstores_{"TARVZEF_CERTSTORES", stores_.path().string()};
  platform::testing::ScopedScriptedUserInterface ui_;
};

// What changes between two requests to the same host and port.
enum class Change {
  kNothing,
  kServerCertificateOfAnUnknownCa,  // the server starts again on its port with other keys
  kServerCertificateForAnotherHost,
  kCaDisallowed,                    // the server stays and would resume the session
  kCaTakenOutOfRoot,
  kAnotherCertificateInRoot,
  kHostNameToAddress,               // the same server asked for by 127.0.0.1
};

TEST_F(SessionTest, AResumedSessionNeverSkipsTheCheckOfWhatChanged) {
  struct Case {
    const char* name;
    Change change;
    const char* reasons = nullptr;  // the second request is refused with these; null: accepted
    bool resumed = false;           // the accepted second request resumed the first one's session
    bool first_trusted = true;      // false: the first request is refused as well
  };
  const Case cases[] = {
      {.name = "nothing changed", .change = Change::kNothing, .resumed = true},
      {.name = "the server now presents a certificate of an unknown CA",
       .change = Change::kServerCertificateOfAnUnknownCa, .reasons = "Unknown CA"},
      {.name = "the server now presents a certificate for another host",
       .change = Change::kServerCertificateForAnotherHost, .reasons = "Identity mismatch"},
      {.name = "the server's CA was disallowed", .change = Change::kCaDisallowed, .reasons = "Blocked"},
      {.name = "the server's CA was taken out of Root", .change = Change::kCaTakenOutOfRoot, .reasons = "Unknown CA"},
      {.name = "another certificate was put into Root", .change = Change::kAnotherCertificateInRoot},
      {.name = "the same server by its address", .change = Change::kHostNameToAddress},
      {.name = "a refused server stays refused", .change = Change::kNothing, .reasons = "Unknown CA",
       .first_trusted = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir stores;
    EnvVar certstores("TARVZEF_CERTSTORES", stores.path().string());
    const auto install = [&](const std::string& location, const std::string& store, const TestCertificate& cert) {
      testsupport::InstallCertificate(stores.path().string(), location, store, "ca", cert);
    };
    const TestCertificate ca = testsupport::MakeCertificate(CaSpec(std::string("CA for ") + c.name));
    if (c.first_trusted) install("CurrentUser", "Root", ca);
    auto server = Serve(testsupport::MakeCertificate(LocalhostSpec(), &ca));
    const Outcome first = Request(*server);
    ASSERT_EQ(first.accepted, c.first_trusted);
    EXPECT_FALSE(first.resumed);

    std::string host = "localhost";
    switch (c.change) {
      case Change::kNothing:
        break;
      case Change::kServerCertificateOfAnUnknownCa:
      case Change::kServerCertificateForAnotherHost: {
        const int port = server->port();
        server.reset();
        CertificateSpec other = LocalhostSpec();
        if (c.change == Change::kServerCertificateForAnotherHost) {
          other = {.common_name = "other.example", .dns_names = {"other.example"}};
        }
        const TestCertificate unknown_ca = testsupport::MakeCertificate(CaSpec("Unknown CA"));
        const bool same_ca = c.change == Change::kServerCertificateForAnotherHost;
        server = Serve(testsupport::MakeCertificate(other, same_ca ? &ca : &unknown_ca), port);
        break;
      }
      case Change::kCaDisallowed:
        install("LocalMachine", "Disallowed", ca);
        break;
      case Change::kCaTakenOutOfRoot:
        std::filesystem::remove(stores.path() / "CurrentUser/Root/ca.pem");
        break;
      case Change::kAnotherCertificateInRoot:
        install("LocalMachine", "Root", testsupport::MakeCertificate(CaSpec("Another CA")));
        break;
      case Change::kHostNameToAddress:
        host = "127.0.0.1";
        break;
    }

    const Outcome second = Request(*server, host);
    if (c.reasons == nullptr) {
      EXPECT_TRUE(second.accepted);
      EXPECT_EQ(second.resumed, c.resumed);
      EXPECT_EQ(second.warning, "");
    } else {
      EXPECT_FALSE(second.accepted);
      EXPECT_EQ(second.warning, Warning(c.reasons, host)) << "the check ran again and said why";
    }
  }
}

TEST_F(SessionTest, SessionsLastNoLongerThanTheCertificatesTheyWereCheckedWith) {
  const TestCertificate ca = testsupport::MakeCertificate(CaSpec("CA"));
  Install("CurrentUser", "Root", "ca", ca);
  CertificateSpec short_lived = LocalhostSpec();
  short_lived.not_after_days = 0;
  short_lived.not_after_seconds = 3;
  auto server = Serve(testsupport::MakeCertificate(short_lived, &ca));
  const std::time_t expiry = std::time(nullptr) + 3;
  ASSERT_TRUE(Request(*server).accepted);
  ASSERT_TRUE(Request(*server).resumed) << "a session to end";
  while (std::time(nullptr) <= expiry) std::this_thread::sleep_for(100ms);
  const Outcome late = Request(*server);
  EXPECT_FALSE(late.accepted);
  EXPECT_EQ(late.warning, Warning("Expiried"));
}

TEST_F(SessionTest, OnlyTheModulesCheckKeepsAndResumesSessions) {
  const TestCertificate ca = testsupport::MakeCertificate(CaSpec("CA"));
  Install("CurrentUser", "Root", "ca", ca);
  auto server = Serve(testsupport::MakeCertificate(LocalhostSpec(), &ca));
  // A transport client with a check of its own that accepts anything.
  TElHTTPSClient lax;
  lax.OnCertificateValidate = [](const std::vector<std::string>&, const std::string&) { return true; };
  ASSERT_TRUE(Request(lax, *server).accepted);
  EXPECT_FALSE(Request(*server).resumed) << "a session of another check is not taken";
  EXPECT_FALSE(Request(lax, *server).resumed) << "another check takes no session of the module's";
  EXPECT_TRUE(Request(*server).resumed);
}

// Requests at the same time each take sessions of their own (a TLS 1.3 session is resumed once):
// those that find none left by an earlier request make full handshakes, so at first only some of
// them resume.
TEST_F(SessionTest, ConnectionsOfManyThreadsShareTheSessions) {
  const TestCertificate ca = testsupport::MakeCertificate(CaSpec("CA"));
  Install("CurrentUser", "Root", "ca", ca);
  auto server = Serve(testsupport::MakeCertificate(LocalhostSpec(), &ca));
  ASSERT_TRUE(Request(*server).accepted);
  Outcome other;
  std::thread([&] { other = Request(*server); }).join();
  EXPECT_TRUE(other.resumed) << "another thread resumes the session";

  std::atomic<int> accepted{0};
  std::vector<std::thread> threads;
  constexpr int kThreads = 12, kRequests = 4;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRequests; ++i) {
        auto client = CreateHTTPClientFromSettings("", true);
        std::ostringstream body;
        try {
          if (client->Get(server->Url("/hello", "localhost"), body) == 200) ++accepted;
        } catch (const EHTTPClientError&) {
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(accepted.load(), kThreads * kRequests);
  const auto requests = server->Requests();
  ASSERT_EQ(requests.size(), 2u + kThreads * kRequests);
  EXPECT_GT(std::count_if(requests.begin() + 2, requests.end(), [](const auto& r) { return r.resumed; }), 0);
  EXPECT_TRUE(ui_->Boxes().empty());
}

TEST_F(SessionTest, SessionsAreKeptPerConnectionAndForgottenWhenItChanges) {
  if (!testsupport::TinyproxyProcess::Available()) GTEST_SKIP() << "tinyproxy is not installed (scripts/setup-deps)";
  testsupport::TinyproxyProcess proxy;
  testsupport::TinyproxyProcess other_proxy;
  const TestCertificate ca = testsupport::MakeCertificate(CaSpec("CA"));
  Install("CurrentUser", "Root", "ca", ca);
  auto server = Serve(testsupport::MakeCertificate(LocalhostSpec(), &ca));
  const auto through = [](const testsupport::TinyproxyProcess& p) {
    return StoredSettings({"Proxy=127.0.0.1:" + std::to_string(p.port()), "UseUserProxy=1"});
  };
  const struct {
    const char* name;
    std::string settings;
    bool resumed;
  } steps[] = {
      {"direct", "", false},
      {"direct again", "", true},
      {"through a proxy", through(proxy), false},
      {"through it again", through(proxy), true},
      {"through another proxy", through(other_proxy), false},
      {"direct after the proxies", "", false},
      {"direct again after them", "", true},
  };
  for (const auto& step : steps) {
    const Outcome o = Request(*server, "localhost", step.settings);
    EXPECT_TRUE(o.accepted) << step.name;
    EXPECT_EQ(o.resumed, step.resumed) << step.name;
  }
  EXPECT_NE(proxy.Log().find("CONNECT localhost:"), std::string::npos) << proxy.Log();
  EXPECT_NE(other_proxy.Log().find("CONNECT localhost:"), std::string::npos) << other_proxy.Log();
}

}  // namespace
}  // namespace vesklib

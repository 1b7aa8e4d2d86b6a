/*
 * Tests the module's HTTP client from the outside. It covers the factories that turn stored
 * settings and the registry's system proxy into proxy fields, plain GET and POST, redirection,
 * time-outs, the stop flag and the size limit. It also covers the server-certificate check against
 * per-test certificate stores, the warning box and its move to the window thread, and requests
 * through a real tinyproxy. Each test runs with its own temporary registry hive and store folder,
 * named by environment variables, short default time-outs that are restored afterwards, and a
 * scripted user interface that records boxes instead of showing them.
 */
#include "lib/TMainElHTTPSClient.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <sstream>
#include <thread>

#include "platform/Dispatcher.h"
#include "platform/MessageBox.h"
#include "platform/testing/QueueDispatcher.h"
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

// Every test gets empty certificate stores and an empty registry of its own, and short time-outs
// so that a fault shows as a failure rather than a hang.
class ClientTest : public ::testing::Test {
 protected:
  // Clears any login form factory a proxy test set, so it cannot reach the next test.
  ~ClientTest() override { SetLoginPasswordFormFactory(nullptr); }

  // Writes a whole registry export into the test's hive, with the given values under the current
  // user's Internet Settings key.
  void WriteSystemProxy(const std::string& values) {
    testsupport::WriteFile(hive_, "Windows Registry Editor Version 5.00\r\n\r\n"
                                  "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings]\r\n" +
                                      values);
  }

  void TrustInRoot(const TestCertificate& ca, const std::string& location = "CurrentUser") {
    // The counter gives each installed CA its own file name, so a later CA does not overwrite an
    // earlier one.
    testsupport::InstallCertificate(stores_.path().string(), location, "Root", "ca" + std::to_string(++installed_), ca);
  }

  // An HTTPS server for localhost whose test CA is trusted through a Root store, serving /hello;
  // add routes, then Start() it.
  std::unique_ptr<TestHttpServer> TrustedTlsServer() {
    // Named with the count before TrustInRoot raises it, so successive servers in one test get
    // distinct CA names.
    const TestCertificate ca = testsupport::MakeCertificate(CaSpec("Test CA " + std::to_string(installed_)));
    TrustInRoot(ca);
    auto server = std::make_unique<TestHttpServer>(testsupport::MakeCertificate(LocalhostSpec(), &ca));
    ServeHello(*server);
    return server;
  }

  // Every client the factories build here gets 5000 ms connect and read time-outs; the restorer
  // puts back the previous defaults when the fixture ends.
  const platform::ServiceRestorer<THTTPTimeouts> timeouts_{DefaultHTTPTimeoutsService(), {5000, 5000}};
  TempDir dir_;
  TempDir stores_;
  std::string hive_ = dir_ / "HKCU.reg";
  // Members are built in declaration order, so dir_, hive_ and stores_ exist before the EnvVars
  // that point at them.
  EnvVar hkcu_{"TARVZEF_REGISTRY_HKCU", hive_};
  EnvVar certstores_{"TARVZEF_CERTSTORES", stores_.path().string()};
  int installed_ = 0;
  // Declared last, so it is destroyed first, before the environment variables are restored.
  platform::testing::ScopedScriptedUserInterface ui_;
};

// ---- factories ----

struct ProxyWant {
  // The proxy fields a case expects; use false means no proxy, with an empty host, port 0 and no
  // credentials.
  bool use = false;
  std::string host;
  int port = 0;
  std::string user, password;
};

TEST_F(ClientTest, FactoryMatrix) {
  // An enabled system proxy with separate servers for http and https.
  const std::string sys_on = "\"ProxyEnable\"=dword:00000001\r\n\"ProxyServer\"=\"http=syshttp:3128;https=syshttps:3129\"\r\n";
  // A system proxy that is present but switched off by ProxyEnable 0.
  const std::string sys_off = "\"ProxyEnable\"=dword:00000000\r\n\"ProxyServer\"=\"sys:3128\"\r\n";
  struct Case {
    const char* name;
    std::vector<std::string> lines;  // the settings text; {"<none>"} for no settings object
    std::string system_proxy;
    bool ssl;
    ProxyWant want;
  };
  // Port rules as the cases show them: a port that is not a whole number, is empty, or is out of
  // range such as 99999 gives 0, while a leading blank and a sign are accepted, so " +8080" gives
  // 8080.
  const Case cases[] = {
      {"no settings", {"<none>"}, sys_on, true, {}},
      {"ignore proxy", {"Proxy=user:1", "UseUserProxy=1", "IgnoreProxy=1", "UserName=u"}, sys_on, true, {}},
      {"user proxy", {"Proxy=user:8080", "UseUserProxy=1", "UserName=jan", "Password=tajne"}, sys_on, true,
       {true, "user", 8080, "jan", "tajne"}},
      {"separate user proxies, SSL", {"Proxy=http=h:80;https=s:443", "UseUserProxy=1", "UserName=u", "Password=p"}, "",
       true, {true, "s", 443, "u", "p"}},
      {"separate user proxies, no SSL", {"Proxy=http=h:80;https=s:443", "UseUserProxy=1", "UserName=u", "Password=p"},
       "", false, {true, "h", 80, "u", "p"}},
      {"system proxy, SSL", {"UserName=not-for-the-system-proxy", "Password=x"}, sys_on, true, {true, "syshttps", 3129}},
      {"system proxy, no SSL", {}, sys_on, false, {true, "syshttp", 3128}},
      {"system proxy off", {}, sys_off, true, {}},
      {"port not a number", {"Proxy=user:80a", "UseUserProxy=1", "UserName=u"}, "", true, {true, "user", 0, "u"}},
      {"empty port", {"Proxy=user", "UseUserProxy=1", "UserName=u"}, "", true, {true, "user", 0, "u"}},
      {"port out of range", {"Proxy=user:99999", "UseUserProxy=1", "UserName=u"}, "", true, {true, "user", 0, "u"}},
      {"port read as a number", {"Proxy=user: +8080", "UseUserProxy=1", "UserName=u"}, "", true, {true, "user", 8080, "u"}},
  };
  for (const Case& c : cases) {
    // Each case starts with no hive file, so a system proxy written for an earlier case cannot
    // apply.
    std::filesystem::remove(hive_);
    if (!c.system_proxy.empty()) WriteSystemProxy(c.system_proxy);
    std::unique_ptr<TMainElHTTPSClient> client;
    if (c.lines.size() == 1 && c.lines[0] == "<none>") {
      client = CreateHTTPClient(nullptr, c.ssl);
    } else {
      client = CreateHTTPClientFromSettings(StoredSettings(c.lines), c.ssl);
    }
    EXPECT_EQ(client->SSLEnabled(), c.ssl) << c.name;
    EXPECT_EQ(client->UseHTTPProxy(), c.want.use) << c.name;
    EXPECT_EQ(client->HTTPProxyHost(), c.want.host) << c.name;
    EXPECT_EQ(client->HTTPProxyPort(), c.want.port) << c.name;
    // The system proxy cases expect empty credentials even when the settings hold a user name:
    // credentials go only with the user proxy.
    EXPECT_EQ(client->HTTPProxyUsername(), c.want.user) << c.name;
    EXPECT_EQ(client->HTTPProxyPassword(), c.want.password) << c.name;
    // Basic proxy authentication is set exactly when a proxy is used.
    EXPECT_EQ(client->HTTPProxyAuthentication() == TSBHTTPAuthenticationType::wtaBasic, c.want.use) << c.name;
    // A proxy-authorization handler is installed only for a proxy with no user name, the case in
    // which credentials must be asked for.
    EXPECT_EQ(static_cast<bool>(client->OnProxyAuthorization), c.want.use && c.want.user.empty()) << c.name;
    // 5000 is the fixture's default, so every factory path takes its connect time-out from the
    // default service.
    EXPECT_EQ(client->ConnectTimeout(), 5000) << c.name;
  }
}

// ---- plain requests ----

TEST_F(ClientTest, GetReturnsTheStatusAndFiresOnGetEnd) {
  TestHttpServer server;
  ServeHello(server);
  server.http().Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello"); });
  server.Start();
  auto client = CreateHTTPClient(nullptr, false);
  std::vector<int> ends;  // ResponseCode as OnGetEnd sees it
  client->OnGetEnd = [&](TMainElHTTPSClient* sender) { ends.push_back(sender->ResponseCode()); };

  std::ostringstream body;
  EXPECT_EQ(client->Get(server.Url("/hello"), body), 200);
  EXPECT_EQ(body.str(), "hello");
  // The string overload gives "" for /missing, while ResponseCode still reports 404.
  EXPECT_EQ(client->Get(server.Url("/missing")), "");
  EXPECT_EQ(client->ResponseCode(), 404);
  EXPECT_EQ(client->Get(server.Url("/hello")), "hello");
  std::ostringstream ignored;
  EXPECT_EQ(client->Get(server.Url("/moved"), ignored), 302) << "redirections are not followed unless asked for";
  // OnGetEnd fires once per Get, after ResponseCode is set, for every status including 404 and
  // 302.
  EXPECT_EQ(ends, (std::vector<int>{200, 404, 200, 302}));
  // No connection stays open after the calls return.
  EXPECT_FALSE(client->Connected());
}

TEST_F(ClientTest, FailedGetFiresOnGetEndAndLeavesResponseCodeZero) {
  TestHttpServer server;
  ServeHello(server);
  server.Start();
  auto client = CreateHTTPClient(nullptr, false);
  std::ostringstream body;
  // The first request sets ResponseCode to 200, so the zero checks below show that a failure
  // resets it.
  ASSERT_EQ(client->Get(server.Url("/hello"), body), 200);
  int ends = 0;
  client->OnGetEnd = [&](TMainElHTTPSClient*) { ++ends; };
  // A free loopback port with nothing listening, so the connection is refused.
  const std::string refused = "http://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort()) + "/";
  // A refused connection, an unsupported scheme and a URL that cannot be parsed each throw
  // EHTTPClientError.
  for (const std::string& url : {refused, std::string("ftp://127.0.0.1/"), std::string("not a url")}) {
    EXPECT_THROW(client->Get(url, body), EHTTPClientError) << url;
    EXPECT_EQ(client->ResponseCode(), 0) << url;
  }
  // OnGetEnd was attached after the first GET, so the three counts are the three failures.
  EXPECT_EQ(ends, 3);
}

TEST_F(ClientTest, PostSendsTheBodyAndHeadersExactly) {
  auto tls = TrustedTlsServer();
  TestHttpServer& server = *tls;
  server.http().Post("/uslugi/dokumenty", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("answer:" + std::to_string(req.body.size()), "text/xml");
  });
  server.Start();
  // A small body ending in CRLF, one of 300002 bytes, and an empty one; each must arrive byte for
  // byte.
  const std::string bodies[] = {"<a/>\r\n", std::string(300000, 'x') + "\r\n", ""};
  for (const std::string& content : bodies) {
    // A new client for each body, built from empty settings over TLS.
    auto client = CreateHTTPClientFromSettings("", true);
    client->RequestParameters().CustomHeaders = {"SOAPAction: \"urn:sendDocument\""};
    client->RequestParameters().ContentType = "text/xml";
    client->RequestParameters().AcceptCharset = "utf-8";
    std::ostringstream answer;
    EXPECT_EQ(client->Post(server.Url("/uslugi/dokumenty", "localhost"), content, answer), 200);
    EXPECT_EQ(answer.str(), "answer:" + std::to_string(content.size()));
  }
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  for (size_t i = 0; i < requests.size(); ++i) {
    const auto& r = requests[i];
    EXPECT_EQ(r.method, "POST");
    // The server recorded the bodies unchanged and in the order sent.
    EXPECT_EQ(r.body, bodies[i]);
    EXPECT_EQ(r.Header("SOAPAction"), "\"urn:sendDocument\"");
    EXPECT_EQ(r.Header("Content-Type"), "text/xml");
    EXPECT_EQ(r.Header("Accept-Charset"), "utf-8");
    EXPECT_FALSE(r.HasHeader("Expect")) << "no 100-continue round trip";
    // These settings name no proxy, so no proxy credentials go out.
    EXPECT_FALSE(r.HasHeader("Proxy-Authorization"));
  }
}

TEST_F(ClientTest, RedirectionOnFollowsHttpsOnly) {
  TestHttpServer plain;
  ServeHello(plain);
  plain.Start();
  auto tls = TrustedTlsServer();
  TestHttpServer& server = *tls;
  server.http().Get("/to-https", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello"); });
  const std::string plain_url = plain.Url("/hello");
  server.http().Get("/to-http", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(plain_url); });
  server.Start();
  auto client = CreateHTTPClient(nullptr, true);
  // Even with redirection on, a redirect from https to plain http must be refused.
  client->SetRedirectionOn(true);
  EXPECT_EQ(client->Get(server.Url("/to-https", "localhost")), "hello");
  std::ostringstream body;
  EXPECT_THROW(client->Get(server.Url("/to-http", "localhost"), body), EHTTPClientError);
  // The plain server was never contacted, so the downgrade was refused before it was followed.
  EXPECT_TRUE(plain.Requests().empty());
}

// ---- time-outs ----

TEST_F(ClientTest, ServerThatNeverAnswersTimesOut) {
  testsupport::SilentServer silent;
  struct Case {
    const char* name;
    std::string url;
  };
  const Case cases[] = {
      {"no answer to the request", "http://127.0.0.1:" + std::to_string(silent.port()) + "/"},
      {"no TLS handshake", "https://127.0.0.1:" + std::to_string(silent.port()) + "/"},
  };
  // Shorter limits for this test only; the restorer brings back the fixture's 5000 ms when it
  // leaves scope.
  const platform::ServiceRestorer<THTTPTimeouts> shorter(DefaultHTTPTimeoutsService(), {1000, 1000});
  for (const Case& c : cases) {
    auto client = CreateHTTPClientFromSettings("", true);
    EXPECT_EQ(client->ConnectTimeout(), 1000);
    EXPECT_EQ(client->ReadTimeout(), 1000);
    int ends = 0;
    client->OnGetEnd = [&](TMainElHTTPSClient*) { ++ends; };
    std::ostringstream body;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(client->Get(c.url, body), EHTTPClientError) << c.name;
    const auto took = std::chrono::steady_clock::now() - start;
    // At least close to the 1000 ms limit, with 100 ms of slack for timer granularity.
    EXPECT_GE(took, 900ms) << c.name;
    // Generous for a loaded machine; without its time-outs the request would never end.
    EXPECT_LT(took, 15s) << c.name;
    // A time-out still fires OnGetEnd once and leaves ResponseCode at 0.
    EXPECT_EQ(ends, 1) << c.name;
    EXPECT_EQ(client->ResponseCode(), 0) << c.name;
  }
  // Both cases reached the listener, so their time-outs came at the request and handshake stages,
  // not at a refused connect.
  EXPECT_GE(silent.Accepted(), 2);
}

// A peer that never finishes: the answer announces a large body and then sends one byte every
// half second; each request must end by its own limit or by its stop flag.
TEST_F(ClientTest, TricklingOrSilentPeersEndByTheTotalLimitOrTheStopFlag) {
  std::atomic<bool> server_done{false};
  auto server = TrustedTlsServer();
  server->http().Get("/trickle", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(1000000, "text/plain", [&](size_t, size_t, httplib::DataSink& sink) {
      // Waits up to 500 ms in 50 ms steps and checks server_done, so the provider ends soon after
      // the test finishes.
      for (int i = 0; i < 10 && !server_done; ++i) std::this_thread::sleep_for(50ms);
      // Returns false once server_done is set, which ends the stream; otherwise it writes one byte
      // of the million announced.
      return !server_done && sink.write("x", 1);
    });
  });
  server->http().Get("/big", [](const httplib::Request&, httplib::Response& res) {
    // 3 MiB, three times the 1 MiB limit set below.
    res.set_content(std::string(3 * 1024 * 1024, 'b'), "text/plain");
  });
  server->Start();
  testsupport::SilentServer silent;
  const std::string trickle = server->Url("/trickle", "localhost");
  const std::string no_handshake = "https://127.0.0.1:" + std::to_string(silent.port()) + "/";

  struct Case {
    const char* name;
    std::string url;
    int total_ms;
    std::chrono::milliseconds stop_after;  // 0: the flag is never set
    bool stop_all;
    std::chrono::milliseconds at_least, below;
    bool stopped;
  };
  // The upper bounds are generous for a loaded machine: without the limit or the stop a trickle
  // never ends, and a silent peer ends only at the 30 s time-outs.
  const Case cases[] = {
      {"trickling answer, total limit", trickle, 2000, 0ms, false, 1800ms, 15s, false},
      {"trickling answer, stop flag", trickle, 0, 700ms, false, 600ms, 15s, true},
      {"silent TLS peer, stop flag", no_handshake, 0, 700ms, false, 600ms, 15s, true},
      {"trickling answer, every request stopped", trickle, 0, 700ms, true, 600ms, 15s, true},
  };
  // Only the per-client total limit or a stop can end the cases below well before these 30 s
  // limits.
  const platform::ServiceRestorer<THTTPTimeouts> unlimited(DefaultHTTPTimeoutsService(), {30000, 30000, 0});
  for (const Case& c : cases) {
    auto client = CreateHTTPClientFromSettings("", true);
    client->SetTotalTimeout(c.total_ms);
    std::atomic<bool> stop{false};
    // Each client gets its own flag; the stop_all case goes through StopAllHTTPRequests instead,
    // ending a request whose own flag is never set.
    client->SetStopFlag(&stop);
    std::thread stopper;
    if (c.stop_after > 0ms) {
      stopper = std::thread([&] {
        std::this_thread::sleep_for(c.stop_after);
        if (c.stop_all) StopAllHTTPRequests(true); else stop = true;
      });
    }
    std::ostringstream body;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(client->Get(c.url, body), EHTTPClientError) << c.name;
    const auto took = std::chrono::steady_clock::now() - start;
    // Joined before the checks, so the thread never outlives the case it captured by reference.
    if (stopper.joinable()) stopper.join();
    // Clears the global stop so that the next case and the requests after the loop can run.
    StopAllHTTPRequests(false);
    EXPECT_GE(took, c.at_least) << c.name;
    EXPECT_LT(took, c.below) << c.name;
    // StopRequested tells a stopped request from one ended by its total limit.
    EXPECT_EQ(client->StopRequested(), c.stopped) << c.name;
  }

  auto client = CreateHTTPClientFromSettings("", true);
  client->SetMaxResponseBytes(1024 * 1024);
  std::ostringstream body;
  try {
    client->Get(server->Url("/big", "localhost"), body);
    ADD_FAILURE() << "an answer over the limit was taken";
  } catch (const EHTTPClientError& e) {
    // The message names the limit in bytes: 1024 * 1024 = 1048576.
    EXPECT_STREQ(e.what(), "The answer is larger than 1048576 bytes");
  }
  // Whatever was written before the limit tripped stays within it.
  EXPECT_LE(body.str().size(), 1024u * 1024u);
  // 0 lifts the limit on the same client, so the full 3 MiB arrives.
  client->SetMaxResponseBytes(0);
  std::ostringstream whole;
  EXPECT_EQ(client->Get(server->Url("/big", "localhost"), whole), 200);
  EXPECT_EQ(whole.str().size(), 3u * 1024u * 1024u);
  // Lets any trickle handler still running on the server return and close its connection.
  server_done = true;
}

// ---- certificate check ----

struct CertCase {
  const char* name;
  // The server's certificate is made from this CertificateSpec and signed by the test CA (or self-signed).
  CertificateSpec leaf;
  bool self_signed = false;
  bool trust_ca = true;  // the CA is in a Root store
  std::string root_location = "CurrentUser";
  bool via_intermediate = false;  // the CA signs an intermediate that signs the leaf
  // Counts only with via_intermediate: whether the server sends the intermediate after its leaf.
  bool serve_intermediate = true;
  // Puts the intermediate into the CurrentUser CA store, where the check finds it when the server
  // does not send it.
  bool intermediate_in_ca_store = false;
  // Also puts the CA into LocalMachine Disallowed; the cases show this refuses it as Blocked even
  // though it is in Root.
  bool ca_disallowed = false;
  std::string host = "localhost";
  const char* reasons = nullptr;  // null: accepted
};

TEST_F(ClientTest, ServerCertificateCheck) {
  const CertificateSpec good = LocalhostSpec();
  CertificateSpec wrong_host = good;
  wrong_host.dns_names = {"wrong.example"};
  wrong_host.ip_addresses = {};
  wrong_host.common_name = "wrong.example";
  CertificateSpec expired = good;
  // Valid from 30 days ago until one day ago.
  expired.not_before_days = -30;
  expired.not_after_days = -1;
  CertificateSpec expired_wrong_host = wrong_host;
  expired_wrong_host.not_before_days = -30;
  expired_wrong_host.not_after_days = -1;
  CertificateSpec not_yet_valid = good;
  // Valid only from two days ahead.
  not_yet_valid.not_before_days = 2;
  not_yet_valid.not_after_days = 30;
  CertificateSpec client_only = good;
  // A certificate for client use only, which the check reports as No key usage.
  client_only.use = testsupport::CertificateUse::Client;

  CertificateSpec name_only = good;
  // Only the DNS name remains, so connecting by address fails the identity check.
  name_only.ip_addresses = {};

  // When several reasons apply they appear joined by ", " in the fixed order that
  // ValidityReasonsText uses, as in the expired and wrong host case.
  const CertCase cases[] = {
      {.name = "trusted", .leaf = good},
      {.name = "trusted by address", .leaf = good, .host = "127.0.0.1"},
      {.name = "trusted from the local machine's Root", .leaf = good, .root_location = "LocalMachine"},
      {.name = "wrong host", .leaf = wrong_host, .reasons = "Identity mismatch"},
      {.name = "address not in the certificate", .leaf = name_only, .host = "127.0.0.1", .reasons = "Identity mismatch"},
      {.name = "expired", .leaf = expired, .reasons = "Expiried"},
      {.name = "expired and wrong host", .leaf = expired_wrong_host, .reasons = "Expiried, Identity mismatch"},
      {.name = "not yet valid", .leaf = not_yet_valid, .reasons = "Not yet valid"},
      {.name = "unknown CA", .leaf = good, .trust_ca = false, .reasons = "Unknown CA"},
      {.name = "self-signed", .leaf = good, .self_signed = true, .reasons = "Unknown CA"},
      {.name = "not for servers", .leaf = client_only, .reasons = "No key usage"},
      {.name = "intermediate served", .leaf = good, .via_intermediate = true},
      {.name = "intermediate from the CA store", .leaf = good, .via_intermediate = true, .serve_intermediate = false,
       .intermediate_in_ca_store = true},
      {.name = "intermediate missing", .leaf = good, .via_intermediate = true, .serve_intermediate = false,
       .reasons = "Unknown CA"},
      {.name = "disallowed CA", .leaf = good, .ca_disallowed = true, .reasons = "Blocked"},
  };
  for (const CertCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh stores folder for each case overrides the fixture's for its scope, so no CA from an
    // earlier case stays trusted.
    TempDir stores;
    EnvVar certstores("TARVZEF_CERTSTORES", stores.path().string());
    const TestCertificate ca = testsupport::MakeCertificate(CaSpec(std::string("CA for ") + c.name));
    const TestCertificate intermediate = testsupport::MakeCertificate(CaSpec("Intermediate"), &ca);
    // Self-signed passes no issuer; in the intermediate cases the leaf is signed by the
    // intermediate, which the CA signed.
    const TestCertificate* issuer = c.self_signed ? nullptr : c.via_intermediate ? &intermediate : &ca;
    const TestCertificate leaf = testsupport::MakeCertificate(c.leaf, issuer);
    if (c.trust_ca) testsupport::InstallCertificate(stores.path().string(), c.root_location, "Root", "ca", ca);
    if (c.intermediate_in_ca_store) testsupport::InstallCertificate(stores.path().string(), "CurrentUser", "CA", "i", intermediate);
    if (c.ca_disallowed) testsupport::InstallCertificate(stores.path().string(), "LocalMachine", "Disallowed", "ca", ca);
    std::vector<const TestCertificate*> chain;
    if (c.via_intermediate && c.serve_intermediate) chain.push_back(&intermediate);
    TestHttpServer server(leaf, chain);
    ServeHello(server);
    server.Start();
    // Counted from here, because the scripted interface keeps every box of the whole test.
    const size_t boxes_before = ui_->Boxes().size();

    auto client = CreateHTTPClientFromSettings("", true);
    int ends = 0;
    client->OnGetEnd = [&](TMainElHTTPSClient*) { ++ends; };
    std::ostringstream body;
    if (c.reasons == nullptr) {
      EXPECT_EQ(client->Get(server.Url("/hello", c.host), body), 200);
      EXPECT_EQ(body.str(), "hello");
      EXPECT_EQ(ui_->Boxes().size(), boxes_before);
    } else {
      EXPECT_THROW(client->Get(server.Url("/hello", c.host), body), EHTTPClientError);
      // A refused certificate ends the request before any HTTP exchange, so ResponseCode stays 0
      // and the server records no request.
      EXPECT_EQ(client->ResponseCode(), 0);
      EXPECT_TRUE(server.Requests().empty());
      const auto boxes = ui_->Boxes();
      ASSERT_EQ(boxes.size(), boxes_before + 1);
      // The box quotes the reason list and names the host as written in the URL, address or name.
      EXPECT_EQ(boxes.back().text, std::string("Wystąpił problem \"") + c.reasons + "\" z certyfikatem strony " + c.host + ".");
      EXPECT_EQ(boxes.back().caption, "Uwaga!");
      EXPECT_EQ(boxes.back().flags, platform::mb::kOk | platform::mb::kIconError);
    }
    // OnGetEnd fires exactly once, whether the certificate was accepted or refused.
    EXPECT_EQ(ends, 1);
  }
}

TEST_F(ClientTest, UnknownCaIsRefusedUntilItIsPutIntoRoot) {
  const TestCertificate ca = testsupport::MakeCertificate(CaSpec("Late CA"));
  TestHttpServer server(testsupport::MakeCertificate(LocalhostSpec(), &ca));
  ServeHello(server);
  server.Start();
  auto client = CreateHTTPClientFromSettings("", true);
  std::ostringstream body;
  EXPECT_THROW(client->Get(server.Url("/hello", "localhost"), body), EHTTPClientError);
  std::ostringstream post_answer;
  // A POST to a route that only serves GET: the certificate check fails before the method matters.
  EXPECT_THROW(client->Post(server.Url("/hello", "localhost"), "x", post_answer), EHTTPClientError);
  ASSERT_EQ(ui_->Boxes().size(), 2u) << "a refused certificate warns for a POST too";
  EXPECT_EQ(ui_->Boxes()[0].text, "Wystąpił problem \"Unknown CA\" z certyfikatem strony localhost.");
  // Installed after the client was built, yet the same client now accepts, so the stores are read
  // at request time.
  TrustInRoot(ca);
  EXPECT_EQ(client->Get(server.Url("/hello", "localhost")), "hello");
  // Once the certificate is accepted, no further box appears.
  EXPECT_EQ(ui_->Boxes().size(), 2u);
}

// Sets a file's modification time to the given number of seconds ago.
void AgeFile(const std::string& path, int seconds) {
  // utimensat takes the access time and then the modification time; both get the same moment,
  // seconds ago.
  timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= seconds;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

TEST_F(ClientTest, AStoreFileIsReadAgainWhenItChanges) {
  const TestCertificate right = testsupport::MakeCertificate(CaSpec("Right CA"));
  const TestCertificate wrong = testsupport::MakeCertificate(CaSpec("Wrong CA"));
  TestHttpServer server(testsupport::MakeCertificate(LocalhostSpec(), &right));
  ServeHello(server);
  server.Start();
  auto client = CreateHTTPClientFromSettings("", true);
  // One file name for every step, so each install replaces the previous content.
  const std::string file = stores_.path().string() + "/CurrentUser/Root/kept.pem";
  const auto install = [&](const TestCertificate& ca, int age) {
    testsupport::InstallCertificate(stores_.path().string(), "CurrentUser", "Root", "kept", ca);
    if (age > 0) AgeFile(file, age);
  };
  const auto accepted = [&] {
    try {
      return client->Get(server.Url("/hello", "localhost")) == "hello";
    } catch (const EHTTPClientError&) {
      return false;
    }
  };
  // Each step rewrites the same file: settled files (hours old) may be kept parsed, a file just
  // written is read again, and a settled file with another time is read again too.
  const struct {
    const TestCertificate* ca;
    int age;
    bool accepted;
  } steps[] = {{&wrong, 3600, false}, {&wrong, 3600, false}, {&right, 0, true},   {&right, 7200, true},
               {&right, 7200, true},  {&wrong, 1800, false}, {&right, 600, true}, {&wrong, 0, false}};
  // Worked: step 3 rewrites the file just now with the right CA and is accepted; step 6 writes the
  // wrong CA dated 1800 s back, a different time from step 5's 7200 s, so it is read again and
  // refused.
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    install(*steps[i].ca, steps[i].age);
    EXPECT_EQ(accepted(), steps[i].accepted);
  }
  std::filesystem::remove(file);
  EXPECT_FALSE(accepted()) << "a removed file no longer counts";
}

TEST(ValidityReasons, TextsInTheirOrder) {
  TSBCertificateValidityReasons all;
  // Reasons are included in reverse, yet the text follows the enum order, so the output does not
  // depend on the order of inclusion.
  for (int i = kValidityReasonCount - 1; i >= 0; --i) all.Include(static_cast<TSBCertificateValidityReason>(i));
  EXPECT_EQ(ValidityReasonsText(all),
            "Bad Data, Revoked, Not yet valid, Expiried, Invalid signature, Unknown CA, CA unauthorized, "
            "CRL not verified, OCSP not verified, Identity mismatch, No key usage, Blocked");
  // No reasons give an empty text.
  EXPECT_EQ(ValidityReasonsText({}), "");
}

// ---- the warning box and the window thread ----

// Records on which thread each box appears, and keeps the window thread's messages running while
// a box is up, as a modal box does.
class ModalUserInterface : public platform::testing::ScriptedUserInterface {
 public:
  explicit ModalUserInterface(platform::Dispatcher* dispatcher) : dispatcher_(dispatcher) {}

  // Runs the window thread's queue for hold_ before answering, as a modal loop would; a box opened
  // during that time would raise depth_ above 1.
  int MessageBox(const std::string& text, const std::string& caption, uint32_t flags) override {
    const int depth = ++depth_;
    // max_depth_ only grows, so the test can read it afterwards to show that boxes never nested.
    max_depth_ = std::max(max_depth_.load(), depth);
    threads_.push_back(std::this_thread::get_id());
    const auto until = std::chrono::steady_clock::now() + hold_;
    while (std::chrono::steady_clock::now() < until) {
      dispatcher_->processMessages();
      std::this_thread::sleep_for(5ms);
    }
    --depth_;
    // The base class records the box and gives the scripted answer.
    return ScriptedUserInterface::MessageBox(text, caption, flags);
  }

  // With the default 0 the loop body is skipped and the box answers at once.
  std::chrono::milliseconds hold_{0};
  std::atomic<int> depth_{0};
  std::atomic<int> max_depth_{0};
  std::vector<std::thread::id> threads_;  // touched on the window thread only

 private:
  platform::Dispatcher* dispatcher_;
};

class WarningBoxTest : public ClientTest {
 protected:
  WarningBoxTest() {
    // Installs the modal interface and this fixture's queue as the window dispatcher; the
    // destructor puts both back in reverse order.
    previous_ui_ = platform::SetUserInterface(modal_ui_);
    previous_dispatcher_ = platform::SetWindowDispatcher(&dispatcher_);
    server_.http().Get("/hello", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
    server_.Start();
  }
  ~WarningBoxTest() override {
    platform::SetWindowDispatcher(previous_dispatcher_);
    platform::SetUserInterface(previous_ui_);
  }

  // A request on a thread of its own that the certificate check refuses.
  std::thread RefusedRequest(std::atomic<int>& refused, std::atomic<int>& done) {
    return std::thread([this, &refused, &done] {
      // Wraps the client's own certificate handler to count refusals, keeping its verdict
      // unchanged.
      auto client = CreateHTTPClientFromSettings("", true);
      auto check = client->OnCertificateValidate;
      client->OnCertificateValidate = [&refused, check](const std::vector<std::string>& chain, const std::string& host) {
        const bool ok = check(chain, host);
        if (!ok) ++refused;
        return ok;
      };
      std::ostringstream body;
      try {
        client->Get(server_.Url("/hello", "localhost"), body);
      } catch (const EHTTPClientError&) {
      }
      ++done;
      dispatcher_.post([] {});  // wakes runUntil
    });
  }

  platform::testing::QueueDispatcher dispatcher_;  // the test's thread is the window thread
  // Declared after dispatcher_, which it points at, so the queue is built first.
  std::shared_ptr<ModalUserInterface> modal_ui_ = std::make_shared<ModalUserInterface>(&dispatcher_);
  std::shared_ptr<platform::IUserInterface> previous_ui_;
  platform::Dispatcher* previous_dispatcher_ = nullptr;
  // Its CA is in no store, so every request to it is refused.
  TestHttpServer server_{testsupport::MakeCertificate(LocalhostSpec(), nullptr)};
};

TEST_F(WarningBoxTest, WorkerThreadShowsTheBoxOnTheWindowThread) {
  std::atomic<int> refused{0}, done{0};
  std::thread worker = RefusedRequest(refused, done);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (dispatcher_.pending() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  // The worker has posted its box, but nothing has run the queue yet, so no box has appeared.
  EXPECT_TRUE(modal_ui_->Boxes().empty());
  EXPECT_EQ(done.load(), 0) << "the request waits until the box was closed";
  // Running the queue on this thread shows the box here and lets the request finish.
  EXPECT_TRUE(dispatcher_.runUntil([&] { return done.load() == 1; }));
  worker.join();
  ASSERT_EQ(modal_ui_->Boxes().size(), 1u);
  EXPECT_EQ(modal_ui_->Boxes()[0].text, "Wystąpił problem \"Unknown CA\" z certyfikatem strony localhost.");
  // The box ran on the test's thread, the window thread, not on the worker.
  EXPECT_EQ(modal_ui_->threads_.at(0), std::this_thread::get_id());
}

TEST_F(WarningBoxTest, BoxesOfSeveralThreadsComeOneAtATime) {
  std::atomic<int> refused{0}, done{0};
  modal_ui_->hold_ = 300ms;  // long enough for the other thread's box to queue up behind it
  std::thread a = RefusedRequest(refused, done);
  std::thread b = RefusedRequest(refused, done);
  // 20 s leaves room for both 300 ms boxes and both handshakes on a loaded machine.
  EXPECT_TRUE(dispatcher_.runUntil([&] { return done.load() == 2; }, 20s));
  a.join();
  b.join();
  EXPECT_EQ(refused.load(), 2);
  EXPECT_EQ(modal_ui_->Boxes().size(), 2u);
  // The depth never passed 1: the second box waited for the first to close instead of opening
  // inside its message loop.
  EXPECT_EQ(modal_ui_->max_depth_.load(), 1);
}

TEST_F(WarningBoxTest, RequestOnTheWindowThreadShowsTheBoxDirectly) {
  auto client = CreateHTTPClientFromSettings("", true);
  std::ostringstream body;
  EXPECT_THROW(client->Get(server_.Url("/hello", "localhost"), body), EHTTPClientError);
  ASSERT_EQ(modal_ui_->Boxes().size(), 1u);
  // On the window thread the box appears during the Get itself, with no run of the queue.
  EXPECT_EQ(modal_ui_->threads_.at(0), std::this_thread::get_id());
}

// ---- proxies ----

class ProxyTest : public ClientTest {
 protected:
  void SetUp() override {
    // Skips rather than fails when tinyproxy is not installed.
    if (!testsupport::TinyproxyProcess::Available()) GTEST_SKIP() << "tinyproxy is not installed (scripts/setup-deps)";
    // A plain http backend that every proxy case can reach.
    ServeHello(backend_);
    backend_.Start();
  }

  std::string UserProxy(const testsupport::TinyproxyProcess& proxy) {
    // A user proxy line pointing at this tinyproxy's loopback port.
    return "Proxy=127.0.0.1:" + std::to_string(proxy.port());
  }

  TestHttpServer backend_;
};

TEST_F(ProxyTest, RequestsGoThroughTinyproxy) {
  testsupport::TinyproxyProcess proxy({.user = "jan", .password = "tajne"});
  auto tls = TrustedTlsServer();
  TestHttpServer& tls_backend = *tls;
  tls_backend.Start();
  // The proxy must be used even when the environment exempts the target.
  EnvVar no_proxy("no_proxy", "127.0.0.1,localhost");
  EnvVar no_proxy_upper("NO_PROXY", "127.0.0.1,localhost");

  struct Case {
    const char* name;
    std::vector<std::string> extra;
    bool ssl;
    std::string url;
    int status;
    const char* proxy_log;
  };
  // The CONNECT log line shows that https was tunnelled; a GET with an absolute URL shows that
  // plain http went through as a proxy request.
  const Case cases[] = {
      {"http with credentials", {"UserName=jan", "Password=tajne"}, false, backend_.Url("/hello"), 200, "GET http://"},
      {"https with credentials", {"UserName=jan", "Password=tajne"}, true, tls_backend.Url("/hello", "localhost"), 200,
       "CONNECT localhost:"},
      // tinyproxy answers wrong credentials with 401, not 407, so they are not forgotten.
      {"http with a wrong password", {"UserName=jan", "Password=zle"}, false, backend_.Url("/hello"), 401, nullptr},
      {"http without credentials", {}, false, backend_.Url("/hello"), 407, nullptr},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines = {UserProxy(proxy), "UseUserProxy=1"};
    lines.insert(lines.end(), c.extra.begin(), c.extra.end());
    auto client = CreateHTTPClientFromSettings(StoredSettings(lines), c.ssl);
    int statuses = 0;
    // Wrapped only when the factory installed a handler; the count shows it ran once, in the case
    // without credentials that got a 407.
    if (client->OnProxyStatus) {
      auto forget = client->OnProxyStatus;
      client->OnProxyStatus = [&, forget](TMainElHTTPSClient* s, TIdStatus st, const std::string& text) {
        ++statuses;
        forget(s, st, text);
      };
    }
    std::ostringstream body;
    EXPECT_EQ(client->Get(c.url, body), c.status) << c.name;
    if (c.status == 200) {
      EXPECT_EQ(body.str(), "hello") << c.name;
      EXPECT_NE(proxy.Log().find(c.proxy_log), std::string::npos) << c.name << "\n" << proxy.Log();
    }
    EXPECT_EQ(statuses, c.extra.empty() ? 1 : 0) << c.name;
  }
  const auto requests = backend_.Requests();
  // Only the http case with credentials reached this backend: https went to the TLS backend, and
  // the 401 and 407 cases stopped at the proxy.
  ASSERT_EQ(requests.size(), 1u);
  // The Via header that tinyproxy adds shows that the request passed through it.
  EXPECT_NE(requests[0].Header("Via").find("tinyproxy"), std::string::npos);
}

TEST_F(ProxyTest, HttpsThroughAProxyThatRefusesTheCredentials) {
  testsupport::TinyproxyProcess proxy({.user = "jan", .password = "tajne"});
  auto tls = TrustedTlsServer();
  TestHttpServer& tls_backend = *tls;
  tls_backend.Start();
  auto client = CreateHTTPClientFromSettings(StoredSettings({UserProxy(proxy), "UseUserProxy=1"}), true);
  int statuses = 0;
  client->OnProxyStatus = [&](TMainElHTTPSClient*, TIdStatus, const std::string& text) {
    ++statuses;
    // On a refused CONNECT the status text is the proxy's 407 line.
    EXPECT_EQ(text.rfind("HTTP/1.0 407", 0), 0u) << text;
  };
  std::ostringstream body;
  EXPECT_THROW(client->Get(tls_backend.Url("/hello", "localhost"), body), EHTTPClientError);
  EXPECT_EQ(statuses, 1);
  // The tunnel was never opened, so the TLS backend saw no request.
  EXPECT_TRUE(tls_backend.Requests().empty());
}

// A login dialog that answers from a script and records what it was shown.
class ScriptedLoginForm : public IVeskLIBLoginPasswordForm {
 public:
  struct Answer {
    bool confirm;
    std::string login, password;
  };
  void SetPrompt(const std::string& prompt) override { prompts.push_back(prompt); }
  bool Execute(std::string& login, std::string& password) override {
    // Records the login and password the dialog opened with, joined by '/'.
    prefilled.push_back(login + "/" + password);
    // With no scripted answer left, the dialog counts as cancelled.
    if (answers.empty()) return false;
    const Answer a = answers.front();
    answers.pop_front();
    login = a.login;
    password = a.password;
    return a.confirm;
  }
  std::deque<Answer> answers;
  std::vector<std::string> prompts;
  std::vector<std::string> prefilled;
};

TEST_F(ProxyTest, SharedCredentialsAreRememberedPerProxyAndForgotten) {
  testsupport::TinyproxyProcess proxy({.user = "jan", .password = "tajne"});
  auto form = std::make_shared<ScriptedLoginForm>();
  // The factory returns the same form every time, so the test sees every prompt.
  SetLoginPasswordFormFactory([form] { return form; });
  const std::string settings = StoredSettings({UserProxy(proxy), "UseUserProxy=1"});
  const std::string port = std::to_string(proxy.port());
  auto client_for = [](const std::string& stored) { return CreateHTTPClientFromSettings(stored, false); };
  std::ostringstream body;

  // Because it was built before anything was remembered, it keeps empty credentials after another
  // client remembers some.
  auto early = client_for(settings);  // built before anything was remembered
  form->answers.push_back({true, "jan", "tajne"});
  auto first = client_for(settings);
  // The settings hold no credentials, so the first client starts with none and asks during Get.
  EXPECT_EQ(first->HTTPProxyUsername(), "");
  EXPECT_EQ(first->Get(backend_.Url("/hello"), body), 200);
  ASSERT_EQ(form->prompts.size(), 1u);
  EXPECT_EQ(form->prompts[0], "Wpisz dane dostępu do serwera proxy: 127.0.0.1:" + port);
  // The dialog opened with both fields empty.
  EXPECT_EQ(form->prefilled[0], "/");
  ASSERT_NE(SharedHTTPAuth(), nullptr);
  // Remembered credentials are keyed by proxy host and port.
  EXPECT_EQ(SharedHTTPAuth()->Serwer(), "127.0.0.1");
  EXPECT_EQ(SharedHTTPAuth()->Port(), port);

  auto second = client_for(settings);  // the same proxy: the remembered credentials, no prompt
  EXPECT_EQ(second->HTTPProxyUsername(), "jan");
  EXPECT_EQ(second->HTTPProxyPassword(), "tajne");
  EXPECT_EQ(second->Get(backend_.Url("/hello"), body), 200);
  EXPECT_EQ(form->prompts.size(), 1u);

  // Without a dialog the early client asks nobody and goes without credentials; the proxy's 407
  // makes the module forget what it remembered.
  SetLoginPasswordFormFactory(nullptr);
  // Without a factory no prompt appears, the request goes without credentials, and the proxy's 407
  // comes back as the status.
  EXPECT_EQ(early->Get(backend_.Url("/hello"), body), 407);
  // After that 407, a new client gets nothing remembered.
  EXPECT_EQ(client_for(settings)->HTTPProxyUsername(), "");

  // Remembered again, then forgotten by a client for another port, and for another host.
  SetLoginPasswordFormFactory([form] { return form; });
  // The same host on another port, then the same port under another host name.
  const std::vector<std::string> elsewhere = {"Proxy=127.0.0.1:1", "Proxy=localhost:" + port};
  for (const std::string& other : elsewhere) {
    form->answers.push_back({true, "jan", "tajne"});
    EXPECT_EQ(client_for(settings)->Get(backend_.Url("/hello"), body), 200) << other;
    EXPECT_EQ(client_for(settings)->HTTPProxyUsername(), "jan") << other;
    // Building a client for a different proxy clears what was remembered for this one.
    EXPECT_EQ(client_for(StoredSettings({other, "UseUserProxy=1"}))->HTTPProxyUsername(), "") << other;
    EXPECT_EQ(client_for(settings)->HTTPProxyUsername(), "") << other;
  }

  // A cancelled prompt forgets, and the request goes without credentials.
  form->answers.push_back({true, "jan", "tajne"});
  EXPECT_EQ(client_for(settings)->Get(backend_.Url("/hello"), body), 200);
  auto cancelled = client_for(settings);
  // The dialog then opens prefilled with the remembered credentials; answering cancel sends the
  // request without them and forgets them.
  cancelled->SetHTTPProxyUsername("");  // as if nothing had been remembered: the prompt runs
  form->answers.push_back({false, "", ""});
  EXPECT_EQ(cancelled->Get(backend_.Url("/hello"), body), 407);
  EXPECT_EQ(form->prefilled.back(), "jan/tajne");
  EXPECT_EQ(client_for(settings)->HTTPProxyUsername(), "");
}

TEST_F(ProxyTest, EnvironmentProxiesHaveNoEffect) {
  const std::string dead = "http://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort());
  // Every proxy variable points at a dead port, so the request succeeding shows none of them was
  // used.
  EnvVar a("http_proxy", dead), b("HTTP_PROXY", dead), c("https_proxy", dead), d("HTTPS_PROXY", dead),
      e("all_proxy", dead), f("ALL_PROXY", dead);
  // IgnoreProxy=1 means no proxy at all, including none taken from the environment.
  auto client = CreateHTTPClientFromSettings(StoredSettings({"IgnoreProxy=1"}), false);
  EXPECT_EQ(client->Get(backend_.Url("/hello")), "hello");
}

TEST_F(ProxyTest, ProxyWithoutAHostFailsInsteadOfGoingDirect) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string system_proxy;
  };
  const Case cases[] = {
      {"user proxy without a host", {"Proxy=", "UseUserProxy=1", "UserName=u", "Password=p"}, ""},
      {"system proxy without a server", {}, "\"ProxyEnable\"=dword:00000001\r\n"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(hive_);
    if (!c.system_proxy.empty()) WriteSystemProxy(c.system_proxy);
    auto client = CreateHTTPClientFromSettings(StoredSettings(c.lines), false);
    // A proxy is on but has no host; the request must fail rather than go direct, which the empty
    // backend log confirms.
    ASSERT_TRUE(client->UseHTTPProxy()) << c.name;
    std::ostringstream body;
    EXPECT_THROW(client->Get(backend_.Url("/hello"), body), EHTTPClientError) << c.name;
  }
  EXPECT_TRUE(backend_.Requests().empty());
}

TEST_F(ProxyTest, ErrorTextsNeverHoldTheProxyPassword) {
  const std::string password = "S3kretne-Haslo";
  const std::string dead = std::to_string(testsupport::FreeLoopbackPort());
  // An unreachable proxy and a host containing '@'; each must fail with a message that does not
  // contain the password.
  const std::vector<std::string> proxies = {"Proxy=127.0.0.1:" + dead, "Proxy=bad@host:1"};
  for (const std::string& proxy_line : proxies) {
    auto client = CreateHTTPClientFromSettings(
        StoredSettings({proxy_line, "UseUserProxy=1", "UserName=jan", "Password=" + password}), false);
    std::ostringstream body;
    try {
      client->Get(backend_.Url("/hello"), body);
      ADD_FAILURE() << proxy_line << " should fail";
    } catch (const EHTTPClientError& e) {
      EXPECT_EQ(std::string(e.what()).find(password), std::string::npos) << e.what();
    }
  }
  EXPECT_TRUE(backend_.Requests().empty());
}

}  // namespace
}  // namespace vesklib

// Every connection of the module's HTTPS clients makes a full TLS handshake, so the
// server-certificate check runs on each one: no session of an earlier request is kept, offered or
// resumed, and whatever changed between two requests of one process is judged as a process that
// makes its first request judges it.
#include "lib/TMainElHTTPSClient.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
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

// What one request came to.
struct Outcome {
  bool accepted = false;
  bool resumed = false;  // the server saw a resumed session
  std::string warning;   // the text of the warning box it showed; empty when none
};

// An HTTPS server with the certificate (and the chain after it), serving /hello, on the port (0:
// one the system picks).
std::unique_ptr<TestHttpServer> Serve(const TestCertificate& cert, int port = 0, int max_tls_version = 0,
                                      const std::vector<const TestCertificate*>& chain = {}) {
  auto server = std::make_unique<TestHttpServer>(cert, chain, max_tls_version);
  ServeHello(*server);
  server->Start(port);
  return server;
}

// Whether the server resumed the session of the last request it answered.
bool LastResumed(const TestHttpServer& server) {
  const auto seen = server.Requests();
  return !seen.empty() && seen.back().resumed;
}

// A client that resumes what it can, to show that the server offers sessions: two GETs through
// handles that share their TLS sessions, with tickets or, with no_tickets, session ids alone.
// Whether the server resumed the second one.
bool ResumingClientResumes(TestHttpServer& server, bool no_tickets) {
  struct ShareDeleter {
    void operator()(CURLSH* s) const { curl_share_cleanup(s); }
  };
  const std::unique_ptr<CURLSH, ShareDeleter> share(curl_share_init());
  curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  const auto no_ticket_option = [](CURL*, void* ssl_ctx, void*) {
    SSL_CTX_set_options(static_cast<SSL_CTX*>(ssl_ctx), SSL_OP_NO_TICKET);
    return CURLE_OK;
  };
  const auto discard = [](char*, size_t size, size_t count, void*) { return size * count; };
  for (int i = 0; i < 2; ++i) {
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, server.Url("/hello", "localhost").c_str());
    curl_easy_setopt(h, CURLOPT_SHARE, share.get());
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);  // the server's sessions are what counts here
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +discard);
    if (no_tickets) curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, +no_ticket_option);
    const CURLcode rc = curl_easy_perform(h);
    curl_easy_cleanup(h);
    if (rc != CURLE_OK) return false;
  }
  return LastResumed(server);
}

// Every test gets certificate stores and a registry of its own, short time-outs and a user
// interface that records the warning boxes.
class FullHandshakeTest : public ::testing::Test {
 protected:
  // One GET of /hello through the client (a new one for empty settings when none), as the gateway
  // client makes its requests.
  Outcome Request(TestHttpServer& server, TElHTTPSClient* client = nullptr) {
    const size_t boxes = ui_->Boxes().size();
    const size_t requests = server.Requests().size();
    std::unique_ptr<TElHTTPSClient> own;
    if (client == nullptr) client = (own = CreateHTTPClientFromSettings("", true)).get();
    Outcome out;
    std::ostringstream body;
    try {
      out.accepted = client->Get(server.Url("/hello", "localhost"), body) == 200 && body.str() == "hello";
    } catch (const EHTTPClientError&) {
    }
    const auto seen = server.Requests();
    if (seen.size() > requests) out.resumed = seen.back().resumed;
    const auto shown = ui_->Boxes();
    if (shown.size() > boxes) out.warning = shown.back().text;
    return out;
  }

  // The same GET made by a new process (dorvane-fresh-request) with this process's environment.
  static Outcome RequestFromAFreshProcess(TestHttpServer& server) {
    const testsupport::ProcessResult r = testsupport::RunProcess({DORVANE_FRESH_REQUEST, server.Url("/hello", "localhost")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    Outcome out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("accepted=", 0) == 0) out.accepted = line == "accepted=1";
      if (line.rfind("warning=", 0) == 0) out.warning = line.substr(8);
    }
    return out;
  }

  static std::string Warning(const std::string& reasons) {
    return "Wystąpił problem \"" + reasons + "\" z certyfikatem strony localhost.";
  }

  const platform::ServiceRestorer<THTTPTimeouts> timeouts_{DefaultHTTPTimeoutsService(), {5000, 5000}};
  TempDir dir_;
  EnvVar hkcu_{"TARVZEF_REGISTRY_HKCU", dir_ / "HKCU.reg"};
  platform::testing::ScopedScriptedUserInterface ui_;
};

TEST_F(FullHandshakeTest, NoConnectionResumesASession) {
  TempDir stores;
  EnvVar certstores("TARVZEF_CERTSTORES", stores.path().string());
  const TestCertificate ca = testsupport::MakeCertificate(CaSpec("CA"));
  testsupport::InstallCertificate(stores.path().string(), "CurrentUser", "Root", "ca", ca);
  const TestCertificate leaf = testsupport::MakeCertificate(LocalhostSpec(), &ca);
  for (const int version : {TLS1_3_VERSION, TLS1_2_VERSION}) {
    SCOPED_TRACE(version == TLS1_3_VERSION ? "TLS 1.3" : "TLS 1.2");
    auto server = Serve(leaf, 0, version);
    ASSERT_TRUE(ResumingClientResumes(*server, false)) << "the server resumes sessions by ticket";
    if (version == TLS1_2_VERSION) {
      ASSERT_TRUE(ResumingClientResumes(*server, true)) << "the server resumes sessions by id";
    }
    // New clients, as the gateway client makes them, and one client used twice.
    for (int i = 0; i < 3; ++i) {
      const Outcome o = Request(*server);
      EXPECT_TRUE(o.accepted);
      EXPECT_FALSE(o.resumed) << "request " << i;
    }
    const std::unique_ptr<TElHTTPSClient> client = CreateHTTPClientFromSettings("", true);
    for (int i = 0; i < 2; ++i) {
      const Outcome o = Request(*server, client.get());
      EXPECT_TRUE(o.accepted);
      EXPECT_FALSE(o.resumed) << "request " << i << " of one client";
    }
  }
  EXPECT_TRUE(ui_->Boxes().empty());
}

// What changes between two requests to the same host and port.
enum class Change {
  kNothing,
  kServerCertificateOfAnUnknownCa,  // the server starts again on its port with other keys
  kServerCertificateForAnotherHost,
  kCaDisallowed,                    // the server stays as it was
  kCaTakenOutOfRoot,
  kCaTakenOutOfTheSystemFolder,     // the system's hashed folder of CA certificates
  kRootCaExpired,
  kStoreIntermediateExpired,        // an intermediate of a CA store that the server does not send
};

TEST_F(FullHandshakeTest, ASecondRequestIsJudgedAsAFreshProcessJudgesIt) {
  struct Case {
    const char* name;
    Change change;
    const char* reasons = nullptr;  // the second request is refused with these; null: accepted
  };
  const Case cases[] = {
      {"nothing changed", Change::kNothing},
      {"the server now presents a certificate of an unknown CA", Change::kServerCertificateOfAnUnknownCa, "Unknown CA"},
      {"the server now presents a certificate for another host", Change::kServerCertificateForAnotherHost,
       "Identity mismatch"},
      {"the issuing CA was put into Disallowed", Change::kCaDisallowed, "Blocked"},
      {"the issuing CA was taken out of Root", Change::kCaTakenOutOfRoot, "Unknown CA"},
      {"the issuing CA was taken out of the system's CA folder", Change::kCaTakenOutOfTheSystemFolder, "Unknown CA"},
      {"the Root CA expired", Change::kRootCaExpired, "Expiried"},
      {"the CA store's intermediate expired", Change::kStoreIntermediateExpired, "Expiried"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir stores, system_folder;
    EnvVar certstores("TARVZEF_CERTSTORES", stores.path().string());
    EnvVar system_certificates("SSL_CERT_DIR", system_folder.path().string());
    const auto install = [&](const std::string& location, const std::string& store, const TestCertificate& cert) {
      testsupport::InstallCertificate(stores.path().string(), location, store, "ca", cert);
    };
    // A certificate that expires a few seconds from now, for the rows that wait for it.
    CertificateSpec short_lived = CaSpec(std::string("Short-lived CA for ") + c.name);
    short_lived.not_after_days = 0;
    short_lived.not_after_seconds = 3;
    const std::time_t expiry = std::time(nullptr) + 3;
    const TestCertificate ca = testsupport::MakeCertificate(
        c.change == Change::kRootCaExpired ? short_lived : CaSpec(std::string("CA for ") + c.name));
    // The system's folder names each certificate by the hash of its subject.
    char hashed[16];
    std::snprintf(hashed, sizeof hashed, "%08lx.0", X509_subject_name_hash(ca.cert.get()));
    const std::filesystem::path in_folder = system_folder.path() / hashed;
    if (c.change == Change::kCaTakenOutOfTheSystemFolder) {
      testsupport::WriteFile(in_folder.string(), ca.cert_pem);
    } else {
      install("CurrentUser", "Root", ca);
    }
    TestCertificate issuer = ca;
    if (c.change == Change::kStoreIntermediateExpired) {
      issuer = testsupport::MakeCertificate(short_lived, &ca);
      install("CurrentUser", "CA", issuer);
    }
    auto server = Serve(testsupport::MakeCertificate(LocalhostSpec(), &issuer));
    ASSERT_TRUE(Request(*server).accepted);

    switch (c.change) {
      case Change::kNothing:
        break;
      case Change::kServerCertificateOfAnUnknownCa:
      case Change::kServerCertificateForAnotherHost: {
        const int port = server->port();
        server.reset();
        const bool other_host = c.change == Change::kServerCertificateForAnotherHost;
        const CertificateSpec spec =
            other_host ? CertificateSpec{.common_name = "other.example", .dns_names = {"other.example"}} : LocalhostSpec();
        const TestCertificate unknown_ca = testsupport::MakeCertificate(CaSpec("Unknown CA"));
        server = Serve(testsupport::MakeCertificate(spec, other_host ? &ca : &unknown_ca), port);
        break;
      }
      case Change::kCaDisallowed:
        install("LocalMachine", "Disallowed", ca);
        break;
      case Change::kCaTakenOutOfRoot:
        std::filesystem::remove(stores.path() / "CurrentUser/Root/ca.pem");
        break;
      case Change::kCaTakenOutOfTheSystemFolder:
        std::filesystem::remove(in_folder);
        break;
      case Change::kRootCaExpired:
      case Change::kStoreIntermediateExpired:
        while (std::time(nullptr) <= expiry) std::this_thread::sleep_for(100ms);
        break;
    }

    const Outcome second = Request(*server);
    const Outcome fresh = RequestFromAFreshProcess(*server);
    EXPECT_FALSE(second.resumed);
    EXPECT_EQ(second.accepted, fresh.accepted);
    EXPECT_EQ(second.warning, fresh.warning);
    EXPECT_EQ(second.accepted, c.reasons == nullptr);
    EXPECT_EQ(second.warning, c.reasons == nullptr ? "" : Warning(c.reasons));
  }
}

}  // namespace
}  // namespace vesklib

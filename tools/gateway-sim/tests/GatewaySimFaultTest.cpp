// Injected faults: each kind as the client sees it, the filters that choose the requests, the
// counter of concurrent requests, and a stop that cuts a long delay short.
#include <fstream>
#include <future>
#include <thread>

#include "tools/gateway-sim/tests/SimTestSupport.h"

namespace simtest {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Uses the SimulatorTest fixture's StartSimulator, sim() and state_ folder.
class GatewaySimFaults : public SimulatorTest {};

// Each case adds one rule while the simulator runs and makes one call that the fault must hit. The
// reply is then checked as the client sees it.
TEST_F(GatewaySimFaults, EachFaultReachesTheClient) {
  const struct {
    const char* rule;
    Endpoint endpoint;
    std::function<void(const Reply&)> check;
  } cases[] = {
      {"fault drop", Endpoint::GatewayTest, [](const Reply& r) { EXPECT_FALSE(r.answered); }},
      {"fault empty", Endpoint::DocumentTest,
       [](const Reply& r) {
         EXPECT_EQ(r.http_status, 200);
         EXPECT_EQ(r.body, "");
       }},
      {"fault http500", Endpoint::GatewayTest,
       [](const Reply& r) {
         EXPECT_EQ(r.http_status, 500);
         // The gateway answers with a SOAP 1.1 fault (faultcode), and the document service with a
         // SOAP 1.2 fault (Value), both under HTTP 500.
         EXPECT_EQ(ReadAnswer(r.body).Get("faultcode"), "SOAP-ENV:Server");
       }},
      {"fault http500", Endpoint::DocumentProduction,
       [](const Reply& r) {
         EXPECT_EQ(r.http_status, 500);
         EXPECT_EQ(ReadAnswer(r.body).Get("Value"), "soap:Receiver");
       }},
      {"fault html", Endpoint::GatewayTest,
       [](const Reply& r) {
         // html without a value gives status 502 with an HTML error page; html=200 gives an HTML
         // page with status 200.
         EXPECT_EQ(r.http_status, 502);
         EXPECT_EQ(r.content_type, "text/html; charset=utf-8");
         EXPECT_NE(r.body.find("<title>502 Bad Gateway</title>"), std::string::npos);
       }},
      {"fault html=200", Endpoint::DocumentTest,
       [](const Reply& r) {
         EXPECT_EQ(r.http_status, 200);
         EXPECT_NE(r.body.find("<html>"), std::string::npos);
       }},
      {"fault malformed", Endpoint::GatewayTest,
       [](const Reply& r) { EXPECT_NE(r.body.find("<ns:status>abc</ns:status>"), std::string::npos); }},
      {"fault malformed=zero", Endpoint::DocumentTest,
       [](const Reply& r) { EXPECT_NE(r.body.find("<status>0</status>"), std::string::npos); }},
      {"fault malformed=empty", Endpoint::GatewayTest,
       [](const Reply& r) { EXPECT_NE(r.body.find("<ns:status></ns:status>"), std::string::npos); }},
      {"fault malformed=missing", Endpoint::GatewayTest,
       [](const Reply& r) {
         EXPECT_EQ(r.body.find("status>"), std::string::npos);
         EXPECT_NE(r.body.find("<ns:statusOpis>"), std::string::npos);
       }},
      {"fault malformed=twice", Endpoint::DocumentTest,
       [](const Reply& r) { EXPECT_NE(r.body.find("<status>301</status><status>200</status>"), std::string::npos); }},
      {"fault malformed=closing-first", Endpoint::GatewayTest,
       [](const Reply& r) { EXPECT_LT(r.body.find("</ns:status>"), r.body.find("<ns:status>")); }},
      {"fault oversize=100000", Endpoint::GatewayTest,
       [](const Reply& r) {
         // oversize=100000 replaces the answer with exactly 100000 bytes of 'x'.
         EXPECT_EQ(r.http_status, 200);
         EXPECT_EQ(r.body, std::string(100000, 'x'));
       }},
      {"fault malformed=control-bytes", Endpoint::DocumentTest,
       [](const Reply& r) {
         // The length, 34, is passed explicitly because the bytes hold a NUL, which would end a
         // plain C string literal early.
         EXPECT_NE(r.body.find(std::string("Przetwarzanie\0\1\2 dokumentu \xC3(zako\xC5", 34)), std::string::npos);
       }},
  };
  StartSimulator();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    sim().AddRules(c.rule);
    // The operation follows the endpoint's service: requestUPO for a gateway endpoint,
    // PobierzUpoPytanie for a document endpoint.
    const bool gateway = gatewaysim::ServiceOf(c.endpoint) == gatewaysim::Service::Gateway;
    const std::string op = gateway ? "requestUPO" : "PobierzUpoPytanie";
    c.check(Call(sim(), c.endpoint, op, "5c30082903fea02a000000b01897de89"));
    // substr(6) drops the leading "fault ". The log keeps only the kind before any '=': "fault
    // html=200" gives "html=200", which is compared as "html".
    const std::string kind = std::string(c.rule).substr(6);
    // The request is logged before the client sees its answer, or the end of its connection.
    const auto log = sim().RequestLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().fault, kind.substr(0, kind.find('=')));
    // A fault is spent after one request; the next one is answered.
    EXPECT_EQ(ReadAnswer(Call(sim(), c.endpoint, op, "5c30082903fea02a000000b01897de89").body).Status(), 300);
  }

  // A delay holds the answer back for 300 ms but leaves it unchanged: status 300 for an unknown
  // number.
  sim().AddRules("fault delay=300");
  const auto begin = steady_clock::now();
  const Reply delayed = Call(sim(), Endpoint::GatewayTest, "requestUPO", "x");
  EXPECT_GE(steady_clock::now() - begin, milliseconds(300));
  EXPECT_EQ(ReadAnswer(delayed.body).Status(), 300);
}

TEST_F(GatewaySimFaults, FaultsChooseTheirRequests) {
  // The rule counts only sendUnsignDocument sends to gateway-test. after=1 lets the first such
  // send through, times=2 drops the next two, and the one after is answered.
  StartSimulator("fault drop endpoint=gateway-test op=sendUnsignDocument after=1 times=2\n");
  const auto send = [&](Endpoint e) { return Call(sim(), e, "sendUnsignDocument", PersonalDeclaration()).answered; };
  EXPECT_TRUE(Call(sim(), Endpoint::GatewayTest, "requestUPO", "x").answered);
  // Neither the requestUPO call above nor this production send matches the rule, so neither uses
  // up after=1.
  EXPECT_TRUE(send(Endpoint::GatewayProduction));
  EXPECT_TRUE(send(Endpoint::GatewayTest));   // let through: after=1
  EXPECT_FALSE(send(Endpoint::GatewayTest));  // dropped
  EXPECT_FALSE(send(Endpoint::GatewayTest));  // dropped
  EXPECT_TRUE(send(Endpoint::GatewayTest));   // times=2 spent
  // A dropped send was never processed: only the three answered sends hold a number.
  EXPECT_EQ(sim().Documents().size(), 3u);
}

TEST_F(GatewaySimFaults, CountsConcurrentRequestsAndLogsThem) {
  // With times=0 the delay applies to every request, as the log check below shows fault=delay on
  // all six lines.
  StartSimulator("fault delay=1500 times=0\n");  // long enough for every client to arrive
  constexpr int kClients = 6;
  std::vector<std::future<Reply>> replies;
  for (int i = 0; i < kClients; ++i) {
    // Six clients run on their own threads. Each waits 1500 ms inside the simulator, so all six
    // are in flight together.
    replies.push_back(std::async(std::launch::async, [&] { return Call(sim(), Endpoint::DocumentTest, "PobierzUpoPytanie", "x"); }));
  }
  for (auto& r : replies) EXPECT_EQ(ReadAnswer(r.get().body).Status(), 300);
  EXPECT_EQ(sim().MaxRequestsInFlight(), kClients);
  // Once all replies are in, the in-flight counter is back to zero, while its recorded maximum
  // stays at six.
  EXPECT_EQ(sim().RequestsInFlight(), 0);
  EXPECT_EQ(sim().RequestCount(), static_cast<uint64_t>(kClients));
  std::ifstream log(state_.path() / "state" / "requests.log");
  int lines = 0, widest = 0;
  for (std::string line; std::getline(log, line); ++lines) {
    EXPECT_NE(line.find("endpoint=document-test op=PobierzUpoPytanie bytes="), std::string::npos) << line;
    EXPECT_NE(line.find(" status=300 ref=x fault=delay "), std::string::npos) << line;
    // The digits after "in_flight=" (10 characters) give the count when that request was logged;
    // the highest of them must equal the number of clients.
    widest = std::max(widest, std::stoi(line.substr(line.find("in_flight=") + 10)));
  }
  EXPECT_EQ(lines, kClients);
  EXPECT_EQ(widest, kClients);
}

TEST_F(GatewaySimFaults, StopCutsALongDelayShort) {
  StartSimulator("fault delay=600000\n");
  auto reply = std::async(std::launch::async, [&] { return Call(sim(), Endpoint::GatewayTest, "requestUPO", "x"); });
  while (sim().RequestsInFlight() == 0) std::this_thread::sleep_for(milliseconds(5));
  const auto begin = steady_clock::now();
  sim().Stop();
  // The delay is 600000 ms; Stop must end it in under 10 s.
  EXPECT_LT(steady_clock::now() - begin, std::chrono::seconds(10));
  // Waits for the client thread to finish; the reply itself is not checked.
  reply.get();
}

}  // namespace
}  // namespace simtest

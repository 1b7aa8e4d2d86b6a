// The whole road through dorvane-host under the offscreen platform: declarations are added, the
// autopilot signs and sends them in the wizard, the send rounds run against the local gateway,
// and the host reads back reference numbers, statuses and UPOs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "tests/support/GatewayFixture.h"
#include "tests/support/HostSession.h"

namespace {

using namespace std::chrono_literals;
using testsupport::HostReply;

const std::string kAuthorizationData = testsupport::SourcePath("module/resources/TESTXML.xml");

std::vector<HostReply> Replies(const std::vector<HostReply>& all, const std::string& cmd) {
  std::vector<HostReply> found;
  std::copy_if(all.begin(), all.end(), std::back_inserter(found), [&](const HostReply& r) { return r.command == cmd; });
  return found;
}

// Every value of a key in a reply, in order.
std::vector<std::string> All(const HostReply& reply, const std::string& key) {
  std::vector<std::string> values;
  for (const auto& [k, v] : reply.lines) {
    if (k == key) values.push_back(v);
  }
  return values;
}

class SendEndToEnd : public ::testing::Test {
 protected:
  // Declarations with authorization data, each with bytes of its own.
  std::vector<std::string> Declarations(int count) {
    const std::string xml = testsupport::ReadFile(kAuthorizationData);
    std::vector<std::string> files;
    for (int n = 0; n < count; ++n) {
      files.push_back(dir / ("d" + std::to_string(n) + ".xml"));
      testsupport::WriteFile(files.back(), xml + "<!-- " + std::to_string(n) + " -->\n");
    }
    return files;
  }

  // Adds the declarations under the host's temporary ids "?d0", "?d1", ..., signs and sends them
  // in the wizard, and asks for each one's status afterwards.
  // The host must exit cleanly.
  std::vector<HostReply> Run(int count, int mode, const std::string& swn, const std::string& answers = "") {
    std::string script = "engine " + std::to_string(mode) + "\n";
    const auto files = Declarations(count);
    for (int n = 0; n < count; ++n) script += "add2 " + files[n] + " ?d" + std::to_string(n) + " 0 D" + std::to_string(n) + "\n";
    script += "autopilot wait ts_XML; click b_Sign; wait ts_SignedData; click b_Send; wait ts_Send" + answers + "\n";
    script += "wizard 1 " + swn + "\n";
    for (int n = 0; n < count; ++n) script += "status ?d" + std::to_string(n) + "\n";
    int exit_code = -1;
    auto replies = testsupport::RunHost(script, {}, &exit_code);
    EXPECT_EQ(exit_code, 0);
    return replies;
  }

  // Every declaration was accepted with its UPO, under a reference number the gateway gave.
  void ExpectAccepted(const std::vector<HostReply>& replies, int count) {
    std::set<std::string> known;
    for (const auto& d : gw->sim->Documents()) known.insert(d.reference);
    const auto statuses = Replies(replies, "status");
    ASSERT_EQ(statuses.size(), static_cast<size_t>(count));
    std::set<std::string> refs;
    for (int n = 0; n < count; ++n) {
      SCOPED_TRACE(n);
      const HostReply& s = statuses[n];
      EXPECT_EQ(s["result"], "-1");
      EXPECT_EQ(s["status"], "200");
      EXPECT_EQ(s["statustxt"].empty(), false);
      const std::string ref = s["refid"];
      EXPECT_EQ(known.count(ref), 1u) << ref;
      refs.insert(ref);
      // The UPO is the gateway's whole answer, which carries the receipt for this number.
      EXPECT_NE(s["upo"].find("requestUPOResponse"), std::string::npos);
      EXPECT_NE(s["upo"].find("NumerReferencyjny&gt;" + ref + "&lt;"), std::string::npos);
    }
    EXPECT_EQ(refs.size(), static_cast<size_t>(count));
  }

  testsupport::TempDir dir;
  std::unique_ptr<testsupport::GatewayFixture> gw;
};

TEST_F(SendEndToEnd, FortyDeclarationsGoFifteenAtOnceToTheirUpo) {
  // Sends take a while, so that as many run at once as the wizard lets, also on a loaded machine
  // where starting fifteen TLS connections takes most of a second.
  gw = std::make_unique<testsupport::GatewayFixture>("document status=200\nfault delay=1500 op=sendUnsignDocument times=0\n");
  // Bit 1: one query without a pause; bit 4: the window closes once the round stops.
  const auto replies = Run(40, 3, "7");
  const auto wizard = Replies(replies, "wizard");
  ASSERT_EQ(wizard.size(), 1u);
  EXPECT_EQ(wizard[0]["autopilot.failed"], "<missing>");
  EXPECT_EQ(wizard[0]["result"], "-1");
  ExpectAccepted(replies, 40);
  EXPECT_EQ(gw->sim->MaxRequestsInFlight(), 15);

  // The callback ran on the host's thread for every declaration, with its temporary id and the
  // reference number it was given.
  const auto ids = All(wizard[0], "callback.RefIdTemp");
  const auto refs = All(wizard[0], "callback.RefId");
  const auto threads = All(wizard[0], "callback.thread");
  ASSERT_EQ(ids.size(), refs.size());
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 40u);
  EXPECT_EQ(std::set<std::string>(threads.begin(), threads.end()), std::set<std::string>{"main"});
  const auto statuses = Replies(replies, "status");
  for (size_t i = 0; i < ids.size(); ++i) {
    const int n = std::stoi(ids[i].substr(2));
    EXPECT_EQ(refs[i], statuses[n]["refid"]) << ids[i];
  }
}

TEST_F(SendEndToEnd, OtherEngineModesSendOneAtATime) {
  gw = std::make_unique<testsupport::GatewayFixture>("document status=200\n");
  const auto replies = Run(40, 2, "7");
  EXPECT_EQ(Replies(replies, "wizard")[0]["result"], "-1");
  ExpectAccepted(replies, 40);
  EXPECT_EQ(gw->sim->MaxRequestsInFlight(), 1);
  // Each was sent once and asked after in the extra round.
  EXPECT_EQ(gw->sim->RequestCount(), 80u);
  // All to one endpoint, one after the other, each with a full handshake: the simulator offers
  // sessions, and none was resumed.
  EXPECT_EQ(gw->sim->ResumedRequestCount(), 0u);
}

TEST_F(SendEndToEnd, AConnectionLostOnceIsRecoveredAfterOk) {
  const struct {
    const char* name;
    const char* fault;
    const char* box;  // the start of the box's text; none for the connection question
  } cases[] = {
      // The connection dropped: a transport error, shown; the next round sends the declaration.
      {"dropped", "fault drop op=sendUnsignDocument after=1 times=1\n", "Wystąpił problem połączeniem: "},
      // An empty answer: the connection question; OK sends the declaration again at once.
      {"empty answer", "fault empty op=sendUnsignDocument after=1 times=1\n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gw.reset();
    gw = std::make_unique<testsupport::GatewayFixture>(std::string("document status=200\n") + c.fault);
    const auto replies = Run(3, 3, "7", "; answer ok UWAGA!");
    const auto wizard = Replies(replies, "wizard");
    ASSERT_EQ(wizard.size(), 1u);
    EXPECT_EQ(wizard[0]["autopilot.failed"], "<missing>");
    EXPECT_EQ(wizard[0]["autopilot.box.caption"], "UWAGA!");
    const std::string text = wizard[0]["autopilot.box.text"];
    if (c.box != nullptr) {
      EXPECT_EQ(text.rfind(c.box, 0), 0u) << text;
    } else {
      // Its first line depends on whether the machine has a network connection.
      EXPECT_NE(text.find(" Proszę "), std::string::npos) << text;
      EXPECT_NE(text.find("\\r\\nSzczegóły błędu: Wystąpił problem z połączeniem."), std::string::npos) << text;
    }
    EXPECT_EQ(wizard[0]["result"], "-1");
    ExpectAccepted(replies, 3);
  }
}

TEST_F(SendEndToEnd, NoStopLosesTheNumberOfASendTheGatewayTookNorSendsItTwice) {
  const struct {
    const char* name;
    int mode;
    int under_way;      // sends that the gateway holds at the stop; the other declarations never went out
    const char* steps;  // the stop, and what follows it
    const char* result;  // of ShowWizardNew
    std::vector<std::string> boxes;
    bool finished;  // "Kontynuuj" carried sending on to the end
  } cases[] = {
      {"Przerwij, one at a time", 2, 1, "; click b_BreakResume; wait bClose enabled; click b_BreakResume", "-1", {},
       true},
      {"Przerwij", 3, 3, "; click b_BreakResume; wait bClose enabled; click b_BreakResume", "-1", {}, true},
      // "Kontynuuj" while the sends from before the break run: no declaration gets a second send.
      {"Kontynuuj while the sends run", 3, 3, "; click b_BreakResume; click b_BreakResume", "-1", {}, true},
      {"Kontynuuj while the send runs, one at a time", 2, 1, "; click b_BreakResume; click b_BreakResume", "-1", {},
       true},
      {"the close question", 3, 3, "; close; answer yes UWAGA!", "-1", {"Czy przerwać wysyłanie?"}, false},
      {"the close question, one at a time", 2, 1, "; close; answer yes UWAGA!", "-1", {"Czy przerwać wysyłanie?"},
       false},
      // The host's application ends: the wizard's modal loop returns and the wizard is destroyed
      // without any close of its own.
      {"the application's end", 3, 3, "; exit", "0", {}, false},
  };
  constexpr int kCount = 3;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gw.reset();
    // The gateway takes each send at once and answers it 3 s later.
    gw = std::make_unique<testsupport::GatewayFixture>("document status=200\nfault delay=3000 op=sendUnsignDocument times=0\n");
    // The stop comes once the gateway holds the sends under way.
    const std::string held = dir / "held";
    std::filesystem::remove(held);
    std::atomic<bool> done{false};
    std::thread watcher([&] {
      while (!done && gw->sim->Documents().size() < static_cast<size_t>(c.under_way)) {
        std::this_thread::sleep_for(10ms);
      }
      testsupport::WriteFile(held, "held");
    });
    const auto replies = Run(kCount, c.mode, "7", "; waitfile \"" + held + "\" held" + c.steps);
    done = true;
    watcher.join();
    const auto wizard = Replies(replies, "wizard");
    ASSERT_EQ(wizard.size(), 1u);
    EXPECT_EQ(wizard[0]["autopilot.failed"], "<missing>");
    EXPECT_EQ(wizard[0]["result"], c.result);
    EXPECT_EQ(All(wizard[0], "autopilot.box.text"), c.boxes);

    // One send for every document the gateway holds, and each under the number the host has.
    size_t sends = 0;
    for (const auto& e : gw->sim->RequestLog()) sends += e.operation == "sendUnsignDocument";
    const auto documents = gw->sim->Documents();
    EXPECT_EQ(sends, documents.size());
    EXPECT_EQ(documents.size(), static_cast<size_t>(c.finished ? kCount : c.under_way));
    std::set<std::string> held_numbers;
    for (const auto& d : documents) held_numbers.insert(d.reference);
    const auto temps = All(wizard[0], "callback.RefIdTemp");
    const auto told = All(wizard[0], "callback.RefId");
    const auto statuses = Replies(replies, "status");
    ASSERT_EQ(statuses.size(), static_cast<size_t>(kCount));
    std::set<std::string> known;
    for (int n = 0; n < kCount; ++n) {
      SCOPED_TRACE(n);
      const std::string ref = statuses[n]["refid"];
      if (ref == "?d" + std::to_string(n)) {
        // Never went out: it keeps the host's temporary id, for a later wizard to send.
        EXPECT_FALSE(c.finished);
        EXPECT_EQ(statuses[n]["status"], "0");
        continue;
      }
      EXPECT_EQ(held_numbers.count(ref), 1u) << ref;
      known.insert(ref);
      EXPECT_EQ(statuses[n]["status"], c.finished ? "200" : "301");
      EXPECT_EQ(statuses[n]["errortext"], "<null>");
      // The host heard of the number under the declaration's temporary id.
      bool heard = false;
      for (size_t i = 0; i < temps.size() && i < told.size(); ++i) heard |= temps[i] == "?d" + std::to_string(n) && told[i] == ref;
      EXPECT_TRUE(heard);
    }
    EXPECT_EQ(known, held_numbers);
  }
}

TEST_F(SendEndToEnd, BreakingOffWaitsForTheRequestUnderWay) {
  // When the steps after the start go on: once the simulator logs the trickling request as its
  // answer begins, or once the status query after the send is under way.
  enum class Held { Trickle, StatusQuery };
  const struct {
    const char* name;
    const char* fault;
    Held held;
    const char* request_timeout;     // the setting; none: the default of 120 s
    const char* steps;               // once the request is under way
    std::vector<std::string> boxes;  // the texts of the boxes the autopilot answered, or their starts
    const char* status;              // of the declaration afterwards
    const char* error;               // the start of its error text; none for no error
    size_t sends;
  } cases[] = {
      // "Przerwij" waits for the send's time limit; the declaration, never answered, carries the
      // connection error, which shows when "Kontynuuj" sends it again, and the round goes on to
      // the UPO.
      {"Przerwij during a send", "fault trickle op=sendUnsignDocument times=1\n", Held::Trickle, "6",
       "; click b_BreakResume; wait bClose enabled; click b_BreakResume; answer ok UWAGA!",
       {"Wystąpił problem połączeniem: \"Operation timed out after 6"}, "200", nullptr, 2},
      // The close question answered yes waits for the status query's time limit; the query got no
      // answer, so the declaration keeps its status and carries the query's error.
      {"the close question during a trickling status query", "fault trickle op=requestUPO times=1\n", Held::Trickle,
       "6", "; close; answer yes UWAGA!", {"Czy przerwać wysyłanie?"}, "301",
       "Wystąpił problem połączeniem: \"Operation timed out after 6", 1},
      // A status query answered after the close question: its answer is the declaration's.
      {"the close question during a slow status query", "fault delay=6000 op=requestUPO times=1\n", Held::StatusQuery,
       nullptr, "; close; answer yes UWAGA!", {"Czy przerwać wysyłanie?"}, "200", nullptr, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gw.reset();
    gw = std::make_unique<testsupport::GatewayFixture>(std::string("document status=200\n") + c.fault);
    if (c.request_timeout != nullptr) {
      platform::Registry(platform::RegistryRoot::CurrentUser)
          .WriteString("Software\\Tarvzef\\Dorvane", "RequestTimeout", c.request_timeout);
    }
    const std::string held = dir / "held";
    std::filesystem::remove(held);
    std::atomic<bool> done{false};
    std::thread watcher;
    std::string under_way;
    if (c.held == Held::Trickle) {
      under_way = "; waitfile \"" + gw->stores.dir / "sim/requests.log" + "\" fault=trickle";
    } else {
      // The send has been answered and logged; the one request still under way is the query.
      watcher = std::thread([&] {
        const auto sent = [&] {
          for (const auto& e : gw->sim->RequestLog()) {
            if (e.operation == "sendUnsignDocument") return true;
          }
          return false;
        };
        while (!done && !(sent() && gw->sim->RequestsInFlight() > 0)) std::this_thread::sleep_for(10ms);
        testsupport::WriteFile(held, "held");
      });
      under_way = "; waitfile \"" + held + "\" held";
    }
    const auto start = std::chrono::steady_clock::now();
    const auto replies = Run(1, 3, "7", under_way + c.steps);
    done = true;
    if (watcher.joinable()) watcher.join();
    // The trickle would hold a request for the whole default limit of 120 s; a loaded machine takes
    // far less than that for everything else.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(100));
    const auto wizard = Replies(replies, "wizard");
    ASSERT_EQ(wizard.size(), 1u);
    EXPECT_EQ(wizard[0]["autopilot.failed"], "<missing>");
    EXPECT_EQ(wizard[0]["result"], "-1");
    const auto texts = All(wizard[0], "autopilot.box.text");
    ASSERT_EQ(texts.size(), c.boxes.size());
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(texts[i].rfind(c.boxes[i], 0), 0u) << texts[i];
    const auto statuses = Replies(replies, "status");
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0]["status"], c.status);
    if (c.error != nullptr) {
      EXPECT_EQ(statuses[0]["errortext"].rfind(c.error, 0), 0u) << statuses[0]["errortext"];
    } else {
      EXPECT_EQ(statuses[0]["errortext"], "<null>");
    }
    if (std::string(c.status) == "200") ExpectAccepted(replies, 1);
    std::vector<std::chrono::system_clock::time_point> sends;
    for (const auto& e : gw->sim->RequestLog()) {
      if (e.operation == "sendUnsignDocument") sends.push_back(e.started);
    }
    ASSERT_EQ(sends.size(), c.sends);
    // The declaration was sent again only once the trickling send had reached its limit of 6 s. The
    // simulator logs that send as its answer begins, up to a loaded machine's handshake after the
    // client's clock started; a send cut short at the break would go again within a second or two.
    if (c.sends == 2) EXPECT_GE(sends[1] - sends[0], std::chrono::seconds(5));
  }
}

TEST_F(SendEndToEnd, AnAcceptedAnswerWithoutAUpoIsAskedAgain) {
  const struct {
    const char* name;
    const char* fault;
    const char* steps;
    bool receipt;
  } cases[] = {
      // The answer with bytes 0x00 to 0x02 in its description, status 200 and an empty UPO; the
      // extra round gets the UPO.
      {"once", "fault malformed=control-bytes op=requestUPO times=1\n", "", true},
      {"always", "fault malformed=control-bytes op=requestUPO times=0\n", "; answer ok UWAGA!", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gw.reset();
    gw = std::make_unique<testsupport::GatewayFixture>(std::string("document status=200\n") + c.fault);
    const auto replies = Run(1, 3, "7", c.steps);
    const auto wizard = Replies(replies, "wizard");
    ASSERT_EQ(wizard.size(), 1u);
    EXPECT_EQ(wizard[0]["autopilot.failed"], "<missing>");
    EXPECT_EQ(wizard[0]["result"], "-1");
    const auto statuses = Replies(replies, "status");
    ASSERT_EQ(statuses.size(), 1u);
    const std::string ref = statuses[0]["refid"];
    // The host was told of the send's number and of the end (and, when the extra round asked in
    // vain, of that thread's first answer).
    const auto told = All(wizard[0], "callback.RefId");
    EXPECT_EQ(told.size(), c.receipt ? 2u : 3u);
    for (const auto& r : told) EXPECT_EQ(r, ref);
    if (c.receipt) {
      ExpectAccepted(replies, 1);
      EXPECT_EQ(statuses[0]["errortext"], "<null>");
      continue;
    }
    const std::string missing = "Dokument o numerze referencyjnym " + ref +
                                " został przyjęty (status 200), ale bramka nie przesłała UPO. Proszę później "
                                "ponownie sprawdzić status dokumentu, aby pobrać UPO.";
    EXPECT_EQ(statuses[0]["status"], "200");
    EXPECT_EQ(statuses[0]["errortext"], missing);
    EXPECT_EQ(All(wizard[0], "autopilot.box.text"), std::vector<std::string>{missing});
    EXPECT_EQ(statuses[0]["upo"].find("NumerReferencyjny"), std::string::npos);
    // Asked in the first round and in the extra one, never again.
    EXPECT_EQ(gw->sim->RequestCount(), 3u);
  }
}

}  // namespace

// The send machinery of the wizard on virtual time with a scripted gateway: the parallel limit,
// resends on 101, the status window, the extra round and "do skutku", host reference numbers,
// errors and their boxes, the connection question, break and continue, closing, the host
// callback, and the grid.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>
#include <tuple>

#include "module/UDorvane.h"
#include "module/tests/SendRig.h"
#include "platform/MessageBox.h"
#include "platform/testing/FixedNetworkState.h"
#include "platform/testing/ScriptedUserInterface.h"

namespace {

using namespace std::chrono_literals;
using sendrig::kEmptyAnswer;
using sendrig::kHang;
using sendrig::kNoStatus;
using sendrig::kNotANumber;
using sendrig::kRefused;
using sendrig::Reply;
using sendrig::ScriptedGateway;
using sendrig::Upo;
namespace mb = platform::mb;

// The send page as the send round draws it.
class SendPage : public sendrig::BlankSendView {
 public:
  void SetVisible(TControl c, bool v) override { visible[c] = v; }
  void SetEnabled(TControl c, bool e) override { enabled[c] = e; }
  void SetChecked(TControl c, bool v) override { checked[c] = v; }
  bool Checked(TControl c) const override { return checked.count(c) != 0 && checked.at(c); }
  void SetGridRowCount(int rows) override { grid.resize(static_cast<size_t>(rows), std::vector<std::string>(5)); }
  void SetGridCell(int column, int row, const std::string& text) override {
    grid.at(static_cast<size_t>(row)).at(static_cast<size_t>(column)) = text;
  }
  void SetGridBusyCursor(bool b) override { busy = b; }
  void SetBreakResumeButton(const std::string& caption, bool ok) override {
    break_caption = caption;
    break_ok_look = ok;
  }

  std::map<TControl, bool> visible, enabled, checked;
  std::vector<std::vector<std::string>> grid;
  bool busy = false;
  std::string break_caption = "Przerwij";
  bool break_ok_look = false;
};

// The window around it: its entries, and how it ended.
class SendView : public sendrig::BlankWindow, public SendPage {
 public:
  void SetEntries(const std::vector<std::string>& texts) override { entries = texts; }
  int SelectedEntry(TControl) const override { return entries.empty() ? -1 : 0; }
  void EndModal(TModalResult r) override { ended.push_back(r); }

  std::vector<std::string> entries;
  std::vector<TModalResult> ended;
};

// The host callback: every call with its thread; an action may run inside it.
struct CallbackLog {
  std::mutex mutex;
  std::vector<std::tuple<std::string, std::string, std::thread::id>> calls;
  std::function<void(const char*, const char*)> action;

  std::vector<std::pair<std::string, std::string>> CallsFor(const std::string& temp) {
    std::lock_guard lock(mutex);
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [t, r, id] : calls) {
      if (t == temp) out.emplace_back(t, r);
    }
    return out;
  }
};

CallbackLog& Callbacks() {
  static CallbackLog log;
  return log;
}

void RecordCallback(const char* temp, const char* ref) {
  {
    std::lock_guard lock(Callbacks().mutex);
    Callbacks().calls.emplace_back(temp, ref, std::this_thread::get_id());
  }
  if (Callbacks().action) Callbacks().action(temp, ref);
}

// A user interface that runs a step while its next box is open.
class HookedUserInterface : public platform::testing::ScriptedUserInterface {
 public:
  int MessageBox(const std::string& text, const std::string& caption, uint32_t flags) override {
    const int answer = ScriptedUserInterface::MessageBox(text, caption, flags);
    if (auto hook = std::exchange(while_open, nullptr)) hook();
    return answer;
  }
  std::function<void()> while_open;
};

// A declaration of the tests: signed, unless it carries a reference number of the host's.
struct Decl {
  std::string host_ref;
  int32_t status = 0;
  std::string upo;
  std::string title;
};

Decl HostRef(std::string ref, int32_t status = 0, std::string upo = {}) {
  Decl d;
  d.host_ref = std::move(ref);
  d.status = status;
  d.upo = std::move(upo);
  return d;
}
Decl WithStatus(int32_t status) {
  Decl d;
  d.status = status;
  return d;
}
Decl Titled(std::string title) {
  Decl d;
  d.title = std::move(title);
  return d;
}

// One wizard on a rig of its own, so that every case starts at virtual time 0.
struct Session {
  ~Session() {
    rig.gateway.HoldCalls(false);
    rig.gateway.ReleaseAll();
    form.reset();
  }

  void Fill(const std::vector<Decl>& decls) {
    for (const Decl& d : decls) {
      const int n = list->Count();
      auto data = std::make_shared<TXMLData>();
      data->FRefIdTemp = "?t" + std::to_string(n);
      data->FTitle = d.title;
      data->FStatus = d.status;
      data->FUPO = d.upo;
      if (d.host_ref.empty()) {
        data->FSignedData = ScriptedGateway::SignedData(n);
      } else {
        data->FRefId = d.host_ref;
        rig.gateway.HostRef(n, d.host_ref);
      }
      list->Add(std::move(data));
    }
  }

  // The wizard over the declarations as ShowWizardNew sets it up, moved to its sending page with
  // the first round started.
  void Open(const std::vector<Decl>& decls, uint16_t swn = 0, uint8_t mode = 3, bool resume = false) {
    Fill(decls);
    form = std::make_unique<TDorvane_Form>(view, rig.dispatcher, rig.Services());
    form->SetEngineMode(mode);
    rig.Attach(form.get());
    form->SetXMLDataList(list);
    form->SetTest(true);
    form->SetSWNParam(swn);
    form->SetOnChangeStatusProc(&RecordCallback);
    if (resume) view.checked[TControl::cb_ResumeContinue] = true;
    form->FormShow();
    rig.dispatcher.processMessages();
    if (form->ActivePage() != TWizardPage::ts_Send) form->b_SendClick();
  }

  TXMLData& D(int n) { return *list->GetItems(n); }

  sendrig::Rig rig;
  SendView view;
  TXMLDataList own_list;
  TXMLDataList* list = &own_list;
  std::unique_ptr<TDorvane_Form> form;
};

using Calls = std::vector<ScriptedGateway::Call>;

Calls Only(const Calls& calls, bool send) {
  Calls out;
  std::copy_if(calls.begin(), calls.end(), std::back_inserter(out), [send](const auto& c) { return c.send == send; });
  return out;
}

// The times of the calls from the first one.
std::vector<std::chrono::milliseconds> Offsets(const Calls& calls, std::optional<sendrig::TimePoint> from = {}) {
  std::vector<std::chrono::milliseconds> out;
  for (const auto& c : calls) {
    out.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(c.at - from.value_or(calls.front().at)));
  }
  return out;
}

std::vector<std::chrono::milliseconds> Ms(std::initializer_list<int> values) {
  std::vector<std::chrono::milliseconds> out;
  for (int v : values) out.emplace_back(v);
  return out;
}

class SendRound : public ::testing::Test {
 protected:
  SendRound() {
    previous_ui = platform::SetUserInterface(ui);
    std::lock_guard lock(Callbacks().mutex);
    Callbacks().calls.clear();
    Callbacks().action = nullptr;
  }
  ~SendRound() override {
    Callbacks().action = nullptr;
    platform::SetUserInterface(previous_ui);
    ResetModuleState();
  }

  std::vector<platform::testing::ScriptedUserInterface::Box> Boxes() const { return ui->Boxes(); }

  std::shared_ptr<HookedUserInterface> ui = std::make_shared<HookedUserInterface>();
  std::shared_ptr<platform::IUserInterface> previous_ui;
  platform::testing::ScopedNetworkState network{false};
};

TEST_F(SendRound, NeverMoreRequestsAtOnceThanTheEngineModeAllows) {
  const struct {
    uint8_t mode;
    int limit;
  } cases[] = {{3, 15}, {1, 15}, {2, 1}, {0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    Session s;
    // Requests wait until nothing else can happen, so that as many run at once as the form lets.
    s.rig.gateway.HoldCalls(true);
    s.Open(std::vector<Decl>(20), swnHideResumeContinue, c.mode);
    EXPECT_EQ(s.form->MaxSendThreads(), c.limit);
    ASSERT_TRUE(s.rig.RunUntilStopped());
    EXPECT_EQ(s.rig.gateway.MaxInFlight(), c.limit);
    for (int n = 0; n < 20; ++n) {
      EXPECT_EQ(Only(s.rig.gateway.CallsOf(n), true).size(), 1u) << n;
      EXPECT_EQ(s.D(n).FStatus, 200) << n;
      EXPECT_NE(s.D(n).FUPO.find("<ns:upo>UPO " + std::to_string(n) + " 200</ns:upo>"), std::string::npos) << n;
    }
  }
}

TEST_F(SendRound, StatusOneHundredOneIsSentAgainASecondApartAtMostThreeTimes) {
  const struct {
    std::vector<Reply> sends;
    std::vector<std::chrono::milliseconds> send_times;
    std::chrono::milliseconds first_query;  // from the first send
  } cases[] = {
      // After the third 101 the thread pauses as after the others; with no number to ask after,
      // the send has failed (its box comes 100 ms later), and the extra round, after the pause of
      // 1 s that ends a round, sends it again and asks after it a second later.
      {{{101}, {101}, {101}, {301}}, Ms({0, 1000, 2000, 4101}), 5101ms},
      {{{101}, {301}}, Ms({0, 1000}), 2000ms},
      {{{301}}, Ms({0}), 1000ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.send_times.size());
    Session s;
    s.rig.gateway.Sends(0, c.sends);
    s.Open({{}});
    ASSERT_TRUE(s.rig.RunUntil([&] { return !Only(s.rig.gateway.Calls(), false).empty(); }));
    const Calls calls = s.rig.gateway.Calls();
    const Calls sends = Only(calls, true);
    EXPECT_EQ(Offsets(sends), c.send_times);
    EXPECT_EQ(Offsets(Only(calls, false), sends.front().at).front(), c.first_query);
  }
}

TEST_F(SendRound, StatusQueriesRunForSevenSecondsThenOneExtraRoundAsksAgain) {
  const struct {
    uint16_t swn;
    std::vector<std::chrono::milliseconds> queries;  // from the send
  } cases[] = {
      // Seven queries a second apart; the round stops (a pause of 1 s) and the extra round asks
      // seven times more.
      {0, Ms({1000, 2000, 3000, 4000, 5000, 6000, 7000, 9001, 10001, 11001, 12001, 13001, 14001, 15001})},
      // Bit 1: one query, without a pause, in each round.
      {swnHideResumeContinue, Ms({0, 1001})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.swn);
    Session s;
    s.rig.gateway.Statuses(0, {{300}});
    s.Open({{}}, c.swn);
    ASSERT_TRUE(s.rig.RunUntilStopped());
    const Calls calls = s.rig.gateway.CallsOf(0);
    ASSERT_EQ(Only(calls, true).size(), 1u);
    EXPECT_EQ(Offsets(Only(calls, false), calls.front().at), c.queries);
    EXPECT_EQ(s.D(0).FStatus, 300);
    EXPECT_EQ(s.D(0).FRefId, ScriptedGateway::Ref(0));
    // The round stopped with the declaration open: "Kontynuuj" offers more.
    EXPECT_EQ(s.view.break_caption, "Kontynuuj");
    EXPECT_TRUE(s.view.break_ok_look);
    EXPECT_TRUE(s.view.visible[TControl::b_BreakResume]);
    EXPECT_TRUE(s.view.enabled[TControl::bClose]);
    EXPECT_FALSE(s.view.busy);
    EXPECT_EQ(s.view.visible[TControl::cb_ResumeContinue], c.swn == 0);
    EXPECT_TRUE(s.view.ended.empty());
  }
}

TEST_F(SendRound, OneExtraRoundOnlyWhenEveryDeclarationWentThroughAndDoSkutkuUntilFinal) {
  struct Case {
    const char* name;
    std::vector<Decl> decls;
    bool resume;
    std::vector<size_t> queries;  // per declaration
    std::vector<int32_t> statuses;
  };
  const std::vector<Case> cases = {
      {"two open: one extra round", {{}, {}}, false, {14, 14}, {300, 300}},
      {"one accepted before the round: no extra round", {WithStatus(200), {}}, false, {0, 7}, {200, 300}},
      // Declaration 1 is accepted at once and never gets another thread; declaration 0 is asked
      // in new rounds until its answer is final.
      {"do skutku", {{}, {}}, true, {16, 1}, {200, 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    s.rig.gateway.Statuses(0, std::vector<Reply>(15, {300}));
    s.rig.gateway.Statuses(1, {{c.resume ? 200 : 300}});
    s.rig.gateway.Statuses(0, [&] {
      std::vector<Reply> r(15, {300});
      r.push_back({200});
      return r;
    }());
    s.Open(c.decls, 0, 3, c.resume);
    ASSERT_TRUE(s.rig.RunUntilStopped());
    for (size_t n = 0; n < c.decls.size(); ++n) {
      EXPECT_EQ(Only(s.rig.gateway.CallsOf(static_cast<int>(n)), false).size(), c.queries[n]) << n;
      EXPECT_EQ(s.D(static_cast<int>(n)).FStatus, c.statuses[n]) << n;
    }
    EXPECT_EQ(s.form->SendRound().AllFinal(), c.resume);
  }
}

TEST_F(SendRound, OneThreadAtATimeAsksAfterWhatItSentOnlyInTheNextRound) {
  const struct {
    size_t count;
    std::vector<std::string> calls;  // in order: s = send, q = query, with the declaration
  } cases[] = {
      {3, {"s0", "s1", "s2", "q0", "q1", "q2"}},
      {1, {"s0", "q0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    Session s;
    s.Open(std::vector<Decl>(c.count), 0, 2);
    ASSERT_TRUE(s.rig.RunUntilStopped());
    std::vector<std::string> seen;
    for (const auto& call : s.rig.gateway.Calls()) seen.push_back((call.send ? "s" : "q") + std::to_string(call.decl));
    EXPECT_EQ(seen, c.calls);
    EXPECT_EQ(s.rig.gateway.MaxInFlight(), 1);
    // Each query comes a second after its thread began.
    const Calls queries = Only(s.rig.gateway.Calls(), false);
    for (size_t n = 0; n < c.count; ++n) EXPECT_EQ(s.D(static_cast<int>(n)).FStatus, 200) << n;
    EXPECT_EQ(queries.front().number, ScriptedGateway::Ref(0));
  }
}

TEST_F(SendRound, AHostReferenceNumberIsOnlyAskedAfterATemporaryIdIsSent) {
  const struct {
    Decl decl;
    size_t sends;
    std::string asked;
  } cases[] = {
      {HostRef("NR-HOST-1"), 0, "NR-HOST-1"},
      {HostRef("NR-HOST-2", -5), 0, "NR-HOST-2"},
      {HostRef("NR-HOST-3", 101), 0, "NR-HOST-3"},
      {{}, 1, ScriptedGateway::Ref(0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    Session s;
    s.Open({c.decl});
    EXPECT_EQ(s.form->ActivePage(), TWizardPage::ts_Send);
    ASSERT_TRUE(s.rig.RunUntilStopped());
    const Calls calls = s.rig.gateway.Calls();
    EXPECT_EQ(Only(calls, true).size(), c.sends);
    ASSERT_FALSE(Only(calls, false).empty());
    EXPECT_EQ(Only(calls, false).front().number, c.asked);
    EXPECT_EQ(s.D(0).FStatus, 200);
  }
}

TEST_F(SendRound, ErrorsOfEndedThreadsAreShownOnceAndTogetherWithinAHundredMilliseconds) {
  const std::string refused = "Wystąpił problem połączeniem: \"Connection refused\"";
  const std::string no_status = "Wystąpił problem połączeniem: \"odpowiedź bez statusu (HTTP 502)\"";
  struct Case {
    const char* name;
    Reply first, second;
    std::vector<std::pair<std::string, std::string>> boxes;  // caption, text
  };
  const std::vector<Case> cases = {
      {"the same error twice: one entry", {kRefused}, {kRefused, 50ms}, {{"UWAGA!", refused}}},
      {"two errors within 100 ms: one box",
       {kRefused},
       {kNoStatus, 50ms},
       {{"UWAGA! Wystąpiły następujące błędy:", refused + "\r\n\r\n" + no_status}}},
      {"150 ms apart: two boxes", {kRefused}, {kNoStatus, 150ms}, {{"UWAGA!", refused}, {"UWAGA!", no_status}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui = std::make_shared<HookedUserInterface>();
    platform::SetUserInterface(ui);
    Session s;
    // Each send fails once; the failed declarations go out again in the extra round.
    s.rig.gateway.Sends(0, {c.first, {301}});
    s.rig.gateway.Sends(1, {c.second, {301}});
    s.Open({{}, {}}, swnCloseWhenStopped);
    ASSERT_TRUE(s.rig.RunUntil([&] { return !s.view.ended.empty(); }));
    std::vector<std::pair<std::string, std::string>> shown;
    for (const auto& b : Boxes()) {
      shown.emplace_back(b.caption, b.text);
      EXPECT_EQ(b.flags, mb::kOk);
    }
    EXPECT_EQ(shown, c.boxes);
    // No round stalls after an error box: both were sent again, and bit 4 closed the window.
    for (int n = 0; n < 2; ++n) {
      EXPECT_EQ(Only(s.rig.gateway.CallsOf(n), true).size(), 2u) << n;
      EXPECT_EQ(s.D(n).FStatus, 200) << n;
      EXPECT_EQ(s.D(n).FLastError, nullptr) << n;
    }
    EXPECT_EQ(s.view.ended, std::vector<TModalResult>{TModalResult::mrOk});
  }
}

TEST_F(SendRound, ASingleConnectionErrorAsksAndOkSendsTheDeclarationAgainAtOnce) {
  for (const bool online : {false, true}) {
    SCOPED_TRACE(online);
    network.SetConnected(online);
    ui = std::make_shared<HookedUserInterface>();
    platform::SetUserInterface(ui);
    ui->Answer(mb::kIdOk);
    Session s;
    s.rig.gateway.Sends(0, {{kEmptyAnswer}, {301}});
    s.Open({{}});
    ASSERT_TRUE(s.rig.RunUntilStopped());
    ASSERT_EQ(Boxes().size(), 1u);
    const std::string first = online ? "Nie można nawiązać połączenia z serwerem. Proszę usunąć blokadę."
                                     : "Brak połączenia z internetem. Proszę podłączyć internet.";
    EXPECT_EQ(Boxes()[0].text, first + "\r\nSzczegóły błędu: Wystąpił problem z połączeniem.");
    EXPECT_EQ(Boxes()[0].caption, "UWAGA!");
    EXPECT_EQ(Boxes()[0].flags, mb::kOkCancel | mb::kIconError);
    // Sent again in the same round, a hundred milliseconds after the failure.
    const Calls sends = Only(s.rig.gateway.CallsOf(0), true);
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_LT(Offsets(sends)[1], 200ms);
    EXPECT_EQ(s.D(0).FStatus, 200);
    EXPECT_FALSE(s.form->SendRound().UserBreak());
  }
}

TEST_F(SendRound, CancelOfTheConnectionQuestionBreaksOff) {
  ui->Answer(mb::kIdCancel);
  Session s;
  s.rig.gateway.Statuses(0, {{300}});
  s.rig.gateway.Sends(1, {{kEmptyAnswer, 10ms}});
  s.Open({{}, {}}, swnCloseWhenStopped);
  ASSERT_TRUE(s.rig.RunUntil([&] { return !s.view.ended.empty(); }));
  EXPECT_EQ(Boxes().size(), 1u);
  EXPECT_TRUE(s.form->SendRound().UserBreak());
  EXPECT_EQ(s.view.ended, std::vector<TModalResult>{TModalResult::mrCancel});
  EXPECT_EQ(s.view.grid[1][1], "odbieranie przerwane");
  EXPECT_EQ(s.view.grid[2][1], "przerwane");
  // Declaration 0 was stopped during the pause before its first status query: it asked nothing.
  EXPECT_TRUE(Only(s.rig.gateway.CallsOf(0), false).empty());
}

TEST_F(SendRound, PrzerwijStopsWithoutClosingAndKontynuujSendsOnlyWhatWasLeft) {
  Session s;
  s.Open(std::vector<Decl>(3), swnCloseWhenStopped, 2);
  ASSERT_TRUE(s.rig.RunUntil([&] { return !s.rig.gateway.Calls().empty(); }));
  s.form->Click(TControl::b_BreakResume);
  EXPECT_FALSE(s.form->IsSend());
  // Bit 4 does not close the window after "Przerwij".
  EXPECT_FALSE(s.form->SendRound().Timer3Enabled());
  ASSERT_TRUE(s.rig.RunUntil([&] { return s.form->SendRound().SendThreadCount() == 0; }));
  s.rig.RunUntil([] { return false; }, 5s);
  EXPECT_TRUE(s.view.ended.empty());
  EXPECT_EQ(s.view.break_caption, "Kontynuuj");
  EXPECT_TRUE(s.view.visible[TControl::b_BreakResume]);
  // Once the stopped thread has ended, nothing runs: "Zamknij" can be pressed and the grid shows
  // no busy cursor.
  EXPECT_TRUE(s.view.enabled[TControl::bClose]);
  EXPECT_FALSE(s.view.busy);
  EXPECT_EQ(s.rig.gateway.Calls().size(), 1u);

  s.form->Click(TControl::b_BreakResume);
  EXPECT_EQ(s.view.break_caption, "Przerwij");
  ASSERT_TRUE(s.rig.RunUntil([&] { return !s.view.ended.empty(); }));
  std::vector<std::string> seen;
  for (const auto& call : s.rig.gateway.Calls()) seen.push_back((call.send ? "s" : "q") + std::to_string(call.decl));
  // The one sent before the break is not sent again; the extra round then asks after all three.
  EXPECT_EQ(seen, (std::vector<std::string>{"s0", "s1", "s2", "q0", "q1", "q2"}));
  EXPECT_EQ(s.view.ended, std::vector<TModalResult>{TModalResult::mrOk});
}

TEST_F(SendRound, ErrorsLeftWhileStoppedAreShownWhenSendingGoesOn) {
  Session s;
  s.rig.gateway.Sends(0, {{kRefused, 500ms}, {301}});
  s.Open({{}});
  ASSERT_TRUE(s.rig.RunUntil([&] { return !s.rig.gateway.Calls().empty(); }));
  s.form->Click(TControl::b_BreakResume);
  ASSERT_TRUE(s.rig.RunUntil([&] { return s.form->SendRound().SendThreadCount() == 0; }));
  s.rig.RunUntil([] { return false; }, 2s);
  EXPECT_TRUE(Boxes().empty());
  s.form->Click(TControl::b_BreakResume);
  ASSERT_TRUE(s.rig.RunUntilStopped());
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].text, "Wystąpił problem połączeniem: \"Connection refused\"");
  EXPECT_EQ(s.D(0).FStatus, 200);
}

TEST_F(SendRound, ErrorsArrivingWhileTheBoxIsOpenComeInABoxAfterIt) {
  Session s;
  s.rig.gateway.Sends(0, {{kRefused}, {301}});
  ui->while_open = [&] { s.form->SendRound().AddLastError(MakeError(kErrorConnectionWithReason, "później")); };
  s.Open({{}});
  ASSERT_TRUE(s.rig.RunUntilStopped());
  ASSERT_EQ(Boxes().size(), 2u);
  EXPECT_EQ(Boxes()[0].text, "Wystąpił problem połączeniem: \"Connection refused\"");
  EXPECT_EQ(Boxes()[1].text, "później");
}

TEST_F(SendRound, ClosingDuringARoundAsksFirst) {
  Session s;
  s.rig.gateway.Statuses(0, {{300}});
  s.Open({{}});
  ASSERT_TRUE(s.rig.RunUntil([&] { return !Only(s.rig.gateway.Calls(), false).empty(); }));
  ui->Answer(mb::kIdNo);
  EXPECT_FALSE(s.form->Close());
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].text, "Czy przerwać wysyłanie?");
  EXPECT_EQ(Boxes()[0].caption, "UWAGA!");
  EXPECT_EQ(Boxes()[0].flags, mb::kYesNo | mb::kIconQuestion);
  EXPECT_TRUE(s.form->IsSend());
  EXPECT_TRUE(s.view.ended.empty());

  ui->Answer(mb::kIdYes);
  EXPECT_FALSE(s.form->Close());
  EXPECT_FALSE(s.form->IsSend());
  EXPECT_TRUE(s.form->SendRound().Timer3Enabled());
  EXPECT_FALSE(s.view.enabled[TControl::b_BreakResume]);
  ASSERT_TRUE(s.rig.RunUntil([&] { return !s.view.ended.empty(); }));
  // The declaration had its thread, so the break is no user break: the result is OK.
  EXPECT_EQ(s.view.ended, std::vector<TModalResult>{TModalResult::mrOk});
  EXPECT_EQ(s.form->SendRound().SendThreadCount(), 0u);
}

TEST_F(SendRound, ZamknijWaitsForTheThreadsThatStillRun) {
  Session s;
  s.rig.gateway.Statuses(0, {{300}});
  s.Open({{}}, swnHideResumeContinue);
  ASSERT_TRUE(s.rig.RunUntilStopped());
  s.form->b_BreakResumeClick();  // Kontynuuj
  ASSERT_TRUE(s.form->IsSend());
  // While the round runs, Zamknij closes the ordinary way: the question, answered No.
  ui->Answer(mb::kIdNo);
  s.form->bCloseClick();
  EXPECT_TRUE(s.view.ended.empty());
  ASSERT_TRUE(s.rig.RunUntilStopped());
  s.form->bCloseClick();
  EXPECT_EQ(s.view.ended, std::vector<TModalResult>{TModalResult::mrOk});
}

TEST_F(SendRound, TheHostCallbackRunsOnTheWindowThreadWhenTheStatusChanges) {
  Session s;
  s.rig.gateway.Sends(0, {{301}});
  s.rig.gateway.Statuses(0, {{301}, {200}});
  s.rig.gateway.Statuses(1, {{300}, {200}});
  s.rig.gateway.Sends(2, {{101}, {301}});
  s.Open({{}, HostRef("NR-1", 300), {}});
  ASSERT_TRUE(s.rig.RunUntilStopped());
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // The send's 301; the query's 301 changes nothing; 200 does.
  EXPECT_EQ(Callbacks().CallsFor("?t0"), (Pairs{{"?t0", "REF-0"}, {"?t0", "REF-0"}}));
  // The first answer of a thread counts as a change, even when the status was 300 before.
  EXPECT_EQ(Callbacks().CallsFor("?t1"), (Pairs{{"?t1", "NR-1"}, {"?t1", "NR-1"}}));
  // A 101 carries no reference number, so it is not told.
  EXPECT_EQ(Callbacks().CallsFor("?t2"), (Pairs{{"?t2", "REF-2"}, {"?t2", "REF-2"}}));
  for (const auto& [temp, ref, thread] : Callbacks().calls) EXPECT_EQ(thread, std::this_thread::get_id());
}

TEST_F(SendRound, TheHostCallbackMayRemoveTheDeclarationOrAskForItsStatus) {
  // What the callback saw outlives the wizard, whose last threads may still call it.
  std::vector<std::string> seen;
  Session s;
  s.list = &DeclarationList();
  Callbacks().action = [&](const char* temp, const char* ref) {
    const char* out_ref = nullptr;
    const char* txt = nullptr;
    const char* upo = nullptr;
    const char* err = nullptr;
    int32_t status = 0;
    if (GetStatusCore(temp, &out_ref, &status, &txt, &upo, true, false, &err)) {
      seen.push_back(std::string(out_ref) + " " + std::to_string(status));
    }
    if (std::string(temp) == "?t1") RemoveXMLCore(temp);
  };
  s.Open(std::vector<Decl>(3));
  ASSERT_TRUE(s.rig.RunUntilStopped());
  ASSERT_EQ(DeclarationList().Count(), 2);
  EXPECT_EQ(DeclarationList().GetItems(0)->FStatus, 200);
  EXPECT_EQ(DeclarationList().GetItems(1)->FStatus, 200);
  EXPECT_EQ(DeclarationList().GetItems(1)->FRefIdTemp, "?t2");
  EXPECT_NE(std::find(seen.begin(), seen.end(), "REF-1 301"), seen.end());
  EXPECT_EQ(s.view.grid.size(), 3u);
  s.form.reset();
}

TEST_F(SendRound, AQueryThatGetsNoAnswerLeavesTheDeclarationAsItWas) {
  const struct {
    int answer;
    int32_t status;
    bool old_upo;
  } cases[] = {{kRefused, 300, true}, {kEmptyAnswer, 300, true}, {kNoStatus, 300, true}, {kNotANumber, 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    ui = std::make_shared<HookedUserInterface>();
    platform::SetUserInterface(ui);
    Session s;
    s.rig.gateway.Statuses(0, {{c.answer}});
    s.Open({HostRef("NR-5", 300, "stare UPO")}, swnHideResumeContinue);
    ASSERT_TRUE(s.rig.RunUntilStopped());
    EXPECT_EQ(s.D(0).FStatus, c.status);
    EXPECT_EQ(s.D(0).FRefId, "NR-5");
    if (c.old_upo) {
      EXPECT_EQ(s.D(0).FUPO, "stare UPO");
    } else {
      EXPECT_NE(s.D(0).FUPO.find("<ns:status>abc</ns:status>"), std::string::npos);
    }
    EXPECT_NE(s.D(0).FLastError, nullptr);
    EXPECT_FALSE(Boxes().empty());
  }
}

TEST_F(SendRound, KontynuujAsksAgainAfterDeclarationsStillBeingProcessed) {
  Session s;
  s.rig.gateway.Statuses(1, {{300}});
  s.Open({WithStatus(200), HostRef("NR-B", 300)});
  ASSERT_TRUE(s.rig.RunUntilStopped());
  ASSERT_EQ(Only(s.rig.gateway.CallsOf(1), false).size(), 7u);
  ASSERT_TRUE(s.view.visible[TControl::b_BreakResume]);
  s.form->Click(TControl::b_BreakResume);
  ASSERT_TRUE(s.rig.RunUntilStopped());
  EXPECT_EQ(Only(s.rig.gateway.CallsOf(1), false).size(), 14u);
  EXPECT_TRUE(s.rig.gateway.CallsOf(0).empty());
}

TEST_F(SendRound, AnEmptyListEndsItsRoundAtOnceAndBitFourCloses) {
  Session s;
  s.Open({}, swnCloseWhenStopped);
  ASSERT_TRUE(s.rig.RunUntil([&] { return !s.view.ended.empty(); }));
  ASSERT_EQ(s.view.grid.size(), 2u);
  EXPECT_EQ(s.view.grid[0], (std::vector<std::string>{"dane", "stan", "identyfikator", "status", "opis"}));
  EXPECT_EQ(s.view.grid[1], std::vector<std::string>(5));
  EXPECT_EQ(s.view.ended, std::vector<TModalResult>{TModalResult::mrOk});
  EXPECT_TRUE(s.rig.gateway.Calls().empty());
  EXPECT_FALSE(s.view.busy);
}

TEST_F(SendRound, TheGridShowsEachDeclarationsRow) {
  Session s;
  s.rig.gateway.Sends(1, {{401}});
  s.rig.gateway.Statuses(2, {{302}});
  s.Open({Titled("PIT-37 za 2025 – Łódź"), {}, {}}, swnHideResumeContinue);
  // While the round runs the grid shows what each declaration is going through.
  ASSERT_TRUE(s.rig.RunUntil([&] { return s.form->IsSend() && s.view.busy; }));
  ASSERT_TRUE(s.rig.RunUntilStopped());
  using Row = std::vector<std::string>;
  EXPECT_EQ(s.view.grid[1], (Row{"PIT-37 za 2025 – Łódź", "przyjęte", "REF-0", "200", "Przyjęto – UPO"}));
  EXPECT_EQ(s.view.grid[2], (Row{"Dane XML 2", "odrzucone", "REF-1", "401", "Opis 401"}));
  EXPECT_EQ(s.view.grid[3], (Row{"Dane XML 3", "odbieranie", "REF-2", "302", "Opis 302"}));
  EXPECT_FALSE(s.view.busy);

  Session one;
  one.rig.gateway.Statuses(0, {{300}});
  one.Open({{}}, swnHideResumeContinue);
  ASSERT_TRUE(one.rig.RunUntil([&] { return one.view.grid.size() > 1 && one.view.grid[1][1] == "nadawanie"; }));
  EXPECT_EQ(one.view.grid[1][0], "Dane XML");
  EXPECT_TRUE(one.view.busy);
}

// The ways a send round is stopped while its threads run, and "Przerwij" followed at once by
// "Kontynuuj", while the threads from before the break still run.
enum class Stop { Przerwij, PrzerwijKontynuuj, CloseQuestionYes, ConnectionQuestionCancel, Destroy };

// Gives the stop and runs until no send thread is left; after the close question, until the
// window has ended, with OK (a declaration had its thread); after "Kontynuuj", until the send
// rounds have stopped. The connection question comes up by itself when a send fails without a
// reason, and the user interface answers it with Cancel. The wizard is destroyed as its window's
// destruction does it, with no close before. at_once runs right after the stop.
void GiveStop(Session& s, Stop stop, platform::testing::ScriptedUserInterface& ui,
              const std::function<void()>& at_once = [] {}) {
  switch (stop) {
    case Stop::Przerwij:
      s.form->Click(TControl::b_BreakResume);
      at_once();
      ASSERT_TRUE(s.rig.RunUntil([&] { return s.form->SendRound().SendThreadCount() == 0; }));
      break;
    case Stop::PrzerwijKontynuuj:
      s.form->Click(TControl::b_BreakResume);
      at_once();
      s.form->Click(TControl::b_BreakResume);
      EXPECT_TRUE(s.form->IsSend());
      ASSERT_TRUE(s.rig.RunUntilStopped());
      break;
    case Stop::CloseQuestionYes:
      ui.Answer(mb::kIdYes);
      EXPECT_FALSE(s.form->Close());
      at_once();
      ASSERT_TRUE(s.rig.RunUntil([&] { return !s.view.ended.empty(); }));
      EXPECT_EQ(s.view.ended, std::vector<TModalResult>{TModalResult::mrOk});
      break;
    case Stop::ConnectionQuestionCancel:
      ui.Answer(mb::kIdCancel);
      ASSERT_TRUE(s.rig.RunUntilStopped());
      EXPECT_TRUE(s.form->SendRound().UserBreak());
      break;
    case Stop::Destroy:
      s.form->FormDestroy();
      at_once();
      s.rig.Attach(nullptr);
      s.form.reset();
      break;
  }
}

TEST_F(SendRound, AStopWaitsForAStatusQueryOnASilentPeerUntilItsTimeLimit) {
  const std::string timed_out = "Wystąpił problem połączeniem: \"Operation timed out\"";
  const struct {
    const char* name;
    Stop stop;
    std::vector<std::string> boxes;  // the texts of the boxes shown
  } cases[] = {
      // The error of a thread that ended after "Przerwij" waits until sending goes on.
      {"Przerwij", Stop::Przerwij, {}},
      {"the close question", Stop::CloseQuestionYes, {"Czy przerwać wysyłanie?"}},
      // Cancel breaks off without stopping what is shown: the query's error comes in its box.
      {"Cancel of the connection question", Stop::ConnectionQuestionCancel, {"", timed_out}},
      {"the wizard destroyed", Stop::Destroy, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui = std::make_shared<HookedUserInterface>();
    platform::SetUserInterface(ui);
    Session s;
    // Declaration 0 is sent, then its first status query meets a silent peer, which the transport
    // gives up after its time limit of 5 s; a later query for it is answered.
    s.rig.gateway.Statuses(0, {{kHang, 5s}, {200}});
    std::vector<Decl> decls(1);
    if (c.stop == Stop::ConnectionQuestionCancel) {
      // Another declaration's send fails once the query hangs.
      decls.emplace_back();
      s.rig.gateway.Sends(1, {{kEmptyAnswer, 1500ms}});
    }
    s.Open(decls);
    ASSERT_TRUE(s.rig.RunUntil([&] { return !Only(s.rig.gateway.CallsOf(0), false).empty(); }));
    ASSERT_NO_FATAL_FAILURE(GiveStop(s, c.stop, *ui));
    if (s.form) {
      // Boxes that the end of the last thread brings come within the next 100 ms.
      s.rig.RunUntil([] { return false; }, 1s);
      EXPECT_FALSE(s.form->IsSend());
      EXPECT_EQ(s.form->SendRound().SendThreadCount(), 0u);
    }
    // The query ran to its time limit, and no query followed it.
    const Calls queries = Only(s.rig.gateway.CallsOf(0), false);
    ASSERT_EQ(queries.size(), 1u);
    ASSERT_TRUE(queries[0].ended.has_value());
    EXPECT_EQ(*queries[0].ended - queries[0].at, 5s);
    // It got no answer: the declaration keeps the number and status of its send and carries the
    // query's error.
    EXPECT_EQ(s.D(0).FRefId, ScriptedGateway::Ref(0));
    EXPECT_EQ(s.D(0).FStatus, 301);
    ASSERT_NE(s.D(0).FLastError, nullptr);
    EXPECT_EQ(s.D(0).FLastError->GetText(), timed_out);
    // The connection question shows as an empty text: its first line depends on the network.
    std::vector<std::string> shown;
    for (const auto& b : Boxes()) shown.push_back(b.flags == (mb::kOkCancel | mb::kIconError) ? "" : b.text);
    EXPECT_EQ(shown, c.boxes);
    if (c.stop != Stop::Przerwij) continue;

    // "Kontynuuj" shows the error, asks again and sends nothing.
    s.form->Click(TControl::b_BreakResume);
    ASSERT_TRUE(s.rig.RunUntilStopped());
    EXPECT_EQ(s.D(0).FStatus, 200);
    EXPECT_EQ(Only(s.rig.gateway.CallsOf(0), true).size(), 1u);
    EXPECT_EQ(Only(s.rig.gateway.CallsOf(0), false).size(), 2u);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, timed_out);
  }
}

TEST_F(SendRound, NoStopCutsARequestShortOrSendsADeclarationTwice) {
  // What the gateway holds at the stop: the sends, or the first status queries after them.
  enum class Held { Sends, Queries };
  const struct {
    const char* name;
    Stop stop;
    uint8_t mode;
    Held held;
    int under_way;  // declarations whose requests are under way at the stop; the others never went out
  } cases[] = {
      {"Przerwij, one at a time", Stop::Przerwij, 2, Held::Sends, 1},
      {"Przerwij, all at once", Stop::Przerwij, 3, Held::Sends, 3},
      {"Kontynuuj while the send runs, one at a time", Stop::PrzerwijKontynuuj, 2, Held::Sends, 1},
      {"Kontynuuj while the sends run, all at once", Stop::PrzerwijKontynuuj, 3, Held::Sends, 3},
      {"the close question", Stop::CloseQuestionYes, 3, Held::Sends, 3},
      {"Cancel of the connection question", Stop::ConnectionQuestionCancel, 3, Held::Sends, 3},
      {"the wizard destroyed", Stop::Destroy, 3, Held::Sends, 3},
      {"the wizard destroyed, one at a time", Stop::Destroy, 2, Held::Sends, 1},
      {"Przerwij during the status queries", Stop::Przerwij, 3, Held::Queries, 3},
      {"the close question during the status queries", Stop::CloseQuestionYes, 3, Held::Queries, 3},
      {"the wizard destroyed during the status queries", Stop::Destroy, 3, Held::Queries, 3},
  };
  constexpr int kCount = 3;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetModuleState();
    ui = std::make_shared<HookedUserInterface>();
    platform::SetUserInterface(ui);
    {
      std::lock_guard lock(Callbacks().mutex);
      Callbacks().calls.clear();
    }
    Session s;
    s.list = &DeclarationList();
    // The gateway takes each declaration at once and answers its send, or else its first status
    // query, 3 s later.
    const bool queries_held = c.held == Held::Queries;
    for (int n = 0; n < kCount; ++n) {
      s.rig.gateway.Sends(n, {{301, queries_held ? 0s : 3s}});
      if (queries_held) s.rig.gateway.Statuses(n, {{200, 3s}});
    }
    std::vector<Decl> decls(kCount);
    if (c.stop == Stop::ConnectionQuestionCancel) {
      // A fourth declaration's send gets an empty answer while the others wait for theirs.
      decls.emplace_back();
      s.rig.gateway.Sends(kCount, {{kEmptyAnswer, 500ms}});
    }
    s.Open(decls, 0, c.mode);
    ASSERT_TRUE(s.rig.RunUntil(
        [&] { return static_cast<int>(Only(s.rig.gateway.Calls(), !queries_held).size()) >= c.under_way; }));
    ASSERT_NO_FATAL_FAILURE(GiveStop(s, c.stop, *ui, [&] {
      if (c.stop == Stop::Przerwij || c.stop == Stop::PrzerwijKontynuuj) {
        // The requests still run: "Kontynuuj" is offered at once, "Zamknij" only once they have
        // ended.
        EXPECT_FALSE(s.form->IsSend());
        EXPECT_EQ(s.view.break_caption, "Kontynuuj");
        EXPECT_TRUE(s.view.enabled[TControl::b_BreakResume]);
        EXPECT_TRUE(s.view.enabled[TControl::cb_ResumeContinue]);
        EXPECT_FALSE(s.view.enabled[TControl::bClose]);
        EXPECT_TRUE(s.view.busy);
        EXPECT_EQ(s.view.grid[1][1], queries_held ? "odbieranie" : "nadawanie");
      }
      if (c.stop == Stop::CloseQuestionYes) {
        // Still open while the requests wait for their answers.
        s.rig.RunUntil([] { return false; }, 1500ms);
        EXPECT_TRUE(s.view.ended.empty());
      }
    }));
    EXPECT_GE(s.rig.Elapsed(), 3s);
    if (c.stop == Stop::Przerwij) {
      EXPECT_TRUE(s.view.enabled[TControl::b_BreakResume]);
      EXPECT_TRUE(s.view.enabled[TControl::bClose]);
      EXPECT_FALSE(s.view.busy);
    }
    // "Kontynuuj" carried sending on to the end.
    const bool finished = c.stop == Stop::PrzerwijKontynuuj;
    // Its status query answered 200: the declaration was accepted with its UPO.
    const bool accepted = queries_held || finished;
    for (int n = 0; n < kCount; ++n) {
      SCOPED_TRACE(n);
      const std::string temp = "?t" + std::to_string(n);
      const char *ref = nullptr, *txt = nullptr, *upo = nullptr, *err = nullptr;
      int32_t status = -1;
      ASSERT_TRUE(GetStatusCore(temp.c_str(), &ref, &status, &txt, &upo, true, false, &err));
      if (n < c.under_way || finished) {
        // The answer that came after the stop is the declaration's, and the host heard of it; a
        // declaration whose send ran when "Kontynuuj" was pressed got no second thread.
        EXPECT_EQ(std::string(ref), ScriptedGateway::Ref(n));
        EXPECT_EQ(status, accepted ? 200 : 301);
        EXPECT_EQ(err, nullptr);
        if (accepted) EXPECT_NE(std::string(upo).find("<ns:upo>UPO " + std::to_string(n) + " 200"), std::string::npos);
        // Told of the send's number and, when it was accepted, of its end.
        const std::pair<std::string, std::string> told{temp, ScriptedGateway::Ref(n)};
        EXPECT_EQ(Callbacks().CallsFor(temp), (std::vector<std::pair<std::string, std::string>>(accepted ? 2 : 1, told)));
        EXPECT_EQ(Only(s.rig.gateway.CallsOf(n), true).size(), 1u);
        if (queries_held) EXPECT_EQ(Only(s.rig.gateway.CallsOf(n), false).size(), 1u);
      } else {
        EXPECT_STREQ(ref, "");
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(s.rig.gateway.CallsOf(n).empty());
      }
    }
    if (s.form && c.stop != Stop::CloseQuestionYes) {
      // The grid shows what the declarations hold.
      for (int n = 0; n < kCount; ++n) {
        EXPECT_EQ(s.view.grid[n + 1][2], n < c.under_way || finished ? ScriptedGateway::Ref(n) : "") << n;
        EXPECT_EQ(s.view.grid[n + 1][3], std::to_string(s.D(n).FStatus)) << n;
      }
      if (queries_held) EXPECT_EQ(s.view.grid[1][1], "przyjęte");
    }
    if (c.stop == Stop::ConnectionQuestionCancel) {
      EXPECT_EQ(Boxes().size(), 1u);
    } else if (c.stop != Stop::CloseQuestionYes) {
      EXPECT_TRUE(Boxes().empty());
    }
    if (c.stop != Stop::Przerwij || queries_held) continue;

    // "Kontynuuj" sends only what never went out; what did is asked after, never sent again.
    s.form->Click(TControl::b_BreakResume);
    ASSERT_TRUE(s.rig.RunUntilStopped());
    for (int n = 0; n < kCount; ++n) {
      SCOPED_TRACE(n);
      EXPECT_EQ(Only(s.rig.gateway.CallsOf(n), true).size(), 1u);
      EXPECT_EQ(s.D(n).FStatus, 200);
    }
    EXPECT_TRUE(Boxes().empty());
  }
}

TEST_F(SendRound, NoRequestStartsOnceTheWizardIsBeingDestroyed) {
  // One declaration more than may be sent at once: the last one waits for a thread to end.
  constexpr int kCount = MaxSendThreadCount + 1;
  Session s;
  // Declaration 0 is sent and accepted at once; the sends of the others are answered 3 s later.
  for (int n = 1; n < kCount; ++n) s.rig.gateway.Sends(n, {{301, 3s}});
  s.Open(std::vector<Decl>(kCount));
  // Declaration 0's thread has ended, and its end notice has posted the message that would start
  // the next thread; the host's application ends before that message is handled.
  ASSERT_TRUE(s.rig.RunUntil([&] {
    return s.D(0).FStatus == 200 && s.form->SendRound().SendThreadCount() == static_cast<size_t>(kCount - 2);
  }));
  ASSERT_GT(s.rig.dispatcher.pending(), 0u);
  const Calls before = s.rig.gateway.Calls();
  const auto destroyed_at = s.rig.clock.now();
  ASSERT_NO_FATAL_FAILURE(GiveStop(s, Stop::Destroy, *ui));
  // No request began after the destruction began; those under way then ran to their answers,
  // which the declarations hold.
  const Calls after = s.rig.gateway.Calls();
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].decl, before[i].decl) << i;
    EXPECT_LE(after[i].at, destroyed_at) << i;
    EXPECT_TRUE(after[i].ended.has_value()) << i;
  }
  for (int n = 1; n < kCount - 1; ++n) {
    EXPECT_EQ(s.D(n).FRefId, ScriptedGateway::Ref(n)) << n;
    EXPECT_EQ(s.D(n).FStatus, 301) << n;
  }
  EXPECT_TRUE(s.rig.gateway.CallsOf(kCount - 1).empty());
  EXPECT_EQ(s.D(kCount - 1).FStatus, 0);
  EXPECT_EQ(s.D(kCount - 1).FRefId, "");
}

TEST_F(SendRound, ABreakDuringASendWaitsForItsTimeLimitAndKontynuujSendsItAgain) {
  Session s;
  // A peer that never answers the first send; the transport gives up after 5 s.
  s.rig.gateway.Sends(0, {{sendrig::kHang, 5s}, {301}});
  s.Open({{}});
  ASSERT_TRUE(s.rig.RunUntil([&] { return !s.rig.gateway.Calls().empty(); }));
  s.form->Click(TControl::b_BreakResume);
  s.rig.RunUntil([] { return false; }, 3s);
  EXPECT_EQ(s.form->SendRound().SendThreadCount(), 1u);
  // "Kontynuuj" is offered while the send runs; "Zamknij" is not.
  EXPECT_FALSE(s.view.enabled[TControl::bClose]);
  EXPECT_TRUE(s.view.enabled[TControl::b_BreakResume]);
  ASSERT_TRUE(s.rig.RunUntil([&] { return s.form->SendRound().SendThreadCount() == 0; }));
  EXPECT_GE(s.rig.Elapsed(), 5s);
  // The send got no answer: the declaration carries the connection error and no number, and the
  // error waits to be shown until sending goes on.
  ASSERT_NE(s.D(0).FLastError, nullptr);
  EXPECT_EQ(s.D(0).FLastError->GetText(), "Wystąpił problem połączeniem: \"Operation timed out\"");
  EXPECT_EQ(s.D(0).FRefId, "");
  EXPECT_TRUE(Boxes().empty());
  EXPECT_TRUE(s.view.enabled[TControl::b_BreakResume]);
  EXPECT_TRUE(s.view.enabled[TControl::bClose]);

  s.form->Click(TControl::b_BreakResume);
  ASSERT_TRUE(s.rig.RunUntilStopped());
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].text, "Wystąpił problem połączeniem: \"Operation timed out\"");
  EXPECT_EQ(Only(s.rig.gateway.CallsOf(0), true).size(), 2u);
  EXPECT_EQ(s.D(0).FRefId, ScriptedGateway::Ref(0));
  EXPECT_EQ(s.D(0).FStatus, 200);
}

TEST_F(SendRound, ADeclarationAddedDuringARoundWaitsForTheNextWizard) {
  const struct {
    const char* name;
    int32_t added_status;  // 300: one that would be asked after, though it has no number
    bool resume;
  } cases[] = {
      {"one added in every callback", 0, false},
      {"one awaiting an answer, with do skutku", 300, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetModuleState();
    Session s;
    s.list = &DeclarationList();
    int added = 0;
    Callbacks().action = [&](const char*, const char*) {
      const char* id = nullptr;
      AddXMLCore("<Deklaracja/>", nullptr, c.added_status, "dodana", &id);
      ++added;
    };
    s.Open({{}, {}}, 0, 3, c.resume);
    // The rounds end: no chain of rounds follows the additions.
    ASSERT_TRUE(s.rig.RunUntilStopped());
    EXPECT_GT(added, 0);
    EXPECT_EQ(DeclarationList().Count(), 2 + added);
    for (int n = 0; n < 2; ++n) EXPECT_EQ(s.D(n).FStatus, 200) << n;
    // Nothing went out for the added ones: every request belongs to the two declarations.
    for (const auto& call : s.rig.gateway.Calls()) EXPECT_TRUE(call.decl == 0 || call.decl == 1) << call.number;
    for (int n = 2; n < DeclarationList().Count(); ++n) {
      EXPECT_FALSE(s.D(n).FWhenSending) << n;
      EXPECT_EQ(s.D(n).FStatus, c.added_status) << n;
      EXPECT_EQ(s.D(n).FLastError, nullptr) << n;
    }
    EXPECT_TRUE(Boxes().empty());
    s.form.reset();
    Callbacks().action = nullptr;
  }
}

TEST_F(SendRound, ThreeAnswers101LeaveNoNumberSoTheSendFailsAndALaterRoundSendsAgain) {
  for (const bool user_break : {false, true}) {
    SCOPED_TRACE(user_break);
    ui = std::make_shared<HookedUserInterface>();
    platform::SetUserInterface(ui);
    Session s;
    s.rig.gateway.Sends(0, {{101}, {101}, {101}, {301}});
    s.Open({{}});
    if (user_break) {
      // "Przerwij" between the answers 101 reports nothing; "Kontynuuj" sends on.
      ASSERT_TRUE(s.rig.RunUntil([&] { return !s.rig.gateway.Calls().empty(); }));
      s.form->Click(TControl::b_BreakResume);
      ASSERT_TRUE(s.rig.RunUntil([&] { return s.form->SendRound().SendThreadCount() == 0; }));
      s.form->Click(TControl::b_BreakResume);
    }
    ASSERT_TRUE(s.rig.RunUntilStopped());
    EXPECT_EQ(Only(s.rig.gateway.CallsOf(0), true).size(), 4u);
    // Never asked after without a number.
    for (const auto& q : Only(s.rig.gateway.Calls(), false)) EXPECT_EQ(q.number, ScriptedGateway::Ref(0));
    if (user_break) {
      EXPECT_TRUE(Boxes().empty());
    } else {
      ASSERT_EQ(Boxes().size(), 1u);
      EXPECT_EQ(Boxes()[0].text, "Bramka nie nadała dokumentowi numeru referencyjnego (status 101).");
      EXPECT_EQ(Boxes()[0].flags, mb::kOk);
    }
    // Sent again (by the extra round, or on "Kontynuuj"), it went on to its UPO.
    EXPECT_EQ(s.D(0).FRefId, ScriptedGateway::Ref(0));
    EXPECT_EQ(s.D(0).FStatus, 200);
    EXPECT_EQ(s.D(0).FLastError, nullptr);
  }
}

TEST_F(SendRound, AnAcceptedAnswerWithoutAUpoIsAskedAgainAndThenEndsWithTheMissingReceipt) {
  const std::string missing =
      "Dokument o numerze referencyjnym REF-0 został przyjęty (status 200), ale bramka nie przesłała UPO. Proszę "
      "później ponownie sprawdzić status dokumentu, aby pobrać UPO.";
  const Reply no_upo{200, 0ms, Upo::Missing};
  // Seven queries of the first round without it, then the UPO.
  std::vector<Reply> first_round_without(7, no_upo);
  first_round_without.push_back({200});
  const struct {
    const char* name;
    std::vector<Reply> statuses;
    uint16_t swn;
    bool resume;
    size_t queries;
    bool receipt;
  } cases[] = {
      {"an empty UPO, then the UPO", {{200, 0ms, Upo::Empty}, {200}}, 0, false, 2, true},
      {"no UPO in the first round, the UPO in the extra round", first_round_without, 0, false, 8, true},
      {"never a UPO", {no_upo}, 0, false, 14, false},
      {"never a UPO, do skutku", {{200, 0ms, Upo::Empty}}, 0, true, 14, false},
      {"never a UPO, one query a round", {no_upo}, swnHideResumeContinue, false, 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui = std::make_shared<HookedUserInterface>();
    platform::SetUserInterface(ui);
    {
      std::lock_guard lock(Callbacks().mutex);
      Callbacks().calls.clear();
    }
    Session s;
    s.rig.gateway.Statuses(0, c.statuses);
    s.Open({{}}, c.swn, 3, c.resume);
    ASSERT_TRUE(s.rig.RunUntilStopped());
    EXPECT_EQ(Only(s.rig.gateway.CallsOf(0), false).size(), c.queries);
    EXPECT_EQ(s.D(0).FStatus, 200);
    EXPECT_EQ(s.view.grid[1][1], "przyjęte");
    if (c.receipt) {
      EXPECT_NE(s.D(0).FUPO.find("<ns:upo>UPO 0 200</ns:upo>"), std::string::npos);
      EXPECT_EQ(s.D(0).FLastError, nullptr);
      EXPECT_TRUE(Boxes().empty());
    } else {
      ASSERT_NE(s.D(0).FLastError, nullptr);
      EXPECT_EQ(s.D(0).FLastError->GetText(), missing);
      ASSERT_EQ(Boxes().size(), 1u);
      EXPECT_EQ(Boxes()[0].text, missing);
    }
    // The host heard of the send's number and of the end, accepted; when the extra round asked,
    // also of that thread's first answer.
    const auto told = Callbacks().CallsFor("?t0");
    EXPECT_EQ(told.size(), c.receipt ? 2u : 3u);
    for (const auto& call : told) EXPECT_EQ(call.second, "REF-0");
    EXPECT_TRUE(s.form->SendRound().AllFinal());
  }
}

TEST(SendGridCellStyle, OnlyTheStatusColumnIsColoured) {
  const struct {
    int column, row;
    const char* text;
    TSendGridCellStyle style;
  } cases[] = {
      {3, 1, "200", {true, 0x008000}},  {3, 1, "400", {true, 0xFF0000}}, {3, 5, "413", {true, 0xFF0000}},
      {3, 1, "399", {false, 0}},        {3, 1, "301", {false, 0}},       {3, 1, "abc", {false, 0}},
      {3, 1, "", {false, 0}},           {3, 1, "-400", {false, 0}},      {3, 0, "200", {false, 0}},
      {2, 1, "200", {false, 0}},        {4, 1, "500", {false, 0}},       {3, 1, "200 ", {false, 0}},
  };
  for (const auto& c : cases) {
    const TSendGridCellStyle s = SendGridCellStyle(c.column, c.row, c.text);
    EXPECT_EQ(s.bold, c.style.bold) << c.column << " " << c.text;
    EXPECT_EQ(s.color, c.style.color) << c.column << " " << c.text;
  }
}

}  // namespace

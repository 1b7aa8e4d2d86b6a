// The sending page of the wizard: send rounds, their threads, the grid, the errors of ended
// threads, break and continue, and closing while threads run.
#include "module/UDorvane_SendRound.h"

#include <algorithm>
#include <numeric>

#include "EDeklaracje/UEDeklaracjeComponents.h"
#include "lib/UVeskLIBUtils.h"
#include "platform/Clock.h"
#include "platform/Dispatcher.h"
#include "platform/MessageBox.h"
#include "platform/Utf.h"

namespace {

using namespace std::chrono_literals;

namespace mb = platform::mb;

constexpr auto kTimerInterval = 100ms;
constexpr auto kStartPause = 1ms;
constexpr auto kStopPause = 1s;
constexpr auto kCloseWait = 10s;
constexpr auto kCloseWaitStep = 100ms;
constexpr auto kThreadWaitStep = 10ms;

constexpr const char* kGridHeaders[] = {"dane", "stan", "identyfikator", "status", "opis"};

std::string StateText(TXMLDataState state, bool user_break) {
  switch (state) {
    case TXMLDataState::ds_ToSign:
    case TXMLDataState::ds_Signed:
      return user_break ? "przerwane" : "oczekiwanie";
    case TXMLDataState::ds_WhenSending:
      return user_break ? "przerwane" : "nadawanie";
    case TXMLDataState::ds_DataExpect:
      return user_break ? "odbieranie przerwane" : "odbieranie";
    case TXMLDataState::ds_SentAccept:
      return "przyjęte";
    case TXMLDataState::ds_IsNotAccept:
      return "odrzucone";
  }
  return {};
}

}  // namespace

TSendGridCellStyle SendGridCellStyle(int column, int row, const std::string& text) {
  if (column != 3 || row == 0) return {};
  if (text == "200") return {true, 0x008000};
  if (vesklib::ParseInteger(text).value_or(0) >= 400) return {true, 0xFF0000};
  return {};
}

bool TDorvane_SendRound::TDeclarationSet::Add(const TXMLDataPtr& d) {
  if (!FIndex.insert(d.get()).second) return false;
  FItems.push_back(d);
  return true;
}

void TDorvane_SendRound::TDeclarationSet::Clear() {
  FIndex.clear();
  FItems.clear();
}

TDorvane_SendRound::TDorvane_SendRound(IDorvane_SendView& view, IDorvane_SendRoundWindow& window,
                                       platform::Dispatcher& dispatcher, TSendServices services)
    : FView(view), FWindow(window), FDispatcher(dispatcher), FServices(std::move(services)) {
  FTimer2 = FServices.timer(kTimerInterval, [this] {
    if (!FDestroying) Timer2Timer();
  });
  FTimer3 = FServices.timer(kTimerInterval, [this] {
    if (!FDestroying) Timer3Timer();
  });
}

// Normally the window's destruction has stopped the threads already.
TDorvane_SendRound::~TDorvane_SendRound() { Destroy(); }

void TDorvane_SendRound::SetSWNParam(uint16_t param) {
  FSWNParam = param;
  if ((param & swnHideResumeContinue) != 0) {
    FView.SetChecked(TControl::cb_ResumeContinue, false);
    FView.SetVisible(TControl::cb_ResumeContinue, false);
  } else {
    FView.SetVisible(TControl::cb_ResumeContinue, true);
  }
}

int32_t TDorvane_SendRound::DeclarationCount() const { return List() != nullptr ? List()->Count() : 0; }

size_t TDorvane_SendRound::ActiveSendThreadCount() const {
  return static_cast<size_t>(std::count_if(FSendThreadList.begin(), FSendThreadList.end(),
                                           [](const auto& t) { return !t->Finished(); }));
}

// ---- Starting, carrying on and stopping a send round ----

void TDorvane_SendRound::StartSending() {
  // Nothing starts once the window is going.
  if (FDestroying) return;
  FillSendGrid();
  FTimer3->Stop();
  FSendLoop = 0;
  FIsSend = true;
  FView.SetEnabled(TControl::bClose, false);
  UpdateSendButtons();
  if (TXMLDataList* list = List(); !FRoundDeclarationsTaken && list != nullptr) {
    FRoundDeclarationsTaken = true;
    for (int32_t i = 0; i < list->Count(); ++i) FRoundDeclarations.Add(list->Item(i));
  }
  // A declaration whose send failed in the round before is tried again now. When nothing is left
  // for the round, a new one begins, so that declarations still being processed are asked again.
  FFailedInRound.Clear();
  if (NothingLeftForRound()) FListOfSentData.Clear();
  RestartSendScan();
  // Before the first threads: a round that ends at once gives the cursor back at its end.
  FView.SetGridBusyCursor(true);
  SendNext();
}

void TDorvane_SendRound::RestartSendScan() {
  FSendScan = 0;
  FSendScanGeneration = List() != nullptr ? List()->Generation() : 0;
}

bool TDorvane_SendRound::HasRunningThread(const TXMLData* data) const {
  return std::any_of(FSendThreadList.begin(), FSendThreadList.end(),
                     [data](const auto& t) { return t->XMLData().get() == data; });
}

bool TDorvane_SendRound::NeedsSendThread(const TXMLData& data) const {
  return TakesPartInRounds(data) && !FListOfSentData.Contains(&data) && !FFailedInRound.Contains(&data) &&
         !HasRunningThread(&data) && GatewayWorkOf(data) != TGatewayWork::None;
}

bool TDorvane_SendRound::AllWentThroughRound() const {
  const TXMLDataList* list = List();
  if (list == nullptr) return true;
  for (int32_t i = 0; i < list->Count(); ++i) {
    const TXMLData* d = list->GetItems(i);
    if (TakesPartInRounds(*d) && !FListOfSentData.Contains(d) && !FFailedInRound.Contains(d)) return false;
  }
  return true;
}

bool TDorvane_SendRound::NothingLeftForRound() const {
  const TXMLDataList* list = List();
  if (list == nullptr) return true;
  for (int32_t i = 0; i < list->Count(); ++i) {
    const TXMLData* d = list->GetItems(i);
    if (TakesPartInRounds(*d) && !FListOfSentData.Contains(d) && GatewayWorkOf(*d) != TGatewayWork::None) return false;
  }
  return true;
}

void TDorvane_SendRound::StartSendThread(const TXMLDataPtr& data, int32_t index) {
  TSendThreadSettings settings;
  settings.dispatcher = &FDispatcher;
  settings.clock = FServices.clock;
  settings.gateway = FServices.gateway;
  settings.test = FTest;
  settings.query_once = (FSWNParam & swnHideResumeContinue) != 0;
  settings.max_send_threads = MaxSendThreads();
  FSendThreadList.push_back(std::make_unique<TSendThread>(static_cast<ISendThreadOwner&>(*this), std::move(settings), data, index, FNextThreadId++));
  UpdateGridRowOf(data.get(), index);
}

void TDorvane_SendRound::SendNext() {
  const auto threads_allowed = [this] { return static_cast<int32_t>(FSendThreadList.size()) < MaxSendThreads(); };
  TXMLDataList* const list = List();
  if (list == nullptr || !SendingAllowed() || !threads_allowed()) {
    UpdateSendButtons();
    return;
  }
  // The walk goes on where the last one stopped; what lies before needs no thread in this round.
  // A nested SendNext (messages are processed after each start) carries the same walk on, and a
  // change of the list makes it start again from the top.
  while (SendingAllowed() && threads_allowed()) {
    if (list->Generation() != FSendScanGeneration) RestartSendScan();
    if (FSendScan >= list->Count()) break;
    const int32_t index = FSendScan++;
    const TXMLDataPtr data = list->Item(index);
    if (!NeedsSendThread(*data)) continue;
    StartSendThread(data, index);
    FServices.clock->sleepFor(kStartPause);
    FDispatcher.processMessages();
  }
  if (SendingAllowed() && FSendThreadList.empty()) {
    // The send round has ended.
    StopSending();
    if (FView.Checked(TControl::cb_ResumeContinue)) {
      if (!FUserBreak && !AllFinal()) {
        FListOfSentData.Clear();
        StartSending();
      }
    } else if (AllWentThroughRound()) {
      const int32_t raised = FSendLoop + 1;
      FSendLoop = raised;
      if (raised < MaxSendLoop && !FUserBreak && !AllFinal()) {
        StartSending();
        FSendLoop = raised;
      }
    }
  }
  UpdateSendButtons();
}

void TDorvane_SendRound::StopSending() {
  for (auto it = FSendThreadList.rbegin(); it != FSendThreadList.rend(); ++it) (*it)->Terminate();
  FServices.clock->sleepFor(kStopPause);
  FIsSend = false;
  UpdateSendButtons();
  if ((FSWNParam & swnCloseWhenStopped) != 0) FTimer3->Start();
  FillSendGrid();
}

bool TDorvane_SendRound::AllFinal() const {
  const TXMLDataList* list = List();
  if (list == nullptr) return true;
  for (int32_t i = 0; i < list->Count(); ++i) {
    const TXMLData& d = *list->GetItems(i);
    const TXMLDataState s = d.State();
    if (s != TXMLDataState::ds_Signed && s != TXMLDataState::ds_WhenSending && s != TXMLDataState::ds_DataExpect) {
      continue;
    }
    // Before the first round every declaration counts; after it, only those the rounds serve and
    // can still carry on (one that has nothing to send and no number to ask after cannot).
    if (!FRoundDeclarationsTaken || (TakesPartInRounds(d) && GatewayWorkOf(d) != TGatewayWork::None)) return false;
  }
  return true;
}

void TDorvane_SendRound::BreakOrResume() {
  if (FClosing || FDestroying) return;
  if (FIsSend) {
    FSendThreadsTerminate = true;
    const uint16_t saved = FSWNParam;
    FSWNParam = static_cast<uint16_t>(FSWNParam & ~swnCloseWhenStopped);
    StopSending();
    FSWNParam = saved;
  } else {
    FSendThreadsTerminate = false;
    FUserBreak = false;
    // Errors that threads left while they were told to stop are shown now.
    if (!FLastErrors.empty()) FTimer2->Start();
    StartSending();
  }
}

void TDorvane_SendRound::UpdateSendButtons() {
  const bool keep = (FSWNParam & swnKeepBreakControls) != 0;
  const bool no_resume_box = (FSWNParam & swnHideResumeContinue) != 0;
  if (FIsSend) {
    if (!keep) {
      FView.SetBreakResumeButton("Przerwij", false);
      FView.SetVisible(TControl::b_BreakResume, true);
      if (!no_resume_box) FView.SetVisible(TControl::cb_ResumeContinue, true);
    }
  } else if (!keep) {
    FView.SetBreakResumeButton("Kontynuuj", true);
    const bool shown = !AllFinal();
    FView.SetVisible(TControl::b_BreakResume, shown);
    if (!no_resume_box) FView.SetVisible(TControl::cb_ResumeContinue, shown);
  }
  // After a break, "Kontynuuj" is offered at once, also while a thread from before the break still
  // runs its request: no second thread starts for a declaration that has one. Closing waits until
  // no thread runs.
  const bool close_enabled = FSendThreadList.empty();
  const bool break_enabled = !FTimer3->Enabled();
  FView.SetEnabled(TControl::b_BreakResume, break_enabled);
  FView.SetEnabled(TControl::cb_ResumeContinue, break_enabled);
  FView.SetEnabled(TControl::bClose, close_enabled);
  if (close_enabled) FView.SetGridBusyCursor(false);
}

// ---- End notices and errors ----

void TDorvane_SendRound::SendThreadTerminated(uint64_t id) {
  const auto it = std::find_if(FSendThreadList.begin(), FSendThreadList.end(),
                               [id](const auto& t) { return t->Id() == id; });
  if (it == FSendThreadList.end()) return;
  const std::unique_ptr<TSendThread> thread = std::move(*it);
  FSendThreadList.erase(it);
  // The thread posted this notice as its last act, so joining it takes no time.
  thread->Join();
  if (FDestroying) return;
  const TXMLDataPtr& data = thread->XMLData();
  switch (thread->Outcome()) {
    case TSendThread::TOutcome::Failed:
      FFailedInRound.Add(data);
      break;
    case TSendThread::TOutcome::Stopped:
      // It still has to go through the round; the walk looks at it again.
      RestartSendScan();
      break;
    case TSendThread::TOutcome::WentThrough:
      break;
  }
  if (const IErrorPtr error = data->FLastError) {
    FTimer2->Stop();
    if (!FSendThreadsTerminate) FTimer2->Start();
    AddLastError(error);
  }
  // While errors wait to be shown, an ended thread carries the round on no further.
  if (FLastErrors.empty() && !FSendThreadsTerminate) {
    FWindow.PostSendNext();
  } else {
    // Nothing else follows this end: the buttons show it at once, so that after a break the
    // end of the last thread enables "Zamknij" and takes the busy cursor away.
    UpdateSendButtons();
  }
}

void TDorvane_SendRound::AddLastError(const IErrorPtr& error) {
  if (!error) return;
  if (!FLastErrorKeys.emplace(error->GetId(), error->GetText()).second) return;
  FLastErrors.push_back(error);
}

void TDorvane_SendRound::Timer2Timer() {
  FTimer2->Stop();
  ShowLastErrors();
}

void TDorvane_SendRound::ShowLastErrors() {
  // A box is open already: what came since is shown after it.
  if (FShowingErrors) return;
  const std::vector<IErrorPtr> errors = std::exchange(FLastErrors, {});
  FLastErrorKeys.clear();
  if (errors.empty()) return;
  FShowingErrors = true;
  struct Shown {
    bool& flag;
    ~Shown() { flag = false; }
  } shown{FShowingErrors};
  if (errors.size() == 1 && errors[0]->GetId() == kErrorConnectionWithoutReason) {
    const int answer = vesklib::ShowMessageBox(ConnectionErrorText(errors[0]), "UWAGA!", mb::kOkCancel | mb::kIconError);
    if (answer == mb::kIdCancel) {
      FUserBreak = true;
      StopSending();
    } else {
      // The declarations that failed start again at once.
      FFailedInRound.Clear();
      RestartSendScan();
      FWindow.PostSendNext();
    }
  } else {
    if (errors.size() == 1) {
      vesklib::ShowMessageBox(errors[0]->GetText(), "UWAGA!", mb::kOk);
    } else {
      std::string text;
      for (const IErrorPtr& e : errors) text += (text.empty() ? "" : "\r\n\r\n") + e->GetText();
      vesklib::ShowMessageBox(text, "UWAGA! Wystąpiły następujące błędy:", mb::kOk);
    }
    // The round goes on with the declarations that have not failed.
    FWindow.PostSendNext();
  }
  FShowingErrors = false;
  if (!FLastErrors.empty() && !FSendThreadsTerminate) FTimer2->Start();
}

std::string TDorvane_SendRound::ConnectionErrorText(const IErrorPtr& error) const {
  std::string text = FWindow.InternetConnected() ? "Nie można nawiązać połączenia z serwerem. Proszę usunąć blokadę."
                                         : "Brak połączenia z internetem. Proszę podłączyć internet.";
  if (error && !error->GetText().empty()) text += "\r\nSzczegóły błędu: " + error->GetText();
  return text;
}

void TDorvane_SendRound::AddToListOfSentData(const TXMLDataPtr& data) {
  FListOfSentData.Add(data);
  UpdateSendButtons();
}

// ---- The grid ----

void TDorvane_SendRound::FillSendGrid() {
  const int32_t count = DeclarationCount();
  FView.SetGridRowCount(std::max(count + 1, 2));
  for (int c = 0; c < 5; ++c) FView.SetGridCell(c, 0, kGridHeaders[c]);
  for (int32_t i = 0; i < count; ++i) {
    const TXMLData& d = *List()->GetItems(i);
    std::string title = Utf8ToText(d.FTitle);
    if (title.empty()) title = count < 2 ? "Dane XML" : "Dane XML " + std::to_string(i + 1);
    FView.SetGridCell(0, i + 1, title);
    UpdateGridRow(i);
  }
  if (count == 0) {
    for (int c = 0; c < 5; ++c) FView.SetGridCell(c, 1, "");
  }
  FitLastGridColumn();
}

void TDorvane_SendRound::FitLastGridColumn() {
  const std::vector<int> widths = FView.GridColumnWidths();
  if (widths.empty()) return;
  const int line = FView.GridLineWidth();
  const int used = std::accumulate(widths.begin(), widths.end(), 0, [line](int sum, int w) { return sum + w + line; });
  const int last = widths.back() + FView.GridClientWidth() - used;
  // A column cannot be narrower than nothing, even when the others overflow the grid.
  FView.SetGridColumnWidth(static_cast<int>(widths.size()) - 1, std::max(last, 0));
}

void TDorvane_SendRound::UpdateGridRow(int32_t I) {
  if (I < 0 || I >= DeclarationCount()) return;
  const TXMLData& d = *List()->GetItems(I);
  const int row = I + 1;
  FView.SetGridCell(1, row, StateText(d.State(), FUserBreak));
  FView.SetGridCell(2, row, Utf8ToText(d.FRefId));
  FView.SetGridCell(3, row, std::to_string(d.FStatus));
  FView.SetGridCell(4, row, platform::SanitizeUtf8(d.FStatusTxt));
}

void TDorvane_SendRound::UpdateGridRowOf(const TXMLData* data, int32_t index_hint) {
  const TXMLDataList* list = FDestroying ? nullptr : List();
  if (list == nullptr) return;
  if (index_hint < 0 || index_hint >= list->Count() || list->GetItems(index_hint) != data) {
    index_hint = list->IndexOf(data);
  }
  UpdateGridRow(index_hint);
}

// ---- Closing ----

void TDorvane_SendRound::WaitForSendThreads(std::optional<std::chrono::milliseconds> limit, std::chrono::milliseconds step) {
  if (FSendThreadList.empty()) return;
  platform::Clock& clock = *FServices.clock;
  const auto start = clock.now();
  FDispatcher.processMessages();
  while (!FSendThreadList.empty() && (!limit || clock.now() - start < *limit)) {
    clock.sleepFor(step);
    FDispatcher.processMessages();
  }
}

void TDorvane_SendRound::TerminateSendThreadsAndWait() {
  for (auto it = FSendThreadList.rbegin(); it != FSendThreadList.rend(); ++it) (*it)->Terminate();
  // A thread that has stopped may still be in a request or a pause; its synchronized steps and
  // its end notice need the window's messages.
  WaitForSendThreads(std::nullopt, kThreadWaitStep);
}

void TDorvane_SendRound::WaitBeforeClosing() {
  FView.SetEnabled(TControl::bClose, false);
  vesklib::BeginWaitCursor();
  WaitForSendThreads(kCloseWait, kCloseWaitStep);
  vesklib::EndWaitCursor();
}

bool TDorvane_SendRound::CloseQuery() {
  if (!FIsSend) return true;
  if (vesklib::ShowMessageBox("Czy przerwać wysyłanie?", "UWAGA!", mb::kYesNo | mb::kIconQuestion) != mb::kIdYes) {
    return false;
  }
  // Only a break before any declaration got its thread counts as the user's.
  FUserBreak = true;
  for (int32_t i = 0; i < DeclarationCount(); ++i) {
    if (List()->GetItems(i)->State() >= TXMLDataState::ds_WhenSending) {
      FUserBreak = false;
      break;
    }
  }
  FSendThreadsTerminate = true;
  StopSending();
  FTimer3->Start();
  UpdateSendButtons();
  return false;
}

void TDorvane_SendRound::Timer3Timer() {
  if (!FSendThreadList.empty()) return;
  FTimer3->Stop();
  FWindow.Close();
}

void TDorvane_SendRound::BeginClosing() {
  FSendThreadsTerminate = true;
  FClosing = true;
  FTimer2->Stop();
  FTimer3->Stop();
}

void TDorvane_SendRound::Destroy() {
  FDestroying = true;
  TerminateSendThreadsAndWait();
}

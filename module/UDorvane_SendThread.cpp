#include "module/UDorvane_SendThread.h"

#include <condition_variable>
#include <exception>
#include <mutex>

#include "module/UDorvane_Form.h"
#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "platform/Dispatcher.h"

namespace {

using namespace std::chrono_literals;

// A send answered with kStatusSendAgain is repeated after a pause, kMaxSends sends in all.
constexpr auto kResendPause = 1s;
constexpr int kMaxSends = 3;
constexpr int32_t kStatusSendAgain = 101;
// A declaration still being processed is asked after once a pause, until the window has passed
// since the first query began.
constexpr auto kQueryPause = 1s;
constexpr auto kQueryWindow = 7s;

bool StillOpen(TXMLDataState s) { return s == TXMLDataState::ds_WhenSending || s == TXMLDataState::ds_DataExpect; }

// The status of an accepted declaration.
bool IsAccepted(int32_t status) { return status >= 200 && status <= 298; }

// An accepted answer that brought no UPO (a send's answer never does) is not the end: the
// declaration is asked after for its receipt.
bool AwaitsReceipt(const TSendDataEDeklaracje& c) { return IsAccepted(c.Status()) && !c.AnswerHasUPO(); }

// The answer goes into the declaration, except that one still awaiting its receipt gives only
// its reference number, so that the declaration stays open. Window thread.
void TakeGatewayAnswer(const TSendDataEDeklaracje& c, TXMLData& d) {
  if (AwaitsReceipt(c)) {
    d.FRefId = c.NrRef();
  } else {
    CopyGatewayAnswer(c, d);
  }
}

// What a send may change in a declaration, kept to be put back when the send comes to nothing.
struct TDeclarationValues {
  TDeclarationValues() = default;
  explicit TDeclarationValues(const TXMLData& d)
      : ref_id(d.FRefId), status(d.FStatus), status_txt(d.FStatusTxt), upo(d.FUPO) {}
  void RestoreInto(TXMLData& d) const {
    d.FRefId = ref_id;
    d.FStatus = status;
    d.FStatusTxt = status_txt;
    d.FUPO = upo;
  }
  std::string ref_id;
  int32_t status = 0;
  std::string status_txt;
  std::string upo;
};

// What a status query may change in the client; compared before and after a failed query to tell
// a query that got an answer from one that got none.
struct ClientAnswer {
  int32_t status;
  std::string opis;
  std::string output;

  explicit ClientAnswer(const TSendDataEDeklaracje& c) : status(c.Status()), opis(c.StatusOpis()), output(c.OutputData()) {}
  bool SameAs(const TSendDataEDeklaracje& c) const {
    return status == c.Status() && opis == c.StatusOpis() && output == c.OutputData();
  }
};

// A timer on a thread of its own that waits on the real clock and hands each expiry to the
// window's thread through the dispatcher. What a posted expiry needs outlives the timer; an
// expiry that arrives after a Stop, a restart or the timer's end does nothing.
class DispatcherTimer final : public IFormTimer {
 public:
  DispatcherTimer(platform::Dispatcher& dispatcher, std::chrono::milliseconds interval, std::function<void()> handler)
      : state_(std::make_shared<State>()), dispatcher_(dispatcher), interval_(interval) {
    state_->handler = std::move(handler);
  }

  ~DispatcherTimer() override {
    {
      std::lock_guard lock(state_->mutex);
      state_->alive = false;
      state_->enabled = false;
    }
    state_->cv.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void Start() override {
    {
      std::lock_guard lock(state_->mutex);
      state_->enabled = true;
      ++state_->generation;
      state_->due = std::chrono::steady_clock::now() + interval_;
    }
    state_->cv.notify_all();
    if (!thread_.joinable()) thread_ = std::thread([this] { Wait(); });
  }

  void Stop() override {
    {
      std::lock_guard lock(state_->mutex);
      state_->enabled = false;
      ++state_->generation;
    }
    state_->cv.notify_all();
  }

  bool Enabled() const override {
    std::lock_guard lock(state_->mutex);
    return state_->enabled;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    bool alive = true;
    bool enabled = false;
    uint64_t generation = 0;
    std::chrono::steady_clock::time_point due;
    std::function<void()> handler;
  };

  void Wait() {
    std::unique_lock lock(state_->mutex);
    while (state_->alive) {
      if (!state_->enabled) {
        state_->cv.wait(lock);
        continue;
      }
      if (state_->cv.wait_until(lock, state_->due) == std::cv_status::no_timeout) continue;
      if (!state_->enabled || std::chrono::steady_clock::now() < state_->due) continue;
      const uint64_t generation = state_->generation;
      state_->due += interval_;
      lock.unlock();
      dispatcher_.post([state = state_, generation] {
        {
          std::lock_guard guard(state->mutex);
          if (!state->alive || !state->enabled || state->generation != generation) return;
        }
        state->handler();
      });
      lock.lock();
    }
  }

  std::shared_ptr<State> state_;
  platform::Dispatcher& dispatcher_;
  std::chrono::milliseconds interval_;
  std::thread thread_;
};

}  // namespace

TSendServices DefaultSendServices(platform::Dispatcher& dispatcher) {
  TSendServices s;
  s.clock = &platform::SystemClock();
  s.timer = [&dispatcher](std::chrono::milliseconds interval, std::function<void()> handler) {
    return std::make_unique<DispatcherTimer>(dispatcher, interval, std::move(handler));
  };
  s.gateway = [] { return std::make_unique<TSendDataEDeklaracje>(); };
  return s;
}

TGatewayWork GatewayWorkOf(const TXMLData& data) {
  const TXMLDataState state = data.State();
  if (state == TXMLDataState::ds_SentAccept || state == TXMLDataState::ds_IsNotAccept) return TGatewayWork::None;
  if (IsReferenceNumber(data.FRefId)) return TGatewayWork::Ask;
  const int32_t s = data.FStatus;
  const bool to_send = s <= 0 || (s >= 100 && s <= 198 && s != 102);
  return to_send && !data.FSignedData.empty() ? TGatewayWork::Send : TGatewayWork::None;
}

std::string NoReferenceNumberText(int32_t status) {
  return "Bramka nie nadała dokumentowi numeru referencyjnego (status " + std::to_string(status) + ").";
}

std::string MissingReceiptText(const std::string& ref_id, int32_t status) {
  return "Dokument o numerze referencyjnym " + Utf8ToText(ref_id) + " został przyjęty (status " +
         std::to_string(status) +
         "), ale bramka nie przesłała UPO. Proszę później ponownie sprawdzić status dokumentu, aby pobrać UPO.";
}

void CopyGatewayAnswer(const TSendDataEDeklaracje& client, TXMLData& data) {
  data.FRefId = client.NrRef();
  data.FStatus = client.Status();
  data.FStatusTxt = platform::Utf8ToSystemCodePage(client.StatusOpis());
  data.FUPO = client.OutputData();
}

TSendThread::TSendThread(TDorvane_Form& AForm, TXMLDataPtr AXMLData, int32_t AIndex, uint64_t AId)
    : FForm(AForm),
      FDispatcher(AForm.FDispatcher),
      FClock(*AForm.FServices.clock),
      FXMLData(std::move(AXMLData)),
      FIndex(AIndex),
      FId(AId),
      FTest(AForm.Test()),
      FQueryOnce((AForm.SWNParam() & swnHideResumeContinue) != 0),
      FMaxSendThreads(AForm.MaxSendThreads()) {
  FXMLData->FWhenSending = true;
  FThread = std::thread([this] { Execute(); });
}

TSendThread::~TSendThread() {
  Terminate();
  Join();
}

void TSendThread::Join() {
  if (FThread.joinable()) FThread.join();
}

void TSendThread::Synchronize(const std::function<void()>& fn) { FDispatcher.invokeBlocking(fn); }

void TSendThread::Execute() {
  try {
    Run();
  } catch (...) {
    // A failure that did not come back through the client: the declaration carries it as its
    // error, which the window shows, and it waits for a later round.
    std::string text = "Wystąpił nieoczekiwany błąd.";
    try {
      std::rethrow_exception(std::current_exception());
    } catch (const std::exception& e) {
      if (*e.what() != '\0') text = e.what();
    } catch (...) {
    }
    FOutcome = TOutcome::Failed;
    try {
      Synchronize([this, &text] { FXMLData->FLastError = MakeError(kErrorUnexpected, text); });
    } catch (...) {
      // The window's thread takes no more calls: the window is gone with its declarations.
    }
  }
  FCallExecute_SendData.reset();
  try {
    FDispatcher.post([form = &FForm, id = FId] { form->SendThreadTerminated(id); });
  } catch (...) {
    // Only a dispatcher that has closed refuses work, and then no window waits for the notice.
  }
  // The window joins the thread when the notice arrives, so this is the last thing it touches.
  FFinished = true;
}

void TSendThread::CallOnChangeStatus() {
  const TChangeStatusEvent callback = FForm.OnChangeStatusProc();
  if (callback == nullptr || FXMLData->FRefId.empty()) return;
  // Copies: the host may remove the declaration or refresh it during the call.
  const std::string temp = FXMLData->FRefIdTemp;
  const std::string ref = FXMLData->FRefId;
  callback(temp.c_str(), ref.c_str());
}

bool TSendThread::CallExecute1(const std::string& signed_data) {
  FMadeRequest = true;
  TSendDataEDeklaracje& c = *FCallExecute_SendData;
  FCallExecute_ok = NeedsCertificate(c.SignatureType) ? c.SendDataWithCert(signed_data) : c.SendDataWithoutCert(signed_data);
  return FCallExecute_ok;
}

bool TSendThread::CallExecute2() {
  FMadeRequest = true;
  FCallExecute_ok = FCallExecute_SendData->RefreshStatusAndUPO();
  return FCallExecute_ok;
}

void TSendThread::Run() {
  TXMLData& D = *FXMLData;
  FCallExecute_SendData = FForm.FServices.gateway();
  TSendDataEDeklaracje& C = *FCallExecute_SendData;
  C.GatewayTest = FTest;
  // Terminate reaches a request under way.
  C.SetStopFlag(&FTerminated);

  // What the run reads of its declaration, each time taken on the window's thread.
  std::string ref_id;
  std::string signed_data;
  TXMLDataState state{};
  TGatewayWork work = TGatewayWork::None;
  TDeclarationValues before_send;
  Synchronize([&] {
    work = GatewayWorkOf(D);
    if (work == TGatewayWork::None) return;
    C.SignatureType = D.FSignatureType;
    D.FLastError = nullptr;
    ref_id = D.FRefId;
    state = D.State();
    if (work == TGatewayWork::Send) {
      signed_data = D.FSignedData;
      before_send = TDeclarationValues(D);
    }
  });
  if (work == TGatewayWork::None) {
    // Nothing to send and nothing to ask after: the round passes it by.
    FOutcome = TOutcome::Stopped;
    return;
  }

  bool sent_by_this_thread = false;
  bool success = false;
  // The last answer accepted the declaration without bringing its UPO.
  bool awaiting_receipt = false;
  int32_t last_status = 0;
  if (work == TGatewayWork::Ask) {
    success = true;
  } else {
    sent_by_this_thread = true;
    if (!Terminated()) Synchronize([&] { FForm.UpdateGridRowOf(&D, FIndex); });
    int attempts = 0;
    int32_t status = 0;
    while (!Terminated()) {
      const bool ok = CallExecute1(signed_data);
      if (C.Stopped()) {
        // The user broke off: nothing to report, and the declaration is sent again when sending
        // goes on.
        (void)C.LastError();
        FOutcome = TOutcome::Stopped;
        return;
      }
      IErrorPtr error;
      Synchronize([&] {
        if (ok) TakeGatewayAnswer(C, D);
        if (D.FStatus != last_status) CallOnChangeStatus();
        error = C.LastError();
        D.FLastError = error;
        status = D.FStatus;
        ref_id = D.FRefId;
        state = D.State();
      });
      if (error) {
        // The declaration keeps what it had and is started again in a later round.
        Terminate();
        FOutcome = TOutcome::Failed;
        return;
      }
      success = ok;
      awaiting_receipt = ok && AwaitsReceipt(C);
      if (status == kStatusSendAgain && !Terminated() && ok) {
        FClock.sleepFor(kResendPause);
        ++attempts;
      }
      last_status = status;
      if (status != kStatusSendAgain || attempts >= kMaxSends) break;
    }
    if (success && StillOpen(state) && !IsReferenceNumber(ref_id)) {
      if (Terminated()) {
        // Broken off between its sends: sent again when sending goes on.
        FOutcome = TOutcome::Stopped;
        return;
      }
      // There is no number to ask after (three answers 101, or an answer without one): a failed
      // send, which a later round repeats.
      Synchronize([&] {
        before_send.RestoreInto(D);
        D.FLastError = MakeError(kErrorGatewayAnswer, NoReferenceNumberText(status));
        FForm.UpdateGridRowOf(&D, FIndex);
      });
      Terminate();
      FOutcome = TOutcome::Failed;
      return;
    }
  }

  int32_t count = 0;
  Synchronize([&] {
    FForm.UpdateGridRowOf(&D, FIndex);
    count = FForm.XMLDataList() != nullptr ? FForm.XMLDataList()->Count() : 0;
    state = D.State();
    ref_id = D.FRefId;
  });

  // With one thread at a time and several declarations, a declaration just sent is asked after in
  // a later round, so that the others are sent first.
  if (success && (FMaxSendThreads > 1 || !sent_by_this_thread || count == 1)) {
    const auto start = FClock.now();
    while (StillOpen(state) && !Terminated() && FClock.now() - start < kQueryWindow) {
      if (!FQueryOnce) FClock.sleepFor(kQueryPause);
      if (C.NrRef().empty()) C.SetNrRef(ref_id);
      // Never asked after without a number.
      if (!IsReferenceNumber(C.NrRef())) break;
      C.GatewayTest = FTest;
      const ClientAnswer before(C);
      const bool ok = CallExecute2();
      if (C.Stopped()) {
        // Broken off: the declaration stays as it was, and nothing is reported.
        (void)C.LastError();
        awaiting_receipt = false;
        break;
      }
      bool failed = false;
      Synchronize([&] {
        if (!ok) {
          if (IErrorPtr error = C.LastError()) {
            D.FLastError = std::move(error);
            failed = true;
          }
        }
        // A query that got no answer leaves the declaration as it was.
        if (ok || !before.SameAs(C)) TakeGatewayAnswer(C, D);
        if (D.FStatus != last_status) {
          FForm.UpdateGridRowOf(&D, FIndex);
          CallOnChangeStatus();
        }
        last_status = D.FStatus;
        state = D.State();
        ref_id = D.FRefId;
      });
      awaiting_receipt = ok && AwaitsReceipt(C);
      if (failed) Terminate();
      if (FQueryOnce) break;
    }
  }

  if (Terminated() && !FMadeRequest) {
    // Stopped before it asked the gateway anything: the declaration has not gone through.
    FOutcome = TOutcome::Stopped;
    return;
  }
  const bool count_receipt_chance = awaiting_receipt && !Terminated();
  Synchronize([&] {
    if (count_receipt_chance && !FForm.FReceiptAwaited.Add(FXMLData)) {
      // This round asked in vain as an earlier one did: the declaration ends accepted, with the
      // error that its receipt is missing, and the host is told.
      CopyGatewayAnswer(C, D);
      D.FLastError = MakeError(kErrorGatewayAnswer, MissingReceiptText(D.FRefId, D.FStatus));
      CallOnChangeStatus();
    }
    FForm.UpdateGridRowOf(&D, FIndex);
    FForm.AddToListOfSentData(FXMLData);
  });
}

#include "module/UDorvane_SendThread.h"

#include <exception>

#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "platform/Dispatcher.h"
#include "platform/HandlerGuard.h"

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

}  // namespace

TSendServices DefaultSendServices(platform::Dispatcher& dispatcher) {
  TSendServices s;
  s.clock = &platform::SystemClock();
  s.timer = platform::DispatcherTimers(dispatcher);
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

TSendThread::TSendThread(ISendThreadOwner& AOwner, TSendThreadSettings ASettings, TXMLDataPtr AXMLData, int32_t AIndex,
                         uint64_t AId)
    : FOwner(AOwner),
      FSettings(std::move(ASettings)),
      FDispatcher(*FSettings.dispatcher),
      FClock(*FSettings.clock),
      FXMLData(std::move(AXMLData)),
      FIndex(AIndex),
      FId(AId) {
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
    const std::string text = platform::ExceptionText(std::current_exception());
    FOutcome = TOutcome::Failed;
    try {
      Synchronize([this, &text] { FXMLData->FLastError = MakeError(kErrorUnexpected, text); });
    } catch (...) {
      // The window's thread takes no more calls: the window is gone with its declarations.
    }
  }
  FCallExecute_SendData.reset();
  try {
    FDispatcher.post([owner = &FOwner, id = FId] { owner->SendThreadTerminated(id); });
  } catch (...) {
    // Only a dispatcher that has closed refuses work, and then no window waits for the notice.
  }
  // The window joins the thread when the notice arrives, so this is the last thing it touches.
  FFinished = true;
}

void TSendThread::CallOnChangeStatus() {
  const TChangeStatusEvent callback = FOwner.OnChangeStatusProc();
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

// What the run knows of its declaration, each value read on the window's thread, and what the
// answers so far came to.
struct TSendThread::TRunState {
  // Copies what the declaration holds now. Window thread.
  void Observe(const TXMLData& d) {
    ref_id = d.FRefId;
    status = d.FStatus;
    state = d.State();
  }

  TGatewayWork work = TGatewayWork::None;
  std::string ref_id;
  int32_t status = 0;
  TXMLDataState state{};
  std::string signed_data;
  // What a send that comes to nothing puts back.
  TDeclarationValues before_send;
  bool sent_by_this_thread = false;
  bool success = false;
  // The last answer accepted the declaration without bringing its UPO.
  bool awaiting_receipt = false;
  // The status of the last answer this thread took; every thread starts from 0.
  int32_t last_status = 0;
};

void TSendThread::Run() {
  TRunState run;
  CreateGatewayClient();
  if (!TakeDeclaration(run)) {
    // Nothing to send and nothing to ask after: the round passes it by.
    FOutcome = TOutcome::Stopped;
    return;
  }
  if (run.work == TGatewayWork::Ask) {
    run.success = true;
  } else if (!SendDeclaration(run)) {
    return;
  }
  const int32_t count = RedrawRowAndCountDeclarations(run);
  // With one thread at a time and several declarations, a declaration just sent is asked after in
  // a later round, so that the others are sent first.
  if (run.success && (FSettings.max_send_threads > 1 || !run.sent_by_this_thread || count == 1)) AskAfterDeclaration(run);
  if (Terminated() && !FMadeRequest) {
    // Stopped before it asked the gateway anything: the declaration has not gone through.
    FOutcome = TOutcome::Stopped;
    return;
  }
  RecordWentThrough(run);
}

void TSendThread::CreateGatewayClient() {
  FCallExecute_SendData = FSettings.gateway();
  FCallExecute_SendData->GatewayTest = FSettings.test;
}

bool TSendThread::TakeDeclaration(TRunState& run) {
  TXMLData& D = *FXMLData;
  TSendDataEDeklaracje& C = *FCallExecute_SendData;
  Synchronize([&] {
    run.work = GatewayWorkOf(D);
    if (run.work == TGatewayWork::None) return;
    C.SignatureType = D.FSignatureType;
    D.FLastError = nullptr;
    run.Observe(D);
    if (run.work == TGatewayWork::Send) {
      run.signed_data = D.FSignedData;
      run.before_send = TDeclarationValues(D);
    }
  });
  return run.work != TGatewayWork::None;
}

bool TSendThread::SendDeclaration(TRunState& run) {
  TSendDataEDeklaracje& C = *FCallExecute_SendData;
  run.sent_by_this_thread = true;
  if (!Terminated()) Synchronize([&] { FOwner.UpdateGridRowOf(FXMLData.get(), FIndex); });
  int attempts = 0;
  while (!Terminated()) {
    // A send runs to its answer even when the thread is told to stop meanwhile: the gateway may
    // hold the declaration under the number that the answer brings.
    const bool ok = CallExecute1(run.signed_data);
    if (TakeSendAnswer(run, ok)) {
      // The declaration keeps what it had and is started again in a later round.
      Terminate();
      FOutcome = TOutcome::Failed;
      return false;
    }
    run.success = ok;
    run.awaiting_receipt = ok && AwaitsReceipt(C);
    if (run.status == kStatusSendAgain && !Terminated() && ok) {
      FClock.sleepFor(kResendPause);
      ++attempts;
    }
    run.last_status = run.status;
    if (run.status != kStatusSendAgain || attempts >= kMaxSends) break;
  }
  if (run.success && StillOpen(run.state) && !IsReferenceNumber(run.ref_id)) return EndWithoutReferenceNumber(run);
  return true;
}

IErrorPtr TSendThread::TakeSendAnswer(TRunState& run, bool ok) {
  TXMLData& D = *FXMLData;
  TSendDataEDeklaracje& C = *FCallExecute_SendData;
  IErrorPtr error;
  Synchronize([&] {
    if (ok) TakeGatewayAnswer(C, D);
    if (D.FStatus != run.last_status) CallOnChangeStatus();
    error = C.LastError();
    D.FLastError = error;
    run.Observe(D);
  });
  return error;
}

bool TSendThread::EndWithoutReferenceNumber(TRunState& run) {
  if (Terminated()) {
    // Broken off between its sends: sent again when sending goes on.
    FOutcome = TOutcome::Stopped;
    return false;
  }
  // There is no number to ask after (three answers 101, or an answer without one): a failed send,
  // which a later round repeats.
  TXMLData& D = *FXMLData;
  Synchronize([&] {
    run.before_send.RestoreInto(D);
    D.FLastError = MakeError(kErrorGatewayAnswer, NoReferenceNumberText(run.status));
    FOwner.UpdateGridRowOf(&D, FIndex);
  });
  Terminate();
  FOutcome = TOutcome::Failed;
  return false;
}

int32_t TSendThread::RedrawRowAndCountDeclarations(TRunState& run) {
  int32_t count = 0;
  Synchronize([&] {
    FOwner.UpdateGridRowOf(FXMLData.get(), FIndex);
    count = FOwner.DeclarationCount();
    run.Observe(*FXMLData);
  });
  return count;
}

void TSendThread::AskAfterDeclaration(TRunState& run) {
  TSendDataEDeklaracje& C = *FCallExecute_SendData;
  const auto start = FClock.now();
  while (StillOpen(run.state) && !Terminated() && FClock.now() - start < kQueryWindow) {
    if (!FSettings.query_once) {
      FClock.sleepFor(kQueryPause);
      // Told to stop during the pause: no further query.
      if (Terminated()) break;
    }
    if (C.NrRef().empty()) C.SetNrRef(run.ref_id);
    // Never asked after without a number.
    if (!IsReferenceNumber(C.NrRef())) break;
    C.GatewayTest = FSettings.test;
    const ClientAnswer before(C);
    // A query under way when the thread is told to stop runs to its answer, which is taken.
    const bool ok = CallExecute2();
    // A query that got no answer leaves the declaration as it was.
    const bool answered = ok || !before.SameAs(C);
    const bool failed = TakeStatusAnswer(run, ok, answered);
    run.awaiting_receipt = ok && AwaitsReceipt(C);
    if (failed) Terminate();
    if (FSettings.query_once) break;
  }
}

bool TSendThread::TakeStatusAnswer(TRunState& run, bool ok, bool answered) {
  TXMLData& D = *FXMLData;
  TSendDataEDeklaracje& C = *FCallExecute_SendData;
  bool failed = false;
  Synchronize([&] {
    if (!ok) {
      if (IErrorPtr error = C.LastError()) {
        D.FLastError = std::move(error);
        failed = true;
      }
    }
    if (answered) TakeGatewayAnswer(C, D);
    if (D.FStatus != run.last_status) {
      FOwner.UpdateGridRowOf(&D, FIndex);
      CallOnChangeStatus();
    }
    run.last_status = D.FStatus;
    run.Observe(D);
  });
  return failed;
}

void TSendThread::RecordWentThrough(const TRunState& run) {
  TXMLData& D = *FXMLData;
  const bool count_receipt_chance = run.awaiting_receipt && !Terminated();
  Synchronize([&] {
    if (count_receipt_chance && !FOwner.AddReceiptAwaited(FXMLData)) {
      // This round asked in vain as an earlier one did: the declaration ends accepted, with the
      // error that its receipt is missing, and the host is told.
      CopyGatewayAnswer(*FCallExecute_SendData, D);
      D.FLastError = MakeError(kErrorGatewayAnswer, MissingReceiptText(D.FRefId, D.FStatus));
      CallOnChangeStatus();
    }
    FOwner.UpdateGridRowOf(&D, FIndex);
    FOwner.AddToListOfSentData(FXMLData);
  });
}

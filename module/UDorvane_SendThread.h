#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "EDeklaracje/TSendDataEDeklaracje.h"
#include "module/Dorvane.h"
#include "module/UXMLData.h"
#include "platform/Timer.h"

namespace platform {
class Clock;
class Dispatcher;
}  // namespace platform

// The gateway client of one send thread.
using TSendGatewayFactory = std::function<std::unique_ptr<TSendDataEDeklaracje>()>;

// What the send machinery runs on: the clock of its pauses and time limits, the window's timers
// and the gateway client of every send thread. Tests put a virtual clock and a scripted gateway
// in their place.
struct TSendServices {
  platform::Clock* clock = nullptr;
  platform::TimerFactory timer;
  TSendGatewayFactory gateway;
};

// The monotonic clock, timers whose handlers travel through the dispatcher, and clients that build
// a new HTTPS client from the stored connection settings for every request.
TSendServices DefaultSendServices(platform::Dispatcher& dispatcher);

// What a send thread does for a declaration: send its signed data (it has no reference number yet
// and a status that asks for sending: 0 or below, or 100 to 198 other than 102), ask after its
// reference number, or nothing. A declaration without signed data is never sent, one without a
// reference number never asked after, and an accepted or rejected one needs nothing more.
enum class TGatewayWork { None, Send, Ask };
TGatewayWork GatewayWorkOf(const TXMLData& data);

// The error of a declaration whose sends left it open without a reference number to ask after.
std::string NoReferenceNumberText(int32_t status);
// The error of a declaration that was accepted while no answer brought its UPO.
std::string MissingReceiptText(const std::string& ref_id, int32_t status);

// What a send thread reaches of the send round that started it. Each call runs on the window's
// thread: the first five as synchronized steps while the thread waits, the end notice as a posted
// message.
class ISendThreadOwner {
 public:
  virtual ~ISendThreadOwner() = default;

  // The host's status callback, or none.
  virtual TChangeStatusEvent OnChangeStatusProc() const = 0;
  // Redraws the declaration's grid row; index_hint, when it still points at it, spares the search.
  virtual void UpdateGridRowOf(const TXMLData* data, int32_t index_hint) = 0;
  // The number of declarations in the list.
  virtual int32_t DeclarationCount() const = 0;
  // Records that a thread saw the declaration accepted without a UPO; false when one had before.
  virtual bool AddReceiptAwaited(const TXMLDataPtr& data) = 0;
  // Records the declaration as gone through the send round.
  virtual void AddToListOfSentData(const TXMLDataPtr& data) = 0;
  // The end notice of the thread with this id; after it the thread touches nothing of its owner.
  virtual void SendThreadTerminated(uint64_t id) = 0;
};

// What a send thread runs on and the settings of its window, which nothing changes while threads
// run.
struct TSendThreadSettings {
  platform::Dispatcher* dispatcher = nullptr;
  platform::Clock* clock = nullptr;
  TSendGatewayFactory gateway;
  bool test = false;
  // Ask after a declaration once, without a pause before.
  bool query_once = false;
  int32_t max_send_threads = 1;
};

// One declaration on its way through the gateway: it is sent unless it already has a reference
// number, sent again while the gateway answers 101, and then asked after for a few seconds. The
// thread is created and joined on the window's thread; it reaches the window, its declaration and
// the host callback only through synchronized calls, and ends with an end notice that always
// arrives, after which it touches nothing of the window.
class TSendThread {
 public:
  // What the run came to, for the send round's bookkeeping.
  enum class TOutcome {
    WentThrough,  // sent and, where due, asked after: the declaration went through the send round
    Failed,       // the send failed; the error waits in the declaration
    Stopped,      // stopped before any request, or between sends answered 101: the declaration
                  // still has to go through the round
  };

  // Window thread: sets the declaration's FWhenSending and starts the run at once. AIndex is the
  // declaration's place in the list when the thread starts (where its grid row is looked for first).
  TSendThread(ISendThreadOwner& AOwner, TSendThreadSettings ASettings, TXMLDataPtr AXMLData, int32_t AIndex,
              uint64_t AId);
  // Waits for the run to end; the window destroys a thread only after its end notice.
  ~TSendThread();
  TSendThread(const TSendThread&) = delete;
  TSendThread& operator=(const TSendThread&) = delete;

  // Asks the run to stop at its next check. A pause and a request under way (a send or a status
  // query) run to their end, within the request's time limit, and the run takes the request's
  // answer as it would without the stop; no request follows.
  void Terminate() { FTerminated = true; }
  bool Terminated() const { return FTerminated; }
  // Waits for the run to end. Window thread, after the end notice.
  void Join();
  // True once the run has ended and its end notice has been posted.
  bool Finished() const { return FFinished; }

  uint64_t Id() const { return FId; }
  const TXMLDataPtr& XMLData() const { return FXMLData; }
  // Read after the end notice.
  TOutcome Outcome() const { return FOutcome; }

 private:
  // The steps of the run. Those that return a Boolean return false when the run ends there, with
  // its outcome set.
  struct TRunState;
  void Execute();
  void Run();
  void CreateGatewayClient();
  // Reads what the declaration needs; false when it needs nothing of the gateway.
  bool TakeDeclaration(TRunState& run);
  // Sends the signed data, again while the gateway answers 101, three sends at most.
  bool SendDeclaration(TRunState& run);
  // Copies a send's answer into the declaration and tells the host; the error of a failed send.
  IErrorPtr TakeSendAnswer(TRunState& run, bool ok);
  // The sends left the declaration open without a number to ask after.
  bool EndWithoutReferenceNumber(TRunState& run);
  // Redraws the declaration's row; the number of declarations in the list.
  int32_t RedrawRowAndCountDeclarations(TRunState& run);
  // Asks for the status and UPO once a pause while the declaration is open, within the window.
  void AskAfterDeclaration(TRunState& run);
  // Copies a status answer into the declaration (answered: the query got an answer) and tells the
  // host; true when the query failed.
  bool TakeStatusAnswer(TRunState& run, bool ok, bool answered);
  // Records the declaration as gone through the send round.
  void RecordWentThrough(const TRunState& run);
  bool CallExecute1(const std::string& signed_data);
  bool CallExecute2();
  // Runs fn on the window's thread while this thread waits.
  void Synchronize(const std::function<void()>& fn);
  // On the window's thread: the host callback with the declaration's ids, when it has a reference
  // number.
  void CallOnChangeStatus();

  ISendThreadOwner& FOwner;
  const TSendThreadSettings FSettings;
  platform::Dispatcher& FDispatcher;
  platform::Clock& FClock;
  TXMLDataPtr FXMLData;
  int32_t FIndex;
  uint64_t FId;
  std::unique_ptr<TSendDataEDeklaracje> FCallExecute_SendData;
  bool FCallExecute_ok = false;
  bool FMadeRequest = false;
  TOutcome FOutcome = TOutcome::WentThrough;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::thread FThread;
};

// Copies the client's answer into the declaration: reference number, status, its description in
// the system's code page, and the whole answer as the UPO, bytes unchanged. Window thread.
void CopyGatewayAnswer(const TSendDataEDeklaracje& client, TXMLData& data);

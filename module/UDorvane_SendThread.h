#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "EDeklaracje/TSendDataEDeklaracje.h"
#include "module/UXMLData.h"

namespace platform {
class Clock;
class Dispatcher;
}  // namespace platform

class TDorvane_Form;

// A timer of the window: while it is enabled, its handler runs on the window's thread each time
// the interval has passed. Start and Stop run on the window's thread.
class IFormTimer {
 public:
  virtual ~IFormTimer() = default;
  // Enables the timer and counts the interval from now, also when it was enabled already.
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual bool Enabled() const = 0;
};

using TFormTimerFactory =
    std::function<std::unique_ptr<IFormTimer>(std::chrono::milliseconds interval, std::function<void()> handler)>;

// The gateway client of one send thread.
using TSendGatewayFactory = std::function<std::unique_ptr<TSendDataEDeklaracje>()>;

// What the send machinery runs on: the clock of its pauses and time limits, the window's timers
// and the gateway client of every send thread. Tests put a virtual clock and a scripted gateway
// in their place.
struct TSendServices {
  platform::Clock* clock = nullptr;
  TFormTimerFactory timer;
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
    Stopped,      // stopped before any request, or in its send: the declaration still has to go
                  // through the round
  };

  // Window thread: sets the declaration's FWhenSending and starts the run at once. AIndex is the
  // declaration's place in the list when the thread starts (where its grid row is looked for first).
  TSendThread(TDorvane_Form& AForm, TXMLDataPtr AXMLData, int32_t AIndex, uint64_t AId);
  // Waits for the run to end; the window destroys a thread only after its end notice.
  ~TSendThread();
  TSendThread(const TSendThread&) = delete;
  TSendThread& operator=(const TSendThread&) = delete;

  // Asks the run to stop at its next check; a pause runs to its end, a request under way is
  // stopped within a second.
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
  void Execute();
  void Run();
  bool CallExecute1(const std::string& signed_data);
  bool CallExecute2();
  // Runs fn on the window's thread while this thread waits.
  void Synchronize(const std::function<void()>& fn);
  // On the window's thread: the host callback with the declaration's ids, when it has a reference
  // number.
  void CallOnChangeStatus();

  TDorvane_Form& FForm;
  platform::Dispatcher& FDispatcher;
  platform::Clock& FClock;
  TXMLDataPtr FXMLData;
  int32_t FIndex;
  uint64_t FId;
  // The window's settings, which nothing changes while threads run.
  bool FTest;
  bool FQueryOnce;
  int32_t FMaxSendThreads;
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

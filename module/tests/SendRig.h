#pragma once

// What the tests of the send machinery run the wizard's form on: the window's thread is the test's
// thread with a queue dispatcher, time is virtual, the window's timers run on it, and the gateway
// answers from a script. The rig moves time on only when every send thread sleeps, waits at a
// synchronized step or is held in the gateway, so runs are the same each time.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "EDeklaracje/TSendDataEDeklaracje.h"
#include "lib/UBase64.h"
#include "module/UDorvane_Form.h"
#include "platform/testing/QueueDispatcher.h"
#include "platform/testing/VirtualClock.h"
#include "platform/testing/VirtualTimers.h"

namespace sendrig {

using namespace std::chrono_literals;
using TimePoint = platform::Clock::TimePoint;

// A send page that shows nothing: what the send round draws goes nowhere.
class BlankSendView : public virtual IDorvane_SendView {
 public:
  void SetVisible(TControl, bool) override {}
  void SetEnabled(TControl, bool) override {}
  void SetChecked(TControl, bool) override {}
  bool Checked(TControl) const override { return false; }
  std::vector<int> GridColumnWidths() const override { return {104, 67, 199, 44, 353}; }
  int GridClientWidth() const override { return 767; }
  int GridLineWidth() const override { return 0; }
  void SetGridColumnWidth(int, int) override {}
  void SetGridRowCount(int) override {}
  void SetGridCell(int, int, const std::string&) override {}
  void SetGridBusyCursor(bool) override {}
  void SetBreakResumeButton(const std::string&, bool) override {}
};

// The pages of a window before its send page, showing nothing; a test puts a send page beside it.
class BlankWindow : public IDorvane_FormView {
 public:
  void SetActivePage(TWizardPage) override {}
  void SetDefaultButton(std::optional<TControl>) override {}
  void SetEntries(const std::vector<std::string>&) override {}
  int SelectedEntry(TControl) const override { return -1; }
  void SelectEntry(TControl, int) override {}
  int Height(TControl) const override { return 80; }
  void SetHeight(TControl, int) override {}
  bool CanFocus(TControl) const override { return false; }
  void SetFocus(TControl) override {}
  void EndModal(TModalResult) override {}
};

// A window that shows nothing.
class BlankView : public BlankWindow, public BlankSendView {};

// The queue dispatcher, counting the threads that wait at a synchronized step; a step counts as
// done once it has run on the window's thread.
class RigDispatcher : public platform::Dispatcher {
 public:
  void post(std::function<void()> fn) override { queue_.post(std::move(fn)); }
  void invokeBlocking(std::function<void()> fn) override {
    if (isDispatcherThread()) {
      fn();
      return;
    }
    ++blocked_;
    queue_.invokeBlocking([this, &fn] {
      struct Done {
        std::atomic<int>& n;
        ~Done() { --n; }
      } done{blocked_};
      fn();
    });
  }
  void processMessages() override { queue_.processMessages(); }
  bool isDispatcherThread() const override { return queue_.isDispatcherThread(); }
  size_t pending() const { return queue_.pending(); }
  int Blocked() const { return blocked_; }

 private:
  platform::testing::QueueDispatcher queue_;
  std::atomic<int> blocked_{0};
};

// Virtual time for the send threads and the window. A send thread's pause ends once the rig has
// moved time past its end; a pause of the window's thread moves time itself, pause end by pause
// end of the threads, letting each woken thread go on before the next step.
class RigClock : public platform::Clock {
 public:
  explicit RigClock(platform::Dispatcher& window) : window_(window) {}

  TimePoint now() override { return time_.now(); }

  void sleepFor(std::chrono::milliseconds d) override {
    if (window_.isDispatcherThread()) {
      WindowSleep(d);
      return;
    }
    std::unique_lock lock(mutex_);
    const TimePoint wake = time_.now() + d;
    const auto it = wakes_.insert(wake);
    cv_.notify_all();
    cv_.wait(lock, [&] { return time_.now() >= wake; });
    wakes_.erase(it);
    cv_.notify_all();
  }

  // The earliest end of a pause still running, if any.
  std::optional<TimePoint> NextWake() const {
    std::lock_guard lock(mutex_);
    if (wakes_.empty()) return std::nullopt;
    return *wakes_.begin();
  }
  // Pauses that have not ended yet.
  int Sleeping() const {
    std::lock_guard lock(mutex_);
    const TimePoint t = time_.now();
    return static_cast<int>(std::count_if(wakes_.begin(), wakes_.end(), [t](TimePoint w) { return w > t; }));
  }
  void SetTime(TimePoint t) {
    {
      std::lock_guard lock(mutex_);
      const TimePoint current = time_.now();
      if (t > current) time_.advance(std::chrono::duration_cast<std::chrono::milliseconds>(t - current));
    }
    cv_.notify_all();
  }

  // True when no send thread runs code of its own; set by the rig.
  std::function<bool()> quiet;

  // Waits (in real time, boundedly) until quiet holds.
  void WaitQuiet() const {
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (quiet && !quiet() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(50us);
  }

 private:
  void WindowSleep(std::chrono::milliseconds d) {
    const TimePoint target = now() + d;
    for (;;) {
      WaitQuiet();
      const auto next = NextWake();
      if (!next || *next > target) break;
      SetTime(*next);
    }
    SetTime(target);
  }

  platform::Dispatcher& window_;
  mutable platform::testing::VirtualClock time_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::multiset<TimePoint> wakes_;
};

// A clock whose pauses end at once, moving its time on by their length: for windows that run on
// the real event loop and need their rounds over quickly.
class InstantClock : public platform::Clock {
 public:
  TimePoint now() override { return TimePoint{} + std::chrono::milliseconds(elapsed_ms_.load()); }
  void sleepFor(std::chrono::milliseconds d) override { elapsed_ms_ += d.count(); }

 private:
  std::atomic<int64_t> elapsed_ms_{0};
};

// What a status answer carries as its UPO.
enum class Upo { Carried, Empty, Missing };

// One answer of the scripted gateway: a status, or one of the failures below, after a delay.
struct Reply {
  int status = 0;
  std::chrono::milliseconds delay{0};
  Upo upo = Upo::Carried;
};
inline constexpr int kEmptyAnswer = -1;    // an empty answer: a connection problem without a reason
inline constexpr int kRefused = -2;        // a transport failure with its message
inline constexpr int kNoStatus = -3;       // an answer without a status (an error page)
inline constexpr int kNotANumber = -4;     // a status that is no number
// A peer that never answers: the request ends by the transport's time-out, after the delay.
inline constexpr int kHang = -5;
inline constexpr const char* kTimedOut = "Operation timed out";

// A gateway service on the gateway client's transport: declarations are known by their signed
// data (SignedData(n)) or reference number (Ref(n)); each has its send and status answers, the last
// one repeating. Unscripted: sends get 301, status queries 200.
class ScriptedGateway {
 public:
  struct Call {
    bool send;
    int decl;            // -1 when unknown
    std::string number;  // the reference number asked for
    TimePoint at;
    std::optional<TimePoint> ended;  // when the transport gave its answer back; none while under way
  };

  static std::string SignedData(int n) { return "<Podpisany n=\"" + std::to_string(n) + "\"/>"; }
  static std::string Ref(int n) { return "REF-" + std::to_string(n); }

  explicit ScriptedGateway(platform::Clock& clock) : clock_(clock) {}

  void Sends(int n, std::vector<Reply> r) {
    std::lock_guard lock(mutex_);
    sends_[n] = std::move(r);
  }
  void Statuses(int n, std::vector<Reply> r) {
    std::lock_guard lock(mutex_);
    statuses_[n] = std::move(r);
  }
  // Calls wait until the rig finds nothing else to do, so that as many pile up as may run at once.
  void HoldCalls(bool hold) {
    std::lock_guard lock(mutex_);
    hold_ = hold;
  }
  void ReleaseAll() {
    {
      std::lock_guard lock(mutex_);
      held_ = 0;
      ++release_;
    }
    cv_.notify_all();
  }
  int Held() const {
    std::lock_guard lock(mutex_);
    return held_;
  }
  int MaxInFlight() const {
    std::lock_guard lock(mutex_);
    return max_in_flight_;
  }
  std::vector<Call> Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<Call> CallsOf(int n) const {
    std::vector<Call> out;
    for (const Call& c : Calls()) {
      if (c.decl == n) out.push_back(c);
    }
    return out;
  }

  TSendGatewayFactory Factory() {
    return [this] {
      return std::make_unique<TSendDataEDeklaracje>([this](const std::string&, const std::string& body,
                                                           const std::string& action) { return Post(body, action); });
    };
  }

 private:
  static std::string Param(const std::string& body) {
    const std::string open = "<param0 xsi:type=\"xsd:string\">";
    const size_t a = body.find(open);
    const size_t b = body.find("</param0>");
    if (a == std::string::npos || b == std::string::npos) return {};
    return body.substr(a + open.size(), b - a - open.size());
  }

  int DeclOfSignedData(const std::string& base64) {
    for (int n = 0; n < 1000; ++n) {
      if (Base64Encode(SignedData(n)) == base64) return n;
    }
    return -1;
  }

  static int DeclOfRef(const std::string& ref) {
    if (ref.rfind("REF-", 0) != 0) return -1;
    return std::stoi(ref.substr(4));
  }

  Reply Next(std::map<int, std::vector<Reply>>& script, std::map<int, size_t>& used, int n, int fallback) {
    const auto it = script.find(n);
    if (it == script.end() || it->second.empty()) return {fallback};
    const size_t i = std::min(used[n]++, it->second.size() - 1);
    return it->second[i];
  }

  TSoapAnswer Post(const std::string& body, const std::string& action) {
    const bool send = action != "requestUPO#requestUPO";
    const std::string param = Param(body);
    Reply reply;
    size_t index = 0;
    Call call{send, -1, send ? std::string() : param, clock_.now(), std::nullopt};
    {
      std::unique_lock lock(mutex_);
      call.decl = send ? DeclOfSignedData(param) : DeclOfRef(param);
      if (!send && call.decl < 0) {
        for (const auto& [n, ref] : host_refs_) {
          if (ref == param) call.decl = n;
        }
      }
      index = calls_.size();
      calls_.push_back(call);
      reply = send ? Next(sends_, sends_used_, call.decl, 301) : Next(statuses_, statuses_used_, call.decl, 200);
      ++in_flight_;
      max_in_flight_ = std::max(max_in_flight_, in_flight_);
      if (hold_) {
        ++held_;
        const uint64_t release = release_;
        cv_.wait(lock, [&] { return release_ != release; });
      }
    }
    if (reply.delay.count() > 0) clock_.sleepFor(reply.delay);
    const TSoapAnswer answer = reply.status == kHang ? TimedOutAnswer() : Answer(send, call.decl, reply);
    {
      std::lock_guard lock(mutex_);
      --in_flight_;
      calls_[index].ended = clock_.now();
    }
    return answer;
  }

  static TSoapAnswer TimedOutAnswer() {
    TSoapAnswer a;
    a.error = kTimedOut;
    return a;
  }

  static TSoapAnswer Answer(bool send, int n, const Reply& reply) {
    const int status = reply.status;
    TSoapAnswer a;
    if (status == kEmptyAnswer) return a;
    if (status == kRefused) {
      a.error = "Connection refused";
      return a;
    }
    a.posted = true;
    a.http_status = 200;
    if (status == kNoStatus) {
      a.http_status = 502;
      a.body = "<html><body>Bad Gateway</body></html>";
      return a;
    }
    const std::string number = status == kNotANumber ? "abc" : std::to_string(status);
    const std::string opis = status == 200 ? "Przyjęto – UPO" : "Opis " + number;
    if (send) {
      const bool with_ref = status < 100 || status >= 200;
      a.body = "<ns:sendDocumentResponse>" + (with_ref ? "<ns:refId>" + Ref(n) + "</ns:refId>" : std::string()) +
               "<ns:status>" + number + "</ns:status><ns:statusOpis>" + opis + "</ns:statusOpis></ns:sendDocumentResponse>";
    } else {
      const std::string upo = reply.upo == Upo::Missing ? std::string()
                              : reply.upo == Upo::Empty ? std::string("<ns:upo></ns:upo>")
                                                        : "<ns:upo>UPO " + std::to_string(n) + " " + number + "</ns:upo>";
      a.body = "<ns:requestUPOResponse>" + upo + "<ns:status>" + number + "</ns:status><ns:statusOpis>" + opis +
               "</ns:statusOpis></ns:requestUPOResponse>";
    }
    return a;
  }

 public:
  // Declarations that carry a reference number of the host's: queries for it count as theirs.
  void HostRef(int n, const std::string& ref) {
    std::lock_guard lock(mutex_);
    host_refs_[n] = ref;
  }

 private:
  platform::Clock& clock_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::map<int, std::vector<Reply>> sends_, statuses_;
  std::map<int, size_t> sends_used_, statuses_used_;
  std::map<int, std::string> host_refs_;
  std::vector<Call> calls_;
  int in_flight_ = 0;
  int max_in_flight_ = 0;
  bool hold_ = false;
  int held_ = 0;
  uint64_t release_ = 0;
};

// The dispatcher, clock, timers and gateway of one form, and the loop that runs it.
class Rig {
 public:
  Rig() {
    // While the window's thread pauses, a thread at a synchronized step waits for it too.
    clock.quiet = [this] { return Quiet(dispatcher.Blocked()); };
  }

  TSendServices Services() {
    TSendServices s;
    s.clock = &clock;
    s.timer = timers.Factory();
    s.gateway = gateway.Factory();
    return s;
  }

  // The form whose threads the rig waits for.
  void Attach(TDorvane_Form* f) { form = f; }

  // Runs the window's messages, its timers and virtual time until done() holds; false when
  // nothing is left to happen first, or virtual time passes limit.
  template <class Pred>
  bool RunUntil(Pred done, std::chrono::milliseconds limit = 10min) {
    const TimePoint end = clock.now() + limit;
    const auto real_limit = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < real_limit) {
      dispatcher.processMessages();
      timers.FireDue();
      if (done()) return true;
      // Here the window serves synchronized steps itself: a thread about to wait at one is busy.
      // A thread that has ended posted its notice first, so the queue is looked at after.
      if (!Quiet(0)) {
        std::this_thread::sleep_for(50us);
        continue;
      }
      if (dispatcher.pending() > 0) continue;
      // The threads may have moved on since done() was asked; now that they wait, it is asked
      // again before time moves past the moment it waits for.
      if (done()) return true;
      if (gateway.Held() > 0) {
        gateway.ReleaseAll();
        continue;
      }
      std::optional<TimePoint> next = clock.NextWake();
      if (const auto t = timers.NextDeadline(); t && (!next || *t < *next)) next = t;
      if (!next || *next > end) {
        if (std::getenv("RIG_DEBUG")) {
          fprintf(stderr, "rig: stop at %lld ms: sleeping=%d held=%d blocked=%d active=%zu threads=%zu send=%d\n",
                  (long long)Elapsed().count(), clock.Sleeping(), gateway.Held(), dispatcher.Blocked(),
                  form ? form->SendRound().ActiveSendThreadCount() : 0, form ? form->SendRound().SendThreadCount() : 0, form ? form->IsSend() : 0);
        }
        return done();
      }
      clock.SetTime(*next);
    }
    return done();
  }

  // Runs until the send round has stopped and its threads have ended.
  bool RunUntilStopped(std::chrono::milliseconds limit = 10min) {
    return RunUntil([this] { return form != nullptr && !form->IsSend() && form->SendRound().SendThreadCount() == 0; }, limit);
  }

  // Virtual time since the rig began.
  std::chrono::milliseconds Elapsed() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - TimePoint{});
  }

  RigDispatcher dispatcher;
  RigClock clock{dispatcher};
  // The window's timers on the rig's clock; the rig fires them on the window's thread.
  platform::testing::VirtualTimers timers{clock};
  ScriptedGateway gateway{clock};
  TDorvane_Form* form = nullptr;

 private:
  bool Quiet(int blocked) const {
    if (form == nullptr) return true;
    const int waiting = clock.Sleeping() + gateway.Held() + blocked;
    return waiting >= static_cast<int>(form->SendRound().ActiveSendThreadCount());
  }
};

}  // namespace sendrig

#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "platform/Clock.h"
#include "platform/Timer.h"

namespace platform::testing {

// Timers on a clock that the test moves (a virtual one): a timer falls due when its interval has
// passed on that clock, and the test fires what is due on the window's thread. Window thread only.
class VirtualTimers {
 public:
  explicit VirtualTimers(Clock& clock) : clock_(clock) {}
  VirtualTimers(const VirtualTimers&) = delete;
  VirtualTimers& operator=(const VirtualTimers&) = delete;

  // Timers made here must end before this object does.
  TimerFactory Factory() {
    return [this](std::chrono::milliseconds interval, std::function<void()> handler) -> std::unique_ptr<Timer> {
      return std::make_unique<VirtualTimer>(*this, interval, std::move(handler));
    };
  }

  // Runs the handler of every enabled timer that is due on the clock; a handler may start, stop or
  // end any timer.
  void FireDue() {
    const Clock::TimePoint t = clock_.now();
    for (VirtualTimer* timer : std::vector<VirtualTimer*>(timers_.begin(), timers_.end())) {
      if (timers_.count(timer) == 0 || !timer->enabled || timer->due > t) continue;
      timer->due += timer->interval;
      timer->handler();
    }
  }

  // When the next enabled timer falls due; nullopt when none is enabled.
  std::optional<Clock::TimePoint> NextDeadline() const {
    std::optional<Clock::TimePoint> next;
    for (const VirtualTimer* timer : timers_) {
      if (timer->enabled && (!next || timer->due < *next)) next = timer->due;
    }
    return next;
  }

 private:
  struct VirtualTimer final : Timer {
    VirtualTimer(VirtualTimers& owner, std::chrono::milliseconds i, std::function<void()> h)
        : owner(owner), interval(i), handler(std::move(h)) {
      owner.timers_.insert(this);
    }
    ~VirtualTimer() override { owner.timers_.erase(this); }
    void Start() override {
      enabled = true;
      due = owner.clock_.now() + interval;
    }
    void Stop() override { enabled = false; }
    bool Enabled() const override { return enabled; }

    VirtualTimers& owner;
    std::chrono::milliseconds interval;
    std::function<void()> handler;
    bool enabled = false;
    Clock::TimePoint due{};
  };

  Clock& clock_;
  std::set<VirtualTimer*> timers_;
};

}  // namespace platform::testing

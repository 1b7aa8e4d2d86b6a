#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace platform {

class Dispatcher;

// A timer of a window: while it is enabled, its handler runs on the window's thread each time the
// interval has passed. Start, Stop and Enabled run on the window's thread.
class Timer {
 public:
  virtual ~Timer() = default;
  // Enables the timer and counts the interval from now, also when it was enabled already.
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual bool Enabled() const = 0;
};

// Makes a stopped timer with its interval and handler.
using TimerFactory = std::function<std::unique_ptr<Timer>(std::chrono::milliseconds interval, std::function<void()> handler)>;

// Timers that wait on the process's monotonic clock, each on a thread of its own, and hand every
// expiry to the dispatcher's thread. An expiry that arrives there after a Stop, a restart or the
// timer's end does nothing. The dispatcher must outlive the timers.
TimerFactory DispatcherTimers(Dispatcher& dispatcher);

}  // namespace platform

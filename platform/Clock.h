#pragma once

#include <chrono>

namespace platform {

// Time for the waits of the send machinery: the real monotonic clock, or a virtual one in tests.
class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual TimePoint now() = 0;
  // Returns once d has passed on this clock. Any thread.
  virtual void sleepFor(std::chrono::milliseconds d) = 0;
};

// The process's monotonic clock.
Clock& SystemClock();

}  // namespace platform

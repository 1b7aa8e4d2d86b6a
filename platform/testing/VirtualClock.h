#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/Clock.h"

namespace platform::testing {

// A clock that moves only when the test says so. Threads that sleep on it wake once advance()
// has moved time past their wake-up moment.
class VirtualClock : public Clock {
 public:
  TimePoint now() override {
    std::lock_guard lock(mutex_);
    return TimePoint{} + offset_;
  }

  void sleepFor(std::chrono::milliseconds d) override {
    std::unique_lock lock(mutex_);
    const auto wake = offset_ + d;
    ++sleepers_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return offset_ >= wake; });
    --sleepers_;
    cv_.notify_all();
  }

  void advance(std::chrono::milliseconds d) {
    {
      std::lock_guard lock(mutex_);
      offset_ += d;
    }
    cv_.notify_all();
  }

  int sleepers() const {
    std::lock_guard lock(mutex_);
    return sleepers_;
  }

  // Waits (in real time, at most timeout) until n threads sleep on the clock.
  bool waitForSleepers(int n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return sleepers_ >= n; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::chrono::steady_clock::duration offset_{};
  int sleepers_ = 0;
};

}  // namespace platform::testing

/*
 * Timers that fire on a dispatcher. Start launches one background thread per timer. That thread
 * waits for each due time and posts an expiry to the dispatcher. The shared State, guarded by its
 * mutex, carries the alive, enabled and generation flags, so an expiry queued before a Stop, a
 * restart or the timer's end does nothing.
 */
#include "platform/Timer.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/Dispatcher.h"

namespace platform {
namespace {

// What a posted expiry needs outlives the timer, so that an expiry still queued when the timer
// goes finds the timer ended and does nothing.
class DispatcherTimer final : public Timer {
 public:
  DispatcherTimer(Dispatcher& dispatcher, std::chrono::milliseconds interval, std::function<void()> handler)
      : state_(std::make_shared<State>()), dispatcher_(dispatcher), interval_(interval) {
    state_->handler = std::move(handler);
  }

  // Clearing alive ends Wait's loop. The join must finish before members go, because the thread
  // uses this.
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
      // The new generation makes expiries posted before this Start do nothing.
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
      // A notify from Start, Stop or the destructor wakes the wait early. The loop then re-reads
      // the flags and the due time, which Start may have moved.
      if (state_->cv.wait_until(lock, state_->due) == std::cv_status::no_timeout) continue;
      if (!state_->enabled || std::chrono::steady_clock::now() < state_->due) continue;
      const uint64_t generation = state_->generation;
      // The schedule stays fixed: with 100 ms, expiries fall due at 100, 200, 300 ms even when a
      // post runs late.
      state_->due += interval_;
      // Posting happens without the lock, so Start and Stop are not held up.
      lock.unlock();
      dispatcher_.post([state = state_, generation] {
        {
          std::lock_guard guard(state->mutex);
          if (!state->alive || !state->enabled || state->generation != generation) return;
        }
        // The handler runs outside the lock, so it may call Start or Stop.
        state->handler();
      });
      lock.lock();
    }
  }

  std::shared_ptr<State> state_;
  Dispatcher& dispatcher_;
  std::chrono::milliseconds interval_;
  std::thread thread_;
};

}  // namespace

TimerFactory DispatcherTimers(Dispatcher& dispatcher) {
  // The dispatcher is captured by reference, so it must outlive every timer made here.
  return [&dispatcher](std::chrono::milliseconds interval, std::function<void()> handler) -> std::unique_ptr<Timer> {
    return std::make_unique<DispatcherTimer>(dispatcher, interval, std::move(handler));
  };
}

}  // namespace platform

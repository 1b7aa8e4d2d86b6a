/*
 * A hand-pumped dispatcher for tests. post() appends to a mutex-guarded queue and wakes cv_, and
 * the creating thread runs the queue in processMessages() or runUntil(). invokeBlocking() called
 * from another thread posts a wrapper, then waits on the same cv_ until the pump has run it,
 * rethrowing any exception it caught.
 */
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/Dispatcher.h"

namespace platform::testing {

// A dispatcher whose thread is the thread that created it; the test pumps it with
// processMessages() or runUntil().
class QueueDispatcher : public Dispatcher {
 public:
  // The constructing thread becomes the only one isDispatcherThread() accepts, so build this on
  // the thread that will pump it.
  QueueDispatcher() : owner_(std::this_thread::get_id()) {}

  void post(std::function<void()> fn) override {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(fn));
    }
    cv_.notify_all();
  }

  void invokeBlocking(std::function<void()> fn) override {
    if (isDispatcherThread()) {
      fn();
      return;
    }
    struct Call {
      bool done = false;
      std::exception_ptr error;
    };
    auto call = std::make_shared<Call>();
    post([this, call, fn = std::move(fn)] {
      try {
        fn();
      } catch (...) {
        call->error = std::current_exception();
      }
      {
        std::lock_guard lock(mutex_);
        call->done = true;
      }
      cv_.notify_all();
    });
    // The caller sleeps until the owner thread pumps the wrapper; done is set under mutex_, so it
    // cannot change between the predicate check and the sleep.
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return call->done; });
    if (call->error) std::rethrow_exception(call->error);
  }

  void processMessages() override {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(mutex_);
      // Swapping out the whole queue runs only what was queued at this moment. Functions posted
      // while the batch runs, including by the batch itself, wait for the next call, and running
      // outside the lock lets them post.
      batch.swap(queue_);
    }
    for (auto& fn : batch) fn();
  }

  bool isDispatcherThread() const override { return std::this_thread::get_id() == owner_; }

  // Processes messages until done() holds or the timeout passes; true when done() held.
  template <class Pred>
  bool runUntil(Pred done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      processMessages();
      if (done()) return true;
      std::unique_lock lock(mutex_);
      if (!cv_.wait_until(lock, deadline, [&] { return !queue_.empty(); })) {
        lock.unlock();
        processMessages();
        return done();
      }
    }
  }

  size_t pending() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }

 private:
  std::thread::id owner_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace platform::testing

// The window timers that wait on the real clock: each expiry reaches the dispatcher's thread, and
// one that is still queued when the timer is stopped or ended does nothing there.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/Timer.h"
#include "platform/testing/QueueDispatcher.h"

namespace {

using namespace std::chrono_literals;

class DispatcherTimerTest : public ::testing::Test {
 protected:
  // Waits (boundedly) until an expiry is queued on the dispatcher.
  bool ExpiryQueued() {
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (dispatcher.pending() == 0 && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(1ms);
    return dispatcher.pending() > 0;
  }

  platform::testing::QueueDispatcher dispatcher;
  int fired = 0;
  std::unique_ptr<platform::Timer> timer =
      platform::DispatcherTimers(dispatcher)(1ms, [this] { ++fired; });
};

TEST_F(DispatcherTimerTest, AnEnabledTimerRunsItsHandlerOnTheDispatchersThreadAgainAndAgain) {
  EXPECT_FALSE(timer->Enabled());
  timer->Start();
  EXPECT_TRUE(timer->Enabled());
  EXPECT_TRUE(dispatcher.runUntil([&] { return fired >= 3; }));
  timer->Stop();
  EXPECT_FALSE(timer->Enabled());
}

TEST_F(DispatcherTimerTest, AnExpiryQueuedBeforeAStopOrTheTimersEndDoesNothing) {
  timer->Start();
  ASSERT_TRUE(ExpiryQueued());
  timer->Stop();
  dispatcher.processMessages();
  EXPECT_EQ(fired, 0);

  timer->Start();
  ASSERT_TRUE(ExpiryQueued());
  timer.reset();
  dispatcher.processMessages();
  EXPECT_EQ(fired, 0);
}

}  // namespace

// The Qt window thread's dispatcher: posted work runs later and in order, synchronized calls from
// worker threads run on the window thread and hand exceptions back, and destroying the
// dispatcher releases a waiting worker.
#include "platform/qt/QtDispatcher.h"

#include <gtest/gtest.h>

#include <QThread>
#include <atomic>
#include <thread>

#include "platform/qt/testing/QtApplicationFixture.h"
#include "platform/testing/ScriptedUserInterface.h"

namespace {

using platform::qt::DispatcherClosed;
using platform::qt::QtDispatcher;

// Each test runs with the suite's QApplication, so dispatchers made here have the process's event
// loop on this, the window, thread.
class QtDispatcherTest : public platform::qt::testing::QtApplicationTest {};

TEST_F(QtDispatcherTest, PostedWorkRunsFromTheLoopInOrder) {
  QtDispatcher d;
  std::vector<int> order;
  d.post([&] { order.push_back(1); });
  d.post([&] {
    order.push_back(2);
    // Work posted from inside posted work goes to the back of the queue: it runs after 3, not
    // right after 2.
    d.post([&] { order.push_back(4); });
  });
  d.post([&] { order.push_back(3); });
  // post only queues: nothing runs until the loop or processMessages gets to it.
  EXPECT_TRUE(order.empty());
  d.processMessages();
  Settle();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(QtDispatcherTest, WorkersCallIntoTheWindowThreadAndGetExceptionsBack) {
  QtDispatcher d;
  EXPECT_TRUE(d.isDispatcherThread());
  const auto window_thread = std::this_thread::get_id();
  std::atomic<bool> done{false};
  std::thread::id ran_on;
  std::string caught;
  bool on_worker_is_dispatcher = true;
  std::thread worker([&] {
    on_worker_is_dispatcher = d.isDispatcherThread();
    d.invokeBlocking([&] { ran_on = std::this_thread::get_id(); });
    try {
      d.invokeBlocking([] { throw std::runtime_error("no certificate"); });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
    done = true;
  });
  // This thread must keep its loop turning with RunUntil while it waits, because the worker's
  // invokeBlocking calls run here; a plain join would leave the worker waiting on this thread. The
  // join comes only after done is set.
  EXPECT_TRUE(RunUntil([&] { return done.load(); }));
  worker.join();
  EXPECT_FALSE(on_worker_is_dispatcher);
  EXPECT_EQ(ran_on, window_thread);
  // The exception thrown on the window thread comes back out of invokeBlocking on the worker with
  // its type and message.
  EXPECT_EQ(caught, "no certificate");
}

TEST_F(QtDispatcherTest, ACallOnTheWindowThreadRunsAtOnce) {
  QtDispatcher d;
  bool ran = false;
  // On the dispatcher's own thread invokeBlocking runs the call at once, with no loop turning.
  d.invokeBlocking([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST_F(QtDispatcherTest, DestroyingReleasesAWaitingWorkerAndDropsPostedWork) {
  auto d = std::make_unique<QtDispatcher>();
  QtDispatcher* raw = d.get();
  std::atomic<bool> waiting{false};
  std::atomic<bool> released{false};
  bool ran = false;
  bool posted_ran = false;
  d->post([&] { posted_ran = true; });
  std::thread worker([&, raw] {
    waiting = true;
    try {
      raw->invokeBlocking([&] { ran = true; });
    } catch (const DispatcherClosed&) {
      released = true;
    }
  });
  while (!waiting) std::this_thread::yield();
  // Give the worker time to queue its call, then destroy the dispatcher without running it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Destroying the dispatcher while the worker is blocked in invokeBlocking makes that call throw
  // DispatcherClosed instead of running.
  d.reset();
  worker.join();
  // Turning the loop after destruction shows that the dropped post does not run later either.
  Settle();
  EXPECT_TRUE(released);
  EXPECT_FALSE(ran);
  EXPECT_FALSE(posted_ran);
}

TEST_F(QtDispatcherTest, AnExceptionFromPostedWorkIsShownAndTheLoopGoesOn) {
  // The scripted interface collects boxes in Boxes() for the test to read; the caption is the
  // application name, dorvane-test from the fixture's argv.
  platform::testing::ScopedScriptedUserInterface ui;
  QtDispatcher d;
  bool later = false;
  d.post([] { throw std::out_of_range("Indeks certyfikatu poza zakresem"); });
  d.post([&] { later = true; });
  Settle();
  ASSERT_EQ(ui->Boxes().size(), 1u);
  EXPECT_EQ(ui->Boxes()[0].text, "Indeks certyfikatu poza zakresem");
  EXPECT_EQ(ui->Boxes()[0].caption, "dorvane-test");
  EXPECT_TRUE(later);
}

}  // namespace

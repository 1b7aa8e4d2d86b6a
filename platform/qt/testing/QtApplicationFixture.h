#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

namespace platform::qt::testing {

// Runs the event loop until done() holds or timeout_ms have passed; true when it held. The thread
// sleeps while there is nothing to do, looking again every few milliseconds, so that the time it
// works is the work of its windows.
template <class Pred>
bool RunEventsUntil(Pred done, int timeout_ms) {
  QElapsedTimer clock;
  clock.start();
  QTimer wake;
  wake.start(5);
  while (!done()) {
    if (clock.elapsed() > timeout_ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// A test suite with the process's QApplication, on the platform that QT_QPA_PLATFORM names
// (offscreen in the tests), made before the first test that needs it and kept until the process
// ends, as the module keeps its own: the web engine cannot start again in a second application.
class QtApplicationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (QCoreApplication::instance() != nullptr) return;
    static int argc = 1;
    static char name[] = "dorvane-test";
    static char* argv[] = {name, nullptr};
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    new QApplication(argc, argv);
  }

  // Runs the event loop's pending work a few times over.
  static void Settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }

  // Runs the event loop until done() holds or the time is up; true when it held.
  template <class Pred>
  static bool RunUntil(Pred done, int timeout_ms = 10000) {
    return RunEventsUntil(done, timeout_ms);
  }
};

}  // namespace platform::qt::testing

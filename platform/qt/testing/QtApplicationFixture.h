#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>

namespace platform::qt::testing {

// A test suite with one QApplication, on the platform that QT_QPA_PLATFORM names (offscreen in
// the tests), made before its first test and freed after its last.
class QtApplicationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "dorvane-test";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }

  // Runs the event loop's pending work a few times over.
  static void Settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }

  // Runs the event loop until done() holds or the time is up; true when it held.
  template <class Pred>
  static bool RunUntil(Pred done, int timeout_ms = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
      if (clock.elapsed() > timeout_ms) return false;
      QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
  }

 private:
  static inline QApplication* app_ = nullptr;
};

}  // namespace platform::qt::testing

/*
 * Supplies the process with one real-time Clock, made on first use, whose waits block the calling
 * thread.
 */
#include "platform/Clock.h"

#include <thread>

namespace platform {
namespace {

class SteadyClock : public Clock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  void sleepFor(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
};

}  // namespace

Clock& SystemClock() {
  static SteadyClock clock;
  return clock;
}

}  // namespace platform

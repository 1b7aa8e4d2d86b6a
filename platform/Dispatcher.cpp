/*
 * Holds the window dispatcher in one atomic pointer, so any thread reads or swaps it without a
 * lock.
 */
#include "platform/Dispatcher.h"

#include <atomic>

namespace platform {
namespace {
std::atomic<Dispatcher*> g_window_dispatcher{nullptr};
}

Dispatcher* WindowDispatcher() { return g_window_dispatcher.load(); }

Dispatcher* SetWindowDispatcher(Dispatcher* d) { return g_window_dispatcher.exchange(d); }

}  // namespace platform

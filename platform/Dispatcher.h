#pragma once

#include <functional>

namespace platform {

// Runs work on one thread, the window thread: what a worker thread may not do itself (touch a
// window, a declaration shown in it, the host callback) travels to that thread through here.
class Dispatcher {
 public:
  virtual ~Dispatcher() = default;

  // Queues fn to run on the dispatcher's thread after everything queued before it (a posted window
  // message). Any thread.
  virtual void post(std::function<void()> fn) = 0;

  // Runs fn on the dispatcher's thread and returns once it has run (a synchronized call). On the
  // dispatcher's own thread fn runs at once. An exception that fn raises is re-raised here. Any
  // thread; the dispatcher's thread must keep processing its messages while another thread waits
  // here, so it never blocks on such a thread without processing them.
  virtual void invokeBlocking(std::function<void()> fn) = 0;

  // Runs the work queued so far, posted and blocking alike. The dispatcher's thread only.
  virtual void processMessages() = 0;

  // True on the dispatcher's thread.
  virtual bool isDispatcherThread() const = 0;
};

}  // namespace platform

namespace platform {

// The dispatcher of the window thread while a window of the module is open (the wizard installs
// its own for its lifetime); null when none is. Work that must reach the user from a worker thread
// (a message box, a question) goes through it; with none installed, the caller is on the host's
// thread and acts directly. Any thread.
Dispatcher* WindowDispatcher();

// Installs d (or null) and returns the dispatcher installed before. Window thread.
Dispatcher* SetWindowDispatcher(Dispatcher* d);

}  // namespace platform

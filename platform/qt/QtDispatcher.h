#pragma once

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/Dispatcher.h"

namespace platform::qt {

// Raised by invokeBlocking when the dispatcher is destroyed before the call could run.
class DispatcherClosed : public std::runtime_error {
 public:
  DispatcherClosed() : std::runtime_error("the window thread no longer takes calls") {}
};

// The dispatcher of the Qt window thread: posted work travels as queued invocations on an object
// that lives on the thread that created the dispatcher (a Qt application must exist there).
// An exception that posted work raises is shown to the user (GuardHandler, captioned with
// ApplicationCaption) and goes no further.
// Destroying the dispatcher drops the work still queued and releases every caller waiting in
// invokeBlocking with DispatcherClosed.
class QtDispatcher final : public Dispatcher {
 public:
  QtDispatcher();
  ~QtDispatcher() override;
  QtDispatcher(const QtDispatcher&) = delete;
  QtDispatcher& operator=(const QtDispatcher&) = delete;

  void post(std::function<void()> fn) override;
  void invokeBlocking(std::function<void()> fn) override;
  void processMessages() override;
  bool isDispatcherThread() const override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The caption of the error box that shows an exception of an event handler of the module's windows:
// the application's display name, or "Dorvane" when there is no application or it has no name.
std::string ApplicationCaption();

}  // namespace platform::qt

/*
 * Runs work on the thread that created the dispatcher by queuing lambdas, with Qt's queued
 * connections, on a QObject that lives there. A Gate, shared by the dispatcher and by every
 * blocking call, lets a waiting caller and a queued lambda still use its mutex and flag after the
 * dispatcher is destroyed. post queues and returns; invokeBlocking waits on the gate until its
 * call marks itself done or the destructor closes the gate.
 */
#include "platform/qt/QtDispatcher.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QObject>
#include <QThread>
#include <condition_variable>
#include <mutex>

#include "platform/HandlerGuard.h"

namespace platform::qt {
namespace {

// What a waiting caller and the queued call share; it outlives the dispatcher when needed.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool closed = false;
};

// The outcome of one blocking call, written by the queued lambda and read by the waiter, both
// under the gate's mutex.
struct BlockingCall {
  bool done = false;
  std::exception_ptr error;
};

}  // namespace

struct QtDispatcher::Impl {
  std::unique_ptr<QObject> context = std::make_unique<QObject>();
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
};

QtDispatcher::QtDispatcher() : impl_(std::make_unique<Impl>()) {}

QtDispatcher::~QtDispatcher() {
  {
    std::lock_guard lock(impl_->gate->mutex);
    // Closing under the mutex before notifying makes every waiter that re-checks its predicate see
    // the flag.
    impl_->gate->closed = true;
  }
  impl_->gate->cv.notify_all();
  // Deleting the context drops the invocations still queued for it.
  impl_->context.reset();
}

void QtDispatcher::post(std::function<void()> fn) {
  // Queuing under the mutex keeps post from racing with the destructor closing the gate.
  std::lock_guard lock(impl_->gate->mutex);
  if (impl_->gate->closed) return;
  QMetaObject::invokeMethod(
      impl_->context.get(),
      [fn = std::move(fn)] { GuardHandler(ApplicationCaption(), fn); },
      Qt::QueuedConnection);
}

void QtDispatcher::invokeBlocking(std::function<void()> fn) {
  // On the dispatcher's own thread the call runs directly, since waiting there would block the
  // loop that has to run it.
  if (isDispatcherThread()) {
    fn();
    return;
  }
  auto gate = impl_->gate;
  auto call = std::make_shared<BlockingCall>();
  {
    std::lock_guard lock(gate->mutex);
    if (gate->closed) throw DispatcherClosed();
    QMetaObject::invokeMethod(
        impl_->context.get(),
        [gate, call, fn = std::move(fn)] {
          std::exception_ptr error;
          try {
            fn();
          } catch (...) {
            error = std::current_exception();
          }
          {
            std::lock_guard lock(gate->mutex);
            call->done = true;
            call->error = error;
          }
          gate->cv.notify_all();
        },
        Qt::QueuedConnection);
  }
  std::unique_lock lock(gate->mutex);
  gate->cv.wait(lock, [&] { return call->done || gate->closed; });
  // A gate closed before the call finished wins even when the call was already queued.
  if (!call->done) throw DispatcherClosed();
  if (call->error) std::rethrow_exception(call->error);
}

void QtDispatcher::processMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

bool QtDispatcher::isDispatcherThread() const {
  return impl_->context && QThread::currentThread() == impl_->context->thread();
}

std::string ApplicationCaption() {
  if (QCoreApplication::instance() != nullptr) {
    const QString name = QGuiApplication::applicationDisplayName();
    if (!name.isEmpty()) return name.toStdString();
  }
  return "Dorvane";
}

}  // namespace platform::qt

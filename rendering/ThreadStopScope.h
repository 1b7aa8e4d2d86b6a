#pragma once

#include <atomic>

namespace rendering {

// For its lifetime, names the stop flag of this thread for one kind of work (Kind is a tag type);
// scopes nest, and Current() is the innermost flag, or null outside every scope. A plain pointer
// per thread: nothing is left to destroy when a thread ends after the module is gone.
template <class Kind>
class TThreadStopScope {
 public:
  explicit TThreadStopScope(const std::atomic<bool>* stop) : previous_(current_) { current_ = stop; }
  ~TThreadStopScope() { current_ = previous_; }
  TThreadStopScope(const TThreadStopScope&) = delete;
  TThreadStopScope& operator=(const TThreadStopScope&) = delete;

  static const std::atomic<bool>* Current() { return current_; }

 private:
  static inline thread_local const std::atomic<bool>* current_ = nullptr;
  const std::atomic<bool>* previous_;
};

}  // namespace rendering

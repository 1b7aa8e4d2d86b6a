#pragma once

#include <mutex>
#include <type_traits>
#include <utility>

namespace platform {

// The installed instance of a process-wide service (an interface pointer, a function or a setting)
// that the system's code asks for and that tests replace. Any thread: Get hands out a copy, which the caller
// uses outside the lock.
template <class S>
class InstalledService {
 public:
  explicit InstalledService(S initial) : current_(std::move(initial)) {}
  InstalledService(const InstalledService&) = delete;
  InstalledService& operator=(const InstalledService&) = delete;

  S Get() const {
    std::lock_guard lock(mutex_);
    return current_;
  }

  // Installs s and returns the service installed before.
  S Exchange(S s) {
    std::lock_guard lock(mutex_);
    return std::exchange(current_, std::move(s));
  }

 private:
  mutable std::mutex mutex_;
  S current_;
};

// Installs a service for its own lifetime and puts back the one installed before when it goes, so
// that a test that fails half-way leaves nothing of its own behind for the next. Restorers of one
// service end in the reverse order of their start.
template <class S>
class [[nodiscard]] ServiceRestorer {
 public:
  ServiceRestorer(InstalledService<S>& installed, std::type_identity_t<S> s) : installed_(installed), previous_(installed.Exchange(std::move(s))) {}
  ~ServiceRestorer() { installed_.Exchange(std::move(previous_)); }
  ServiceRestorer(const ServiceRestorer&) = delete;
  ServiceRestorer& operator=(const ServiceRestorer&) = delete;

 private:
  InstalledService<S>& installed_;
  S previous_;
};

}  // namespace platform

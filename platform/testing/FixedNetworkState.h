#pragma once

#include <atomic>
#include <memory>

#include "platform/NetworkState.h"

namespace platform::testing {

// A network state that answers what the test sets. Any thread.
class FixedNetworkState final : public NetworkState {
 public:
  explicit FixedNetworkState(bool connected) : connected_(connected) {}
  bool InternetConnected() override { return connected_.load(); }
  void SetConnected(bool connected) { connected_ = connected; }

 private:
  std::atomic<bool> connected_;
};

// Installs a fixed network state for its own lifetime; the one before comes back when it goes.
class ScopedNetworkState {
 public:
  explicit ScopedNetworkState(bool connected)
      : state_(std::make_shared<FixedNetworkState>(connected)), restorer_(NetworkStateService(), state_) {}

  void SetConnected(bool connected) { state_->SetConnected(connected); }

 private:
  std::shared_ptr<FixedNetworkState> state_;
  ServiceRestorer<std::shared_ptr<NetworkState>> restorer_;
};

}  // namespace platform::testing

#pragma once

#include <memory>

#include "platform/Service.h"

namespace platform {

// Whether the machine is connected: the one question the system asks about the network.
class NetworkState {
 public:
  virtual ~NetworkState() = default;
  // True when the machine counts as connected to the internet. Any thread.
  virtual bool InternetConnected() = 0;
};

// The network state the system asks. Until another is installed it is the machine's own: connected
// when a network interface other than loopback is up and has an address, the closest Linux
// counterpart of "connected to the internet". Tests install theirs with a ServiceRestorer.
InstalledService<std::shared_ptr<NetworkState>>& NetworkStateService();

// The installed network state's answer. Any thread.
bool InternetConnected();

}  // namespace platform

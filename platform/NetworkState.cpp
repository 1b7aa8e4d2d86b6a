/*
 * Supplies the default NetworkState, which reports connected when getifaddrs lists an up,
 * non-loopback interface with an IPv4 or IPv6 address. InternetConnected routes the question
 * through whichever state NetworkStateService holds.
 */
#include "platform/NetworkState.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace platform {
namespace {

class MachineNetworkState final : public NetworkState {
 public:
  bool InternetConnected() override {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool connected = false;
    // The loop stops at the first address that qualifies.
    for (ifaddrs* a = list; a != nullptr && !connected; a = a->ifa_next) {
      if (a->ifa_addr == nullptr) continue;
      if ((a->ifa_flags & IFF_UP) == 0 || (a->ifa_flags & IFF_LOOPBACK) != 0) continue;
      const int family = a->ifa_addr->sa_family;
      connected = family == AF_INET || family == AF_INET6;
    }
    freeifaddrs(list);
    return connected;
  }
};

}  // namespace

InstalledService<std::shared_ptr<NetworkState>>& NetworkStateService() {
  static InstalledService<std::shared_ptr<NetworkState>> service(std::make_shared<MachineNetworkState>());
  return service;
}

bool InternetConnected() {
  const std::shared_ptr<NetworkState> state = NetworkStateService().Get();
  // A null installed state counts as not connected.
  return state && state->InternetConnected();
}

}  // namespace platform

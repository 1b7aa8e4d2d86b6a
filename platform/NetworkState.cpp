#include "platform/NetworkState.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <mutex>

namespace platform {
namespace {

std::mutex& OverrideMutex() {
  static std::mutex m;
  return m;
}

std::function<bool()>& Override() {
  static std::function<bool()> f;
  return f;
}

}  // namespace

bool InternetConnected() {
  {
    std::lock_guard lock(OverrideMutex());
    if (Override()) return Override()();
  }
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool connected = false;
  for (ifaddrs* a = list; a != nullptr && !connected; a = a->ifa_next) {
    if (a->ifa_addr == nullptr) continue;
    if ((a->ifa_flags & IFF_UP) == 0 || (a->ifa_flags & IFF_LOOPBACK) != 0) continue;
    const int family = a->ifa_addr->sa_family;
    connected = family == AF_INET || family == AF_INET6;
  }
  freeifaddrs(list);
  return connected;
}

void SetInternetConnectedOverride(std::function<bool()> check) {
  std::lock_guard lock(OverrideMutex());
  Override() = std::move(check);
}

}  // namespace platform

#pragma once

#include <functional>

namespace platform {

// True when the machine has a network interface other than loopback that is up and has an
// address: the closest Linux counterpart of "connected to the internet". Any thread.
bool InternetConnected();

// Replaces the answer for tests; an empty function goes back to the real check.
void SetInternetConnectedOverride(std::function<bool()> check);

}  // namespace platform

// An installed service and its restorers: what a test installs goes when the test's object goes.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

#include "platform/NetworkState.h"
#include "platform/Service.h"
#include "platform/testing/FixedNetworkState.h"

namespace {

// Each restorer installs its value when built and puts back what it replaced when destroyed, so
// nested restorers unwind inner first.
TEST(ServiceRestorer, PutsBackWhatWasInstalledBeforeInReverseOrder) {
  platform::InstalledService<std::function<int()>> service([] { return 0; });
  {
    const platform::ServiceRestorer outer(service, [] { return 1; });
    EXPECT_EQ(service.Get()(), 1);
    {
      const platform::ServiceRestorer inner(service, [] { return 2; });
      EXPECT_EQ(service.Get()(), 2);
    }
    EXPECT_EQ(service.Get()(), 1);
  }
  EXPECT_EQ(service.Get()(), 0);
}

TEST(ServiceRestorer, ATestThatFailsHalfWayLeavesNothingBehind) {
  // Kept to check that the machine's state is back in the service after the test.
  const std::shared_ptr<platform::NetworkState> machine = platform::NetworkStateService().Get();
  try {
    // Leaving the try block by the exception destroys this object, which puts the service's
    // earlier value back before the catch runs.
    platform::testing::ScopedNetworkState network(true);
    EXPECT_TRUE(platform::InternetConnected());
    network.SetConnected(false);
    EXPECT_FALSE(platform::InternetConnected());
    throw std::runtime_error("the test fails here");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(platform::NetworkStateService().Get(), machine);
}

}  // namespace

// The autopilot for hosts written in C: the shared library dorvane-autopilot, which such a host
// links or loads (the module never does).
#include "platform/qt/testing/Autopilot.h"

extern "C" {

// Arms script (UTF-8; null or empty arms nothing) for the window that opens next.
__attribute__((visibility("default"))) void DorvaneAutopilotArm(const char* script) {
  platform::qt::testing::ArmAutopilot(script != nullptr ? script : "");
}

// Ends the armed autopilot, which reports how far it came.
__attribute__((visibility("default"))) void DorvaneAutopilotDisarm(void) { platform::qt::testing::DisarmAutopilot(); }

}

#pragma once

#include <cstdint>

// The engine mode: 1 and 3 send up to 15 declarations at once, every other value one at a time.
// 3 at load; written by SetEngineMode and TestEngineMode, read when the wizard opens.
extern uint8_t EngineMode;

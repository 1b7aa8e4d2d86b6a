#include "module/UDorvane_Form.h"

uint8_t EngineMode = 3;

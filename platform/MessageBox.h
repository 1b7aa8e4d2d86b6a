#pragma once

#include <cstdint>

// The message-box flags and button ids of the Windows message box, which the system's code passes
// and compares as numbers.
namespace platform::mb {

inline constexpr uint32_t kOk = 0x00;
inline constexpr uint32_t kOkCancel = 0x01;
inline constexpr uint32_t kYesNoCancel = 0x03;
inline constexpr uint32_t kYesNo = 0x04;
inline constexpr uint32_t kButtonsMask = 0x0F;

inline constexpr uint32_t kIconError = 0x10;
inline constexpr uint32_t kIconQuestion = 0x20;
inline constexpr uint32_t kIconWarning = 0x30;
inline constexpr uint32_t kIconInformation = 0x40;
inline constexpr uint32_t kIconMask = 0xF0;

inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

}  // namespace platform::mb

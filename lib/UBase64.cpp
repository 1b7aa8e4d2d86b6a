/*
 * Encodes bytes as Base64 by packing each three input bytes into a 24-bit value and writing its
 * four 6-bit indices through the alphabet. A last group of one or two bytes is zero-filled and
 * closed with index 64, the pad character. Base64Encode only supplies the standard alphabet.
 */
#include "lib/UBase64.h"

#include <cstdint>

std::string Base64EncodeWith(std::string_view data, std::string_view alphabet) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  auto put = [&](size_t index) {
    if (index < alphabet.size()) out += alphabet[index];
  };
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const uint32_t v = (uint32_t{static_cast<unsigned char>(data[i])} << 16) |
                       (uint32_t{static_cast<unsigned char>(data[i + 1])} << 8) |
                       static_cast<unsigned char>(data[i + 2]);
    put(v >> 18), put((v >> 12) & 63), put((v >> 6) & 63), put(v & 63);
  }
  const size_t rest = data.size() - i;
  if (rest == 1) {
    const uint32_t v = uint32_t{static_cast<unsigned char>(data[i])} << 16;
    // One leftover byte 'M' (0x4D) gives v = 0x4D0000, indices 19 and 16, then two pads: "TQ==".
    put(v >> 18), put((v >> 12) & 63), put(64), put(64);
  } else if (rest == 2) {
    const uint32_t v = (uint32_t{static_cast<unsigned char>(data[i])} << 16) |
                       (uint32_t{static_cast<unsigned char>(data[i + 1])} << 8);
    put(v >> 18), put((v >> 12) & 63), put((v >> 6) & 63), put(64);
  }
  return out;
}

std::string Base64Encode(std::string_view data) {
  return Base64EncodeWith(data, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=");
}

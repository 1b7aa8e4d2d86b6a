#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Writes a Windows VS_VERSIONINFO block: the fixed file information, one string table under one
// translation and the translation list, laid out with the 32-bit alignment and UTF-16LE keys of
// the original format.
namespace platform {

struct VersionInfoSpec {
  uint16_t file_version[4] = {0, 0, 0, 0};     // major, minor, release, build
  uint16_t product_version[4] = {0, 0, 0, 0};  // major, minor, release, build
  uint16_t language = 0;
  uint16_t codepage = 0;
  uint32_t file_type = 2;  // VFT_APP 1, VFT_DLL 2
  std::vector<std::pair<std::string, std::string>> strings;  // UTF-8 keys and values
};

std::string BuildVersionInfoBlock(const VersionInfoSpec& spec);

}  // namespace platform

// Writes the VS_VERSIONINFO block of a binary at build time.
//   dorvane-versioninfo-gen --out FILE --file-version a.b.c.d --product-version a.b.c.d
//       --language HEX --codepage HEX --file-type DLL|APP [--string Key=Value ...]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "platform/VersionInfoBlock.h"

namespace {

// Takes two to four dot-separated numbers, leaving missing parts at 0, so "1.2" gives 1, 2, 0, 0;
// fewer than two numbers or any part above 65535 fails.
bool ParseVersion(const std::string& text, uint16_t out[4]) {
  unsigned v[4] = {0, 0, 0, 0};
  const int n = std::sscanf(text.c_str(), "%u.%u.%u.%u", &v[0], &v[1], &v[2], &v[3]);
  if (n < 2) return false;
  for (int i = 0; i < 4; ++i) {
    if (v[i] > 0xFFFF) return false;
    out[i] = static_cast<uint16_t>(v[i]);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  platform::VersionInfoSpec spec;
  std::string out;
  // Options come in name-value pairs; a last argument without a value is not read.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    const std::string val = argv[i + 1];
    if (opt == "--out") {
      out = val;
    } else if (opt == "--file-version") {
      if (!ParseVersion(val, spec.file_version)) return std::cerr << "bad file version\n", 2;
    } else if (opt == "--product-version") {
      if (!ParseVersion(val, spec.product_version)) return std::cerr << "bad product version\n", 2;
    } else if (opt == "--language") {
      // Read as hex, and the cast keeps the low 16 bits.
      spec.language = static_cast<uint16_t>(std::strtoul(val.c_str(), nullptr, 16));
    } else if (opt == "--codepage") {
      spec.codepage = static_cast<uint16_t>(std::strtoul(val.c_str(), nullptr, 16));
    } else if (opt == "--file-type") {
      // Any value other than DLL gives type 1.
      spec.file_type = val == "DLL" ? 2 : 1;
    } else if (opt == "--string") {
      const size_t eq = val.find('=');
      if (eq == std::string::npos) return std::cerr << "bad string " << val << "\n", 2;
      // Split at the first '=', so a value may itself contain '='.
      spec.strings.emplace_back(val.substr(0, eq), val.substr(eq + 1));
    } else {
      return std::cerr << "unknown option " << opt << "\n", 2;
    }
  }
  // Only --out is required; any other field not given keeps the value it has in a new
  // VersionInfoSpec.
  if (out.empty()) return std::cerr << "--out is required\n", 2;
  const std::string block = platform::BuildVersionInfoBlock(spec);
  std::ofstream f(out, std::ios::binary | std::ios::trunc);
  // Written as raw bytes, since the block is binary.
  f.write(block.data(), static_cast<std::streamsize>(block.size()));
  return f.good() ? 0 : 1;
}

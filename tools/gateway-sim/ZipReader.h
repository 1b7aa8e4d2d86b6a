#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Reads the ZIP form of a declaration: an archive of exactly one entry.
namespace gatewaysim {

struct ZipEntryResult {
  bool ok = false;
  bool too_large = false;  // the entry unpacks to more than the limit
  std::string data;        // the entry's bytes when ok
  std::string error;       // why the archive was refused
};

// The archive must hold exactly one entry, named `name`, deflated (method 8), not encrypted, whose
// bytes unpack to the size and CRC-32 that its headers give and to at most `max_size` bytes.
ZipEntryResult ReadSingleZipEntry(std::string_view archive, std::string_view name, size_t max_size);

}  // namespace gatewaysim

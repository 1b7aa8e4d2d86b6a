#pragma once

#include <ostream>
#include <string>
#include <string_view>

// zlib streams (RFC 1950: header, deflate data, Adler-32 trailer) as the system stores them: the
// connection settings and the packed data resources.
namespace vesklib {

// Writes the inflated content of one zlib stream to out. False when the stream is damaged or cut
// short, its checksum does not match, or writing fails; out may then hold part of the content.
bool InflateZlib(std::string_view packed, std::ostream& out);

// The data compressed as one zlib stream at the given level (0 to 9).
std::string DeflateZlib(std::string_view data, int level);

}  // namespace vesklib

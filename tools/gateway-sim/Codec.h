#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Byte encodings and digests the simulator reads and writes.
namespace gatewaysim {

// Standard Base64 with "=" padding. XML white space between the digits is skipped (as in
// xsd:base64Binary); any other byte outside the alphabet, a length that is not a multiple of four,
// or padding anywhere but at the end makes the text invalid.
std::optional<std::string> Base64Decode(std::string_view text);

// Standard Base64 with "=" padding and no line breaks.
std::string Base64Encode(std::string_view bytes);

// The MD5 digest as 32 upper-case hexadecimal digits.
std::string Md5Hex(std::string_view bytes);

// Raw digests.
std::string Sha1(std::string_view bytes);
std::string Sha256(std::string_view bytes);

// The text with &, <, >, " and ' written as entities.
std::string XmlEscape(std::string_view text);

// `count` random bytes as lower-case hexadecimal digits.
std::string RandomHex(size_t count);

// The whole file, or nothing when it cannot be read.
std::optional<std::string> ReadFileBytes(const std::filesystem::path& path);

// ASCII lower case of the text.
std::string AsciiLower(std::string_view text);

}  // namespace gatewaysim

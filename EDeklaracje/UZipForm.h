#pragma once

#include <string>
#include <string_view>

// The ZIP form of a declaration: an archive with exactly one entry "XMLZ.XML", deflated at level 2.
// The header fields are fixed (time stamp 1980-01-01 00:00, no attributes, no extra fields), so the
// same text always gives the same archive.
std::string ZipData(std::string_view text);

// The ZIP form of the text and the MD5 of the archive bytes (32 upper-case hex digits); with
// base64 on, the archive comes back in Base64.
std::string ZipAndDigest(std::string_view text, bool base64, std::string& digest);

// The MD5 of the bytes as 32 upper-case hexadecimal digits.
std::string Md5Hex(std::string_view bytes);

#pragma once

#include <string>
#include <string_view>

// Base64 with the given 65-character alphabet (64 digits followed by the pad character); an index
// beyond the end of a shorter alphabet writes nothing.
std::string Base64EncodeWith(std::string_view data, std::string_view alphabet);

// Standard Base64 with "=" padding and no line breaks.
std::string Base64Encode(std::string_view data);

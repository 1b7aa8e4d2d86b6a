#pragma once

#include <optional>
#include <string_view>

namespace platform {

inline constexpr int kResourceTypeRcData = 10;

// Finds a data resource compiled into the calling binary (the shared object or the program that
// this code is linked into). Names match without regard to the case of ASCII letters, as Windows
// resource names do. Returns the resource's bytes, which live as long as the binary is loaded, or
// nullopt when the binary carries no such resource. Any thread.
std::optional<std::string_view> FindResource(std::string_view name, int type = kResourceTypeRcData);

}  // namespace platform

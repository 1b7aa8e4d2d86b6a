#pragma once

#include <string>

// Reading an open file to its end.
namespace platform {

// Appends everything from fd's position to the end of the file to out, retrying reads that a
// signal interrupted. False, with errno set, when a read fails; out then holds what was read.
// The descriptor stays open. Any thread.
bool ReadToEnd(int fd, std::string& out);

}  // namespace platform

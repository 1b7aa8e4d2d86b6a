/*
 * Reads a descriptor to its end in 64 KiB chunks, retrying reads cut short by a signal and
 * appending each chunk.
 */
#include "platform/FileRead.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

bool ReadToEnd(int fd, std::string& out) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace platform

#pragma once

#include <sys/types.h>

#include <cstddef>
#include <vector>

// The descriptors this process has open at one moment, to tell later which ones were opened since.
namespace platform {

class DescriptorSnapshot {
 public:
  // The descriptors open now, each with the file it names.
  DescriptorSnapshot();

  // Marks close-on-exec every descriptor opened since the snapshot and not marked yet (one whose
  // number was not open then, or now names another file), so that no program started later
  // inherits it. Returns how many it marked. Descriptors that other threads open or close meanwhile
  // may or may not be seen. Any thread.
  size_t MarkOpenedSinceCloseOnExec() const;

 private:
  struct Entry {
    int fd;
    dev_t device;
    ino_t inode;
    bool operator<(const Entry& other) const { return fd < other.fd; }
  };
  static std::vector<Entry> OpenNow();

  std::vector<Entry> open_;  // ordered by descriptor
};

}  // namespace platform

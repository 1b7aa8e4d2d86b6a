/*
 * Takes a snapshot of open descriptors from /proc/self/fd, each with the device and inode it
 * names, sorted by number. A later call lists them again, looks each one up in the snapshot by
 * binary search and sets close-on-exec on those that are new.
 */
#include "platform/DescriptorSnapshot.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

namespace platform {

std::vector<DescriptorSnapshot::Entry> DescriptorSnapshot::OpenNow() {
  std::vector<Entry> entries;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return entries;
  const int own = ::dirfd(dir);
  while (const dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    // Skips "." and "..", and the directory's own descriptor, which closes right after the
    // listing.
    if (end == e->d_name || *end != '\0' || fd == own) continue;
    struct stat st {};
    if (::fstat(static_cast<int>(fd), &st) != 0) continue;
    entries.push_back({static_cast<int>(fd), st.st_dev, st.st_ino});
  }
  ::closedir(dir);
  std::sort(entries.begin(), entries.end());
  return entries;
}

DescriptorSnapshot::DescriptorSnapshot() : open_(OpenNow()) {}

size_t DescriptorSnapshot::MarkOpenedSinceCloseOnExec() const {
  size_t marked = 0;
  for (const Entry& now : OpenNow()) {
    const auto then = std::lower_bound(open_.begin(), open_.end(), now);
    // A number that was open then but now names another file counts as new, since it was closed
    // and reused.
    if (then != open_.end() && then->fd == now.fd && then->device == now.device && then->inode == now.inode) continue;
    const int flags = ::fcntl(now.fd, F_GETFD);
    // A negative flags value means the descriptor was closed meanwhile; one already marked is not
    // counted.
    if (flags < 0 || (flags & FD_CLOEXEC) != 0) continue;
    if (::fcntl(now.fd, F_SETFD, flags | FD_CLOEXEC) == 0) ++marked;
  }
  return marked;
}

}  // namespace platform

/*
 * Decides whether a file or folder must be read again by comparing stat stamps, and falls back on
 * comparing bytes or names while a stamp is too fresh to trust. The clock is read by StampClock
 * before the stat, and StampSettled weighs the stamp against that reading. ReadFileIfChanged and
 * ListFolderIfChanged run the same sequence: clock, stat, early return on a settled equal stamp,
 * open and fstat, read, compare, then store the new stamp and its settledness in the caller's
 * version object. That object is the only state, one per path.
 */
#include "platform/FileStamp.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/Files.h"

namespace platform {
namespace {

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

FileStamp FromStat(const struct stat& st) {
  FileStamp s;
  s.exists = true;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.mode = st.st_mode;
  s.size = st.st_size;
  s.mtime = st.st_mtim;
  s.ctime = st.st_ctim;
  return s;
}

}  // namespace

bool FileStamp::operator==(const FileStamp& o) const {
  if (exists != o.exists) return false;
  // Two missing paths are equal whatever their other fields hold.
  if (!exists) return true;
  return dev == o.dev && ino == o.ino && mode == o.mode && size == o.size && SameTime(mtime, o.mtime) &&
         SameTime(ctime, o.ctime);
}

timespec StampClock() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now;
}

FileStamp StatStamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return FromStat(st);
}

bool StampSettled(const FileStamp& stamp, timespec clock_before) {
  if (!stamp.exists) return true;
  // With whole-second times, a change time of 10 s settles only once the clock read before the
  // stat shows 12 s or more.
  const timespec& changed = stamp.ctime;
  // A file system that keeps whole seconds (two for FAT) shows no nanoseconds in either time.
  if (changed.tv_nsec == 0 && stamp.mtime.tv_nsec == 0) return clock_before.tv_sec >= changed.tv_sec + 2;
  // Otherwise the clock must be strictly past the change time: clock 10.500 s against ctime 10.500
  // s stays unsettled, since a change in that same tick could keep the stamp.
  return clock_before.tv_sec > changed.tv_sec ||
         (clock_before.tv_sec == changed.tv_sec && clock_before.tv_nsec > changed.tv_nsec);
}

bool ReadFileIfChanged(const std::string& path, FileVersion& version, std::string& content) {
  content.clear();
  // Read before the stat, so a change the stamp misses happened after a clock value that
  // StampSettled weighs.
  const timespec before = StampClock();
  const FileStamp first = StatStamp(path);
  // Only a settled, equal stamp skips the open; an unsettled one goes on to a byte comparison.
  if (version.known && version.settled && first == version.stamp) return false;

  // The stamp that goes with the bytes is that of the opened file, taken before they are read.
  FileStamp stamp = first;
  if (first.exists) {
    // Non-blocking, so that a pipe put in the file's place cannot hold the reader up.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd >= 0) {
      struct stat st {};
      if (::fstat(fd, &st) == 0) {
        // The fstat stamp replaces the stat one, so it describes the file actually opened, which a
        // rename may have swapped in since.
        stamp = FromStat(st);
        if (S_ISREG(st.st_mode)) {
          // A file that grows after the fstat is still read to its end; the reserve only avoids
          // regrowth.
          content.reserve(static_cast<size_t>(std::max<off_t>(st.st_size, 0)));
          if (!ReadToEnd(fd, content)) content.clear();
        }
      }
      ::close(fd);
    }
  }
  bool same = false;
  if (version.known) {
    // Against a settled earlier version the stamps decide; against an unsettled one the kept bytes
    // do, so a change within one clock tick still shows.
    same = version.settled ? stamp == version.stamp : content == version.content;
  }
  version.known = true;
  version.stamp = stamp;
  version.settled = StampSettled(stamp, before);
  // Bytes are kept only while unsettled; once settled, the stamp alone decides and the copy is
  // freed.
  if (version.settled) {
    version.content.clear();
    version.content.shrink_to_fit();
  } else {
    version.content = content;
  }
  // When nothing changed, the caller gets false with empty content.
  if (same) content.clear();
  return !same;
}

bool ListFolderIfChanged(const std::string& path, FolderVersion& version) {
  const timespec before = StampClock();
  const FileStamp first = StatStamp(path);
  if (version.known && version.settled && first == version.stamp) return false;

  FileStamp stamp = first;
  std::vector<std::string> names;
  if (first.exists) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
    if (fd >= 0) {
      struct stat st {};
      if (::fstat(fd, &st) == 0) stamp = FromStat(st);
      if (DIR* dir = ::fdopendir(fd)) {
        while (const dirent* e = ::readdir(dir)) {
          // Skips the entries for the folder itself and its parent.
          if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
        }
        ::closedir(dir);  // closes fd too
      } else {
        ::close(fd);
      }
    }
  }
  // Sorted, so the comparison ignores the order readdir gives.
  std::sort(names.begin(), names.end());
  // Once listed, a folder is judged by its names; the stamp only decides whether to list it.
  const bool changed = !version.known || names != version.names;
  version.known = true;
  version.stamp = stamp;
  version.settled = StampSettled(stamp, before);
  version.names = std::move(names);
  return changed;
}

}  // namespace platform

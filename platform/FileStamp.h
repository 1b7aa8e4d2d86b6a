#pragma once

#include <sys/types.h>
#include <time.h>

#include <string>
#include <vector>

// Telling cheaply whether a file or a folder changed since it was last read, without a window in
// which a change goes unseen.
//
// A stamp is what stat() says of a path: that it exists, its device, inode, type and permissions,
// size, modification time and change time (with nanoseconds). Writing a file in place changes its
// modification and change times, replacing it by a rename gives the name another inode, and adding,
// removing or renaming an entry of a folder changes the folder's times; chmod, touch and utimensat
// change the change time, which no program can set back. The kernel takes these times from its
// coarse real-time clock (one step every few milliseconds; file systems without nanoseconds store
// whole seconds), so a second change within the same step can leave every field as it was. This
// module therefore relies on one thing only: a change that happens after the clock has passed a
// stamp's change time (by the file system's time step) gives the path another change time. A stamp
// taken while that was not yet so is "unsettled", and its reader must look at the content again
// (a file's bytes, a folder's names) instead of trusting the stamp. Local file systems (ext4, xfs,
// btrfs, tmpfs) keep this; a network file system, whose times come from the server's clock and
// whose attributes the client caches, may show a change late.
namespace platform {

struct FileStamp {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  mode_t mode = 0;
  off_t size = 0;
  timespec mtime{};
  timespec ctime{};

  bool operator==(const FileStamp& other) const;
};

// The clock that file times come from; read it before taking the stamps it is to settle.
timespec StampClock();

// The stamp of a path (symbolic links followed); a path that cannot be stat'ed does not exist.
FileStamp StatStamp(const std::string& path);

// True when every later change of the path must give it another stamp: the clock, read before the
// stamp was taken, had already passed its change time. A missing path is settled (its appearance
// changes the stamp).
bool StampSettled(const FileStamp& stamp, timespec clock_before);

// What was last read of a file: its stamp and, while that is unsettled, its bytes.
struct FileVersion {
  FileStamp stamp;
  bool settled = false;
  bool known = false;       // something was read
  std::string content;      // the bytes, kept only while unsettled
};

// Reads the file at path when it differs from `version` and returns true with its bytes in
// `content` (empty for a missing or unreadable file); returns false when it is the same file with
// the same bytes. `version` is brought up to date either way. A stamp that is settled and unchanged
// costs one stat(); an unsettled one, a reading and a comparison of the bytes.
bool ReadFileIfChanged(const std::string& path, FileVersion& version, std::string& content);

// What was last read of a folder: its stamp and the names of its entries, sorted.
struct FolderVersion {
  FileStamp stamp;
  bool settled = false;
  bool known = false;
  std::vector<std::string> names;
};

// Lists the folder at path again when its stamp says it may have changed; true when the names
// differ from those in `version` (which is brought up to date).
bool ListFolderIfChanged(const std::string& path, FolderVersion& version);

}  // namespace platform

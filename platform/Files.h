#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

// Files: reading, writing and replacing them, and the names of folders. Every call may be made from
// any thread; none keeps state between calls.
namespace platform {

// What a failed file call reports: the errno value, and whether the file (or the temporary file
// that stands in for it) could not be created at all, as against written or put in place.
struct FileError {
  int code = 0;
  bool creating = false;
};

// The C library's text of an errno value ("Permission denied"). The only errno translation.
std::string ErrnoText(int code);

// The folder part of path with its trailing "/"; empty when path holds no "/".
std::string FolderOf(const std::string& path);

// The temporary folder the environment names: TMPDIR when it is set and not empty, else "/tmp";
// always ending with "/". Whether the folder exists is left to the caller.
std::string TemporaryFolder();

// An open file descriptor, closed exactly once: by Close, whose result counts, or else when the
// owner goes. -1 stands for none.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.Release()) {}
  // Closes what it held and takes other's descriptor.
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  // Hands the descriptor over; the caller closes it.
  int Release();
  // False, with errno set, when close reports an error; the descriptor is gone either way.
  bool Close();

 private:
  int fd_;
};

// Writes all of data at fd's position, going on after short writes and writes that a signal
// interrupted. False, with errno set, when a write fails; part of data may have been written then.
bool WriteAll(int fd, std::string_view data);

// Appends everything from fd's position to the end of the file to out, retrying reads that a
// signal interrupted. False, with errno set, when a read fails; out then holds what was read.
// The descriptor stays open.
bool ReadToEnd(int fd, std::string& out);

// Opens path for reading without following a symbolic link at it. Only a regular file is opened;
// a FIFO is never waited for. When st is given it receives the open file's status. On failure the
// descriptor is not valid and errno tells why (ELOOP for a link, EINVAL for a file that is not
// regular).
FileDescriptor OpenRegularFile(const std::string& path, struct stat* st = nullptr);

// Reads the regular file at path whole, as OpenRegularFile opens it. False when it is missing,
// cannot be read or is anything but a regular file; content is then empty and error (when given)
// tells why.
bool ReadFileNoFollow(const std::string& path, std::string& content, FileError* error = nullptr);

// How ReplaceFile treats what is at the path already.
enum class ReplaceRule {
  // A file of the system's own (a registry hive, a cache file), in a folder that others may share:
  // a symbolic link at the path is itself replaced and never written through, and the file always
  // gets exactly the caller's mode, whatever was there before.
  kOwnFile,
  // A file of the user's (a saved declaration, an installed module): a symbolic link at the path is
  // followed and its target replaced, the link kept. An existing file keeps its mode, and its owner
  // where this process may set it; one without any write permission is refused with EACCES, and
  // one that this process may not write with the reason access(2) gives, and either is left as it
  // is. A new file gets the caller's mode less the umask.
  kUserFile,
};

// A file being replaced: a new temporary file in the folder of the file replaced (the link's target
// under kUserFile), which Commit fills, flushes to the disk and renames over that file, so that
// readers see the old file or the new one, never a part. Until then, and whenever a step fails, the
// old file is left whole; the temporary file never outlives the object. One thread at a time.
class FileReplacement {
 public:
  // Creates the temporary file for path under rule; a new file is to get mode. When that fails,
  // Started is false and Error tells why.
  FileReplacement(const std::string& path, mode_t mode, ReplaceRule rule);
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  bool Started() const { return out_.Valid(); }
  const FileError& Error() const { return error_; }

  // Puts content in place of the file. False when that fails or nothing was started, with Error
  // telling why. Called once.
  bool Commit(std::string_view content);

 private:
  std::string target_;
  std::string temporary_;
  mode_t mode_;
  bool own_file_;
  bool existed_ = false;
  struct stat old_ {};
  FileDescriptor out_;
  FileError error_;
};

// Replaces the file at path with content through a FileReplacement. False, with error filled,
// when that fails; the old file is then left whole and no temporary file remains.
bool ReplaceFile(const std::string& path, std::string_view content, mode_t mode, ReplaceRule rule,
                 FileError& error);

}  // namespace platform

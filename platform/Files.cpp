#include "platform/Files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

namespace platform {

std::string ErrnoText(int code) {
  char buf[256];
  // The GNU strerror_r: it returns the text, which need not be in buf.
  return ::strerror_r(code, buf, sizeof buf);
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string TemporaryFolder() {
  const char* env = std::getenv("TMPDIR");
  std::string folder = env != nullptr && *env != '\0' ? env : "/tmp";
  if (folder.back() != '/') folder += '/';
  return folder;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.Release();
  }
  return *this;
}

int FileDescriptor::Release() { return std::exchange(fd_, -1); }

bool FileDescriptor::Close() { return ::close(Release()) == 0; }

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;  // a write that takes nothing would never end
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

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

FileDescriptor OpenRegularFile(const std::string& path, struct stat* st) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer. It changes nothing
  // for a regular file.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.Valid()) return fd;
  struct stat own {};
  struct stat& status = st != nullptr ? *st : own;
  if (::fstat(fd.Get(), &status) != 0) return FileDescriptor();
  if (!S_ISREG(status.st_mode)) {
    errno = EINVAL;
    return FileDescriptor();
  }
  return fd;
}

bool ReadFileNoFollow(const std::string& path, std::string& content, FileError* error) {
  content.clear();
  const FileDescriptor fd = OpenRegularFile(path);
  if (fd.Valid() && ReadToEnd(fd.Get(), content)) return true;
  if (error != nullptr) *error = FileError{errno, false};
  content.clear();
  return false;
}

namespace {

struct FileFailure {
  FileError error;
};

[[noreturn]] void Fail(int code, bool creating = false) { throw FileFailure{{code, creating}}; }

// The file that path names once symbolic links in its last part are followed (the folders on the
// way may be links too; they are used as they are).
std::string FollowLinks(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::vector<char> buf(PATH_MAX);
    const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) Fail(errno);
    if (static_cast<size_t>(n) >= buf.size()) Fail(ENAMETOOLONG);
    const std::string target(buf.data(), static_cast<size_t>(n));
    path = target.front() == '/' ? target : FolderOf(path) + target;
  }
  Fail(ELOOP);
}

// A user's file is replaced only when this process may write it: a file without any write
// permission is refused even where the process's rights would let it through.
void RequireWritable(const std::string& path, const struct stat& st) {
  if ((st.st_mode & 0222) == 0) Fail(EACCES);
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) Fail(errno);
}

// A new file in folder under a name of its own, created with mode (less the umask); its name is
// put in name, which is left alone when nothing was created.
FileDescriptor CreateTemporary(const std::string& folder, mode_t mode, std::string& name) {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".new-%08x", static_cast<unsigned>(random()));
    const std::string candidate = folder + suffix;
    FileDescriptor fd(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (fd.Valid()) {
      name = candidate;
      return fd;
    }
    if (errno != EEXIST) Fail(errno, true);
  }
  Fail(EEXIST, true);
}

// Gives the new file what the old one had: its owner where this process may set it (otherwise
// the file stays this process's, in the old group where allowed), and its mode.
void KeepOwnerAndMode(int fd, const struct stat& old) {
  if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  if (::fchmod(fd, old.st_mode & 0777) != 0) Fail(errno);
}

}  // namespace

FileReplacement::FileReplacement(const std::string& path, mode_t mode, ReplaceRule rule)
    : mode_(mode), own_file_(rule == ReplaceRule::kOwnFile) {
  try {
    target_ = own_file_ ? path : FollowLinks(path);
    if (!own_file_) {
      existed_ = ::lstat(target_.c_str(), &old_) == 0;
      if (!existed_ && errno != ENOENT) Fail(errno);
      if (existed_) RequireWritable(target_, old_);
    }
    out_ = CreateTemporary(FolderOf(target_), existed_ ? (old_.st_mode & 0777) : mode_, temporary_);
  } catch (const FileFailure& failure) {
    error_ = failure.error;
  }
}

FileReplacement::~FileReplacement() {
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

bool FileReplacement::Commit(std::string_view content) {
  if (!Started()) {
    if (error_.code == 0) error_ = FileError{EBADF, false};
    return false;
  }
  try {
    if (!WriteAll(out_.Get(), content)) Fail(errno);
    if (existed_) KeepOwnerAndMode(out_.Get(), old_);
    if (own_file_ && ::fchmod(out_.Get(), mode_) != 0) Fail(errno);
    if (::fsync(out_.Get()) != 0) Fail(errno);
    if (!out_.Close()) Fail(errno);
    // Under kOwnFile a symbolic link at the target is replaced itself: rename never writes through.
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) Fail(errno);
    temporary_.clear();
    return true;
  } catch (const FileFailure& failure) {
    error_ = failure.error;
    out_ = FileDescriptor();
    ::unlink(temporary_.c_str());
    temporary_.clear();
    return false;
  }
}

bool ReplaceFile(const std::string& path, std::string_view content, mode_t mode, ReplaceRule rule,
                 FileError& error) {
  FileReplacement file(path, mode, rule);
  if (file.Commit(content)) return true;
  error = file.Error();
  return false;
}

}  // namespace platform

#pragma once

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/support/TestSupport.h"

// Files that the renderer must never open, and that tell when something did.
namespace rendertest {

// The text of every probe; it must never show up in what the renderer gives back.
inline const std::string kProbeSecret = "TAJNE-DANE-SONDY";

// An existing file watched with inotify: every open of it is seen, whoever makes it.
class OpenWatch {
 public:
  explicit OpenWatch(const std::string& path) : path_(path) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0 || ::inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_ACCESS) < 0) {
      throw std::runtime_error("inotify on " + path);
    }
  }
  ~OpenWatch() { ::close(fd_); }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;

  const std::string& Path() const { return path_; }
  // Whether the file was opened or read since the watch began.
  bool Opened() {
    char events[4096];
    while (::read(fd_, events, sizeof events) > 0) opened_ = true;
    return opened_;
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool opened_ = false;
};

// A regular file holding the secret (as an XML document, so that a parse would take it), watched:
// the tests run as root, so a file without read rights would not keep anything out.
class ProbeFile : public OpenWatch {
 public:
  explicit ProbeFile(const std::string& path) : OpenWatch(Written(path)) {}

 private:
  static const std::string& Written(const std::string& path) {
    testsupport::WriteFile(path, "<sonda>" + kProbeSecret + "</sonda>");
    return path;
  }
};

// A FIFO whose writer waits for readers: a reader that opens it is seen (and gets the secret)
// instead of hanging the test.
class ProbeFifo {
 public:
  explicit ProbeFifo(const std::string& path) : path_(path) {
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path);
    writer_ = std::thread([this] {
      const std::string text = "<sonda>" + kProbeSecret + "</sonda>";
      while (!releasing_) {
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return;
        if (!releasing_) {
          opened_ = true;
          (void)!::write(fd, text.data(), text.size());
        }
        ::close(fd);
      }
    });
  }
  ~ProbeFifo() {
    releasing_ = true;
    // Lets a writer that waits for a reader go; the reader stays open until the writer has ended.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer_.join();
    if (fd >= 0) ::close(fd);
  }
  ProbeFifo(const ProbeFifo&) = delete;
  ProbeFifo& operator=(const ProbeFifo&) = delete;

  const std::string& Path() const { return path_; }
  bool Opened() const { return opened_; }

 private:
  std::string path_;
  std::atomic<bool> releasing_{false};
  std::atomic<bool> opened_{false};
  std::thread writer_;
};

}  // namespace rendertest

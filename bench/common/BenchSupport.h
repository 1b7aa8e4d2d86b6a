#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <vector>

// Helpers the benchmarks share.
namespace benchsupport {

// Gives a file or folder, and with `recursive` everything in it, the times it would have had had it
// been put there a month ago, as a user's store files have.
inline void DateAsAUsers(const std::filesystem::path& path, bool recursive = true) {
  timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= 30 * 24 * 3600;
  times[1] = times[0];
  std::error_code ec;
  if (recursive && std::filesystem::is_directory(path, ec)) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(path, ec)) {
      utimensat(AT_FDCWD, e.path().c_str(), times, 0);
    }
  }
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

struct Stats {
  double min = 0, median = 0, max = 0;
};

inline Stats Summary(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2], v.back()};
}

}  // namespace benchsupport

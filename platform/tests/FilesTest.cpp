/*
 * Tests of the file helpers. They check that ReplaceFile keeps the old file whole on failure, that
 * an uncommitted FileReplacement leaves nothing, that ReadFileNoFollow reads only regular files,
 * and that TemporaryFolder follows TMPDIR. Faults come from three process-wide hooks: a write()
 * defined here that consults g_faults before forwarding to the next definition, a scoped umask,
 * and a scoped RLIMIT_FSIZE. Each guard restores the process state when destroyed, so the cases of
 * a loop stay independent.
 */
#include "platform/Files.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/TestSupport.h"

using platform::FileError;
using platform::ReplaceRule;
using testsupport::EnvVar;
using testsupport::FolderEntries;
using testsupport::ModeOf;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// What the write below does to the writes of this process while a test asks for it.
struct WriteFaults {
  bool active = false;
  size_t most_per_write = 0;        // 0: no limit
  bool interrupt_every_other = false;
  std::optional<size_t> fail_after;  // bytes; then ENOSPC
  // Bytes the real write accepted since the guard began; fail_after is measured against this.
  size_t written = 0;
  // Alternation state: the first write after a passed one is interrupted, and the next goes
  // through.
  bool interrupted_last = false;
};
WriteFaults g_faults;

class ScopedWriteFaults {
 public:
  explicit ScopedWriteFaults(WriteFaults faults) {
    // The counters are taken as the caller gives them; the tests pass them at zero, so counting
    // starts fresh.
    g_faults = faults;
    g_faults.active = true;
  }
  // Resetting to defaults turns the hook off and clears its counters.
  ~ScopedWriteFaults() { g_faults = WriteFaults{}; }
  ScopedWriteFaults(const ScopedWriteFaults&) = delete;
  ScopedWriteFaults& operator=(const ScopedWriteFaults&) = delete;
};

}  // namespace

// Every write of the code under test passes here on its way to the C library, so that a test can
// cut writes short, interrupt them or make them fail as a full disk does.
extern "C" ssize_t write(int fd, const void* buf, size_t count) {
  using Write = ssize_t (*)(int, const void*, size_t);
  // Looked up on the first call: RTLD_NEXT finds the write that this definition hides.
  static const auto real = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));
  if (!g_faults.active) return real(fd, buf, count);
  // Writes alternate between EINTR with nothing written and a real write, so the code under test
  // must retry after EINTR to finish.
  if (g_faults.interrupt_every_other && !g_faults.interrupted_last) {
    g_faults.interrupted_last = true;
    errno = EINTR;
    return -1;
  }
  g_faults.interrupted_last = false;
  size_t take = count;
  if (g_faults.most_per_write != 0) take = std::min(take, g_faults.most_per_write);
  if (g_faults.fail_after) {
    if (g_faults.written >= *g_faults.fail_after) {
      errno = ENOSPC;
      return -1;
    }
    // Example: fail_after 1000 with 700 written allows at most 300 bytes; the next write finds
    // 1000 written and gets ENOSPC, leaving the output short partway.
    take = std::min(take, *g_faults.fail_after - g_faults.written);
  }
  const ssize_t n = real(fd, buf, take);
  // Only bytes the kernel accepted count; a failed real write leaves the tally unchanged.
  if (n > 0) g_faults.written += static_cast<size_t>(n);
  return n;
}

namespace {

class ScopedUmask {
 public:
  // umask returns the previous mask, which the destructor puts back.
  explicit ScopedUmask(mode_t mask) : before_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(before_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t before_;
};

// A limit on the size of the files this process writes, as a full disk would set one.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &before_);
    signal_before_ = std::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
    rlimit limit = before_;
    // Only the soft limit changes; the hard limit stays as it was, so raising the soft limit back
    // later is permitted.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~ScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &before_);
    std::signal(SIGXFSZ, signal_before_);
  }
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

 private:
  rlimit before_{};
  void (*signal_before_)(int);
};

const std::string kOld = "the old content\n";
const std::string kNew(70000, 'n');  // more than one write of the writer takes at a time

TEST(ReplaceFile, TheFileGetsTheModeItsRuleGives) {
  const struct {
    const char* name;
    ReplaceRule rule;
    std::optional<mode_t> existing;
    mode_t asked;
    mode_t umask;
    mode_t expected;
  } cases[] = {
      {"a new user's file: the mode asked, less the umask", ReplaceRule::kUserFile, std::nullopt, 0666, 022, 0644},
      {"a user's file keeps its mode", ReplaceRule::kUserFile, 0751, 0666, 022, 0751},
      {"a user's file keeps a mode the umask would take away", ReplaceRule::kUserFile, 0606, 0600, 077, 0606},
      {"the system's own file always gets the mode asked", ReplaceRule::kOwnFile, 0644, 0600, 022, 0600},
      {"also when the umask would take part of it away", ReplaceRule::kOwnFile, std::nullopt, 0640, 027, 0640},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir / "file";
    if (c.existing) {
      WriteFile(path, kOld);
      // chmod ignores the umask, so the existing file has exactly the case's mode, such as 0606.
      ASSERT_EQ(::chmod(path.c_str(), *c.existing), 0);
    }
    FileError error;
    {
      // Scoped to the replace call, so setup and checks run under the process's usual umask.
      ScopedUmask mask(c.umask);
      ASSERT_TRUE(platform::ReplaceFile(path, kNew, c.asked, c.rule, error)) << platform::ErrnoText(error.code);
    }
    EXPECT_TRUE(ReadFile(path) == kNew);
    EXPECT_EQ(ModeOf(path), c.expected);
    // Only the target remains, so no temporary file is left after a successful replace.
    EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"file"});
  }
}

TEST(ReplaceFile, AUsersLinkIsWrittenThroughAndTheSystemsOwnIsReplaced) {
  const struct {
    const char* name;
    ReplaceRule rule;
    bool link_kept;
    std::string target_content;
  } cases[] = {
      {"a user's file: the target is replaced in its own folder", ReplaceRule::kUserFile, true, kNew},
      {"the system's own file: the link itself is replaced", ReplaceRule::kOwnFile, false, kOld},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir / "shared/file", kOld);
    ASSERT_EQ(::chmod((dir / "shared/file").c_str(), 0640), 0);
    std::filesystem::create_directory(dir / "links");
    // A chain of two links, both relative to their own folders.
    std::filesystem::create_symlink("../shared/file", dir / "links/second");
    std::filesystem::create_symlink("second", dir / "links/first");
    FileError error;
    // With kUserFile the write follows both links to shared/file; with kOwnFile links/first itself
    // becomes a regular file, while links/second still points at the untouched target.
    ASSERT_TRUE(platform::ReplaceFile(dir / "links/first", kNew, 0600, c.rule, error))
        << platform::ErrnoText(error.code);

    EXPECT_EQ(std::filesystem::is_symlink(dir / "links/first"), c.link_kept);
    EXPECT_TRUE(ReadFile(dir / "links/first") == kNew);
    EXPECT_TRUE(ReadFile(dir / "shared/file") == c.target_content);
    // In both cases the target keeps its 0640, although 0600 was asked.
    EXPECT_EQ(ModeOf(dir / "shared/file"), 0640u);
    EXPECT_EQ(FolderEntries(dir / "shared"), std::vector<std::string>{"file"});
    EXPECT_EQ(FolderEntries(dir / "links"), (std::vector<std::string>{"first", "second"}));
  }
}

TEST(ReplaceFile, ShortAndInterruptedWritesAreCarriedOn) {
  TempDir dir;
  const std::string path = dir / "file";
  WriteFile(path, kOld);
  FileError error;
  {
    WriteFaults short_writes;
    // At most 4099 bytes per write means the 70000 bytes need at least 18 real writes, each
    // preceded by an EINTR.
    short_writes.most_per_write = 4099;
    short_writes.interrupt_every_other = true;
    ScopedWriteFaults faults(short_writes);
    ASSERT_TRUE(platform::ReplaceFile(path, kNew, 0600, ReplaceRule::kUserFile, error))
        << platform::ErrnoText(error.code);
  }
  EXPECT_TRUE(ReadFile(path) == kNew);
}

TEST(ReplaceFile, AFailedWriteLeavesTheOldFileWholeAndNoTemporaryFile) {
  enum Fault { kNone, kWriteFails, kSizeLimit };
  const struct {
    const char* name;
    ReplaceRule rule;
    const char* file;  // under the test's folder
    std::function<void(const TempDir&)> prepare;
    Fault fault;
    int code;
    bool creating;
  } cases[] = {
      {"a write fails halfway, as on a full disk", ReplaceRule::kUserFile, "file", nullptr, kWriteFails, ENOSPC,
       false},
      {"the same for the system's own file", ReplaceRule::kOwnFile, "file", nullptr, kWriteFails, ENOSPC, false},
      {"the file size limit is reached", ReplaceRule::kOwnFile, "file", nullptr, kSizeLimit, EFBIG, false},
      {"a user's file without write permission", ReplaceRule::kUserFile, "file",
       [](const TempDir& d) { ASSERT_EQ(::chmod((d / "file").c_str(), 0444), 0); }, kNone, EACCES, false},
      {"a folder in the file's place cannot be replaced", ReplaceRule::kUserFile, "folder",
       [](const TempDir& d) { WriteFile(d / "folder/inside", kOld); }, kNone, EISDIR, false},
      {"a folder that does not exist", ReplaceRule::kOwnFile, "missing/file", nullptr, kNone, ENOENT, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir / "file", kOld);
    if (c.prepare) c.prepare(dir);
    const std::vector<std::string> before = FolderEntries(dir.path());
    const mode_t mode_before = ModeOf(dir / "file");

    FileError error;
    bool ok = true;
    {
      // Both guards are optional so each case sets up only its own fault, and both end before the
      // folder is checked.
      std::optional<ScopedWriteFaults> faults;
      std::optional<ScopedFileSizeLimit> limit;
      WriteFaults full;
      // The first 1000 of the 70000 bytes reach the disk, then every write gets ENOSPC.
      full.fail_after = 1000;
      if (c.fault == kWriteFails) faults.emplace(full);
      // 4096 bytes is below the 70000 to be written, so a write crosses the limit and gets EFBIG.
      if (c.fault == kSizeLimit) limit.emplace(4096);
      ok = platform::ReplaceFile(dir / c.file, kNew, 0600, c.rule, error);
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(error.code, c.code) << platform::ErrnoText(error.code);
    EXPECT_EQ(error.creating, c.creating);
    // In the missing-folder case this checks the untouched file at the top of the folder, not the
    // path that was asked for.
    EXPECT_EQ(ReadFile(dir / "file"), kOld);
    EXPECT_EQ(ModeOf(dir / "file"), mode_before);
    // Comparing with the listing taken before the call shows no temporary file survived the
    // failure.
    EXPECT_EQ(FolderEntries(dir.path()), before);
  }
}

TEST(FileReplacement, AReplacementNotCommittedLeavesNothingBehind) {
  TempDir dir;
  WriteFile(dir / "file", kOld);
  {
    platform::FileReplacement pending(dir / "file", 0600, ReplaceRule::kOwnFile);
    ASSERT_TRUE(pending.Started());
    EXPECT_EQ(FolderEntries(dir.path()).size(), 2u);  // the temporary file stands beside the old one
  }
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"file"});
  EXPECT_EQ(ReadFile(dir / "file"), kOld);

  // A replacement whose folder is missing fails at construction, and Commit then fails too without
  // creating anything.
  platform::FileReplacement nowhere(dir / "missing/file", 0600, ReplaceRule::kOwnFile);
  EXPECT_FALSE(nowhere.Started());
  EXPECT_EQ(nowhere.Error().code, ENOENT);
  EXPECT_TRUE(nowhere.Error().creating);
  EXPECT_FALSE(nowhere.Commit(kNew));
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"file"});
}

TEST(ReadFileNoFollow, ReadsARegularFileAndNothingElse) {
  TempDir dir;
  WriteFile(dir / "file", kNew);
  std::filesystem::create_symlink("file", dir / "link");
  std::filesystem::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const struct {
    const char* name;
    bool read;
    int code;
  } cases[] = {
      {"file", true, 0}, {"link", false, ELOOP}, {"folder", false, EINVAL}, {"fifo", false, EINVAL},
      {"missing", false, ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / c.name;
    // A FIFO must not be waited for: the read runs aside, and a writer would release it.
    auto reading = std::async(std::launch::async, [path] {
      std::string content = "stale";
      FileError error;
      const bool read = platform::ReadFileNoFollow(path, content, &error);
      return std::make_tuple(read, content, error.code);
    });
    // If the read hangs, opening the FIFO for writing and closing it lets the read return, so
    // get() below cannot block the test indefinitely.
    if (reading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << "the read waits";
      FILE* writer = std::fopen((dir / "fifo").c_str(), "w");
      if (writer != nullptr) std::fclose(writer);
    }
    // content starts as "stale", so a failed read is seen to clear it.
    const auto [read, content, code] = reading.get();
    EXPECT_EQ(read, c.read);
    EXPECT_TRUE(content == (c.read ? kNew : std::string()));
    if (!c.read) {
      EXPECT_EQ(code, c.code) << platform::ErrnoText(code);
    }
  }
}

TEST(TemporaryFolder, IsTheOneTheEnvironmentNamesEndingWithASlash) {
  const struct {
    std::optional<std::string> tmpdir;
    std::string expected;
  } cases[] = {
      {std::nullopt, "/tmp/"}, {"", "/tmp/"}, {"/var/cache/x", "/var/cache/x/"}, {"/var/cache/x/", "/var/cache/x/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmpdir.value_or("(unset)"));
    // An empty TMPDIR falls back to /tmp/ like an unset one, and a trailing slash that is already
    // there is not doubled.
    EnvVar tmpdir("TMPDIR", c.tmpdir);
    EXPECT_EQ(platform::TemporaryFolder(), c.expected);
  }
}

}  // namespace

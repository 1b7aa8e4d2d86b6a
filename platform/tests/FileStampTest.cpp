#include "platform/FileStamp.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/TestSupport.h"

namespace platform {
namespace {

TEST(FileStamp, SettledOnceTheClockHasPassedTheChangeTime) {
  FileStamp fine;
  fine.exists = true;
  fine.ctime = {1000, 500};
  fine.mtime = {1000, 400};
  FileStamp whole_seconds = fine;
  whole_seconds.ctime = {1000, 0};
  whole_seconds.mtime = {900, 0};
  const struct {
    const char* name;
    FileStamp stamp;
    timespec clock;
    bool settled;
  } cases[] = {
      {"missing", FileStamp{}, {0, 0}, true},
      {"changed at this very tick", fine, {1000, 500}, false},
      {"clock behind the change", fine, {999, 999999999}, false},
      {"clock past the change", fine, {1000, 501}, true},
      {"whole seconds, one second later", whole_seconds, {1001, 999999999}, false},
      {"whole seconds, two seconds later", whole_seconds, {1002, 0}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(StampSettled(c.stamp, c.clock), c.settled) << c.name;
}

// A rewrite within one step of the file clock can leave every field of the stamp as it was; an
// unsettled version therefore compares the bytes (folder names) instead of trusting the stamp.
TEST(FileStamp, AnUnsettledVersionIsComparedByContent) {
  testsupport::TempDir dir;
  const std::string file = dir / "entry.pem";
  testsupport::WriteFile(file, "one");
  FileVersion version;
  std::string content;
  EXPECT_TRUE(ReadFileIfChanged(file, version, content));
  EXPECT_EQ(content, "one");
  EXPECT_FALSE(ReadFileIfChanged(file, version, content));

  version = {StatStamp(file), false, true, "two"};  // as if "two" had been read at this stamp
  EXPECT_TRUE(ReadFileIfChanged(file, version, content));
  EXPECT_EQ(content, "one");

  std::filesystem::remove(file);
  EXPECT_TRUE(ReadFileIfChanged(file, version, content));
  EXPECT_EQ(content, "");
  EXPECT_FALSE(ReadFileIfChanged(file, version, content));

  const std::string folder = dir / "Root";
  std::filesystem::create_directories(folder);
  testsupport::WriteFile(folder + "/b.pem", "b");
  testsupport::WriteFile(folder + "/a.pem", "a");
  FolderVersion listing;
  EXPECT_TRUE(ListFolderIfChanged(folder, listing));
  EXPECT_EQ(listing.names, (std::vector<std::string>{"a.pem", "b.pem"}));
  EXPECT_FALSE(ListFolderIfChanged(folder, listing));
  listing = {StatStamp(folder), false, true, {"a.pem"}};
  EXPECT_TRUE(ListFolderIfChanged(folder, listing));
  EXPECT_EQ(listing.names.size(), 2u);
}

}  // namespace
}  // namespace platform

// The descriptors opened after a snapshot are marked close-on-exec, and only they: those open at the
// snapshot keep their flags, and a number closed and opened again for another file counts as new.
#include "platform/DescriptorSnapshot.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/TestSupport.h"

namespace {

bool CloseOnExec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

TEST(DescriptorSnapshotTest, MarksWhatWasOpenedSinceAndNothingElse) {
  testsupport::TempDir dir;
  int before[2];
  ASSERT_EQ(pipe(before), 0);
  const int reused = open((dir / "first").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(reused, 0);
  const platform::DescriptorSnapshot snapshot;

  int after[2];
  ASSERT_EQ(pipe(after), 0);
  const int marked_already = open((dir / "marked").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(marked_already, 0);
  // The same number, for another file.
  ASSERT_EQ(close(reused), 0);
  const int again = open((dir / "second").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_EQ(again, reused);

  EXPECT_EQ(snapshot.MarkOpenedSinceCloseOnExec(), 3u);
  EXPECT_TRUE(CloseOnExec(after[0]));
  EXPECT_TRUE(CloseOnExec(after[1]));
  EXPECT_TRUE(CloseOnExec(again));
  EXPECT_TRUE(CloseOnExec(marked_already));
  EXPECT_FALSE(CloseOnExec(before[0]));
  EXPECT_FALSE(CloseOnExec(before[1]));
  EXPECT_FALSE(CloseOnExec(0));
  EXPECT_EQ(snapshot.MarkOpenedSinceCloseOnExec(), 0u) << "marked once";
  for (const int fd : {before[0], before[1], after[0], after[1], marked_already, again}) close(fd);
}

}  // namespace

/*
 * Checks how files matching a pattern are copied or moved between two folders, down to a copy that
 * breaks off midway. The fixture makes the two folders and puts the default file system back after
 * each test, since the fault test replaces it for the whole process. One more test covers the
 * error codes of folder compression.
 */
#include "engine/maintenance/move_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/files/files.h"
#include "tests/support/fault_fs.h"
#include "tests/support/temp_dir.h"

namespace vtx::engine {
namespace {

using testing::ReadFileOrEmpty;
using testing::WriteFile;

class MoveFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(tmp_.File("from"));
    std::filesystem::create_directory(tmp_.File("to"));
  }
  // The replacement is a local object of a test, so the global pointer to it must not outlive that
  // test.
  void TearDown() override { platform::SetDefaultFileSystemForTesting(nullptr); }
  std::string From() const { return tmp_.File("from/"); }
  std::string To() const { return tmp_.File("to/"); }

  testing::TempDir tmp_;
};

TEST_F(MoveFilesTest, CopiesMatchesKeepsOrDeletesSourcesAndCountsFailures) {
  WriteFile(From() + "a.zs3", "a");
  WriteFile(From() + "B.ZS3", "b");
  WriteFile(From() + "c.txt", "c");
  WriteFile(To() + "B.ZS3", "old");
  // The one failure is B.ZS3, whose target exists; a.zs3 is still copied. The pattern matches
  // without regard to case.
  EXPECT_EQ(MoveFiles("*.zs3", From(), true, To()), -1);
  EXPECT_EQ(ReadFileOrEmpty(To() + "a.zs3"), "a");
  EXPECT_EQ(ReadFileOrEmpty(To() + "B.ZS3"), "old");  // never replaced
  EXPECT_FALSE(std::filesystem::exists(To() + "c.txt"));
  EXPECT_TRUE(std::filesystem::exists(From() + "a.zs3"));

  // Both targets have to go first, or the move would fail on them and keep its sources.
  std::filesystem::remove(To() + "B.ZS3");
  std::filesystem::remove(To() + "a.zs3");
  EXPECT_EQ(MoveFiles("*.zs3", From(), false, To()), 0);
  EXPECT_FALSE(std::filesystem::exists(From() + "a.zs3"));
  EXPECT_FALSE(std::filesystem::exists(From() + "B.ZS3"));
  // A pattern that matches nothing is not a failure.
  EXPECT_EQ(MoveFiles("*.none", From(), false, To()), 0);
}

// A copy broken off after its first megabyte leaves no target behind, and
// its source stays even when it was to be moved.
TEST_F(MoveFilesTest, CopyFailingHalfWayLeavesNoPartialTarget) {
  const std::string big(3 << 20, 'x');
  WriteFile(From() + "main.zdb", big);
  for (auto how : {testing::FaultFileSystem::WriteFailure::kError,
                   testing::FaultFileSystem::WriteFailure::kShortWrite}) {
    testing::FaultFileSystem fault;
    // Counted from the writes made so far, so the first write of the copy succeeds and the second
    // fails, at a point where a target already exists.
    fault.FailWrite(fault.Writes() + 2, how);
    platform::SetDefaultFileSystemForTesting(&fault);
    EXPECT_EQ(MoveFiles("main.zdb", From(), false, To()), -1);
    platform::SetDefaultFileSystemForTesting(nullptr);
    EXPECT_EQ(fault.InjectedFaults(), 1u);
    EXPECT_FALSE(std::filesystem::exists(To() + "main.zdb"));
    EXPECT_EQ(ReadFileOrEmpty(From() + "main.zdb"), big);
  }
  // Would fail if a round had left a partial target, because existing targets are not replaced.
  EXPECT_EQ(MoveFiles("main.zdb", From(), true, To()), 0);
  EXPECT_EQ(ReadFileOrEmpty(To() + "main.zdb"), big);
}

// Errors come back as negative errno values, which tell a missing path from one that is no folder.
TEST(FolderCompression, FolderThatCannotBeOpened) {
  testing::TempDir tmp;
  WriteFile(tmp.File("file"), "x");
  EXPECT_EQ(platform::EnableFolderCompression(tmp.File("missing")), -ENOENT);
  EXPECT_EQ(platform::EnableFolderCompression(tmp.File("file")), -ENOTDIR);
}

}  // namespace
}  // namespace vtx::engine

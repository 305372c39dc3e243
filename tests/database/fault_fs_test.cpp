// The fault-injecting file system that the crash tests rely on: if it
// restored the wrong bytes, those tests would prove nothing.
#include "tests/support/fault_fs.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>

#include "tests/support/temp_dir.h"

namespace vtx::testing {
namespace {

using platform::Disposition;
using platform::File;
using platform::kFileRead;
using platform::kFileWrite;

// Drives a file system that can fail writes, fail syncs and cut the power, and compares the file's
// final bytes with strings worked out by hand. The tests write through handles from the fixture's
// fs_ or a local one, inject a fault, then in most cases call DropUnsyncedData, which puts back
// what the last successful sync left. Contents are prepared and read by path with WriteFile and
// ReadFileOrEmpty, outside the layer under test. Write numbers run from 1 within one file system
// object.
class FaultFs : public ::testing::Test {
 protected:
  std::unique_ptr<File> OpenFile(unsigned flags = kFileRead | kFileWrite,
                                 Disposition how = Disposition::kOpenAlways) {
    std::unique_ptr<File> f;
    // EXPECT, because ASSERT needs a void function: after a failed open the test goes on.
    EXPECT_EQ(fs_.Open(path_, how, flags, &f), 0);
    return f;
  }
  static int64_t Put(File& f, const std::string& s, int64_t at) {
    return f.WriteAt(s.data(), s.size(), at);
  }

  TempDir dir_;
  // Needs dir_ to be built first.
  std::string path_ = dir_.File("f");
  FaultFileSystem fs_;
};

TEST_F(FaultFs, FailsTheNthWriteOnceOrFromThenOn) {
  using Failure = FaultFileSystem::WriteFailure;
  struct Case {
    const char* name;
    Failure how;
    bool persistent;
    int64_t results[4];
    const char* content;
  } cases[] = {
      {"one error", Failure::kError, false, {4, -EIO, 4, 4}, "aaaa----cccc"},
      {"persistent error", Failure::kError, true, {4, -EIO, -EIO, -EIO}, "aaaa"},
      {"one short write", Failure::kShortWrite, false, {4, 2, 4, 4}, "aaaabb--cccc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new one for each case, so that the write count starts at 0.
    FaultFileSystem fs;
    WriteFile(path_, "");
    std::unique_ptr<File> f;
    ASSERT_EQ(fs.Open(path_, Disposition::kOpenExisting, kFileWrite, &f), 0);
    fs.FailWrite(2, c.how, c.persistent);
    EXPECT_EQ(Put(*f, "aaaa", 0), c.results[0]);
    EXPECT_EQ(Put(*f, "bbbb", 4), c.results[1]);
    EXPECT_EQ(Put(*f, "cccc", 8), c.results[2]);
    EXPECT_EQ(f->Write("dddd", 4), c.results[3]);  // at the handle's position: 0
    // Failed writes count too.
    EXPECT_EQ(fs.Writes(), 4u);
    f.reset();
    std::string content = ReadFileOrEmpty(path_);
    if (!c.persistent) content.replace(0, 4, "aaaa");  // "dddd" went to position 0
    // Bytes skipped by a failed or short write read as zero: after "bb" at offsets 4 and 5,
    // offsets 6 and 7 show as dashes.
    for (char& ch : content) ch = ch == '\0' ? '-' : ch;
    EXPECT_EQ(content, c.content);
  }
}

TEST_F(FaultFs, PowerCutLosesExactlyWhatWasNotSynced) {
  WriteFile(path_, "0123456789");  // on disk before the test looked
  std::unique_ptr<File> f = OpenFile();
  ASSERT_EQ(Put(*f, "AB", 2), 2);
  ASSERT_EQ(f->Sync(), 0);
  ASSERT_EQ(Put(*f, "xyz", 1), 3);    // over synced bytes
  ASSERT_EQ(Put(*f, "QQ", 2), 2);     // over an unsynced write
  ASSERT_EQ(Put(*f, "tail", 12), 4);  // beyond the synced end
  // The count is absolute: four writes are done, so the fifth fails.
  fs_.CutPowerAtWrite(fs_.Writes() + 1);
  EXPECT_EQ(Put(*f, "lost", 0), -EIO);
  EXPECT_TRUE(fs_.PowerIsCut());
  char c;
  EXPECT_EQ(f->ReadAt(&c, 1, 0), -EIO);
  EXPECT_EQ(f->Sync(), -EIO);
  std::unique_ptr<File> g;
  EXPECT_EQ(fs_.Open(path_, Disposition::kOpenExisting, kFileRead, &g), -EIO);
  EXPECT_EQ(fs_.Unsynced().size(), 3u);

  ASSERT_EQ(fs_.DropUnsyncedData(), 0);
  EXPECT_FALSE(fs_.PowerIsCut());
  // The synced "AB" stays, "xyz" and "QQ" are undone, and the length returns from 16 to 10.
  EXPECT_EQ(ReadFileOrEmpty(path_), "01AB456789");
  EXPECT_TRUE(fs_.Unsynced().empty());
  EXPECT_EQ(Put(*f, "ok", 0), 2) << "the power is back";
}

TEST_F(FaultFs, SurvivingWritesKeepTheirBytesNewestWins) {
  WriteFile(path_, "..........");
  std::unique_ptr<File> f = OpenFile(kFileWrite);  // old bytes read through a second handle
  ASSERT_EQ(Put(*f, "1111", 0), 4);                // write 1
  ASSERT_EQ(Put(*f, "2222", 2), 4);                // write 2
  ASSERT_EQ(Put(*f, "33", 3), 2);                  // write 3
  ASSERT_EQ(Put(*f, "44", 14), 2);                 // write 4, leaves a hole
  fs_.CutPowerNow();
  // Writes 1 and 4 survive: write 2 and 3 give their bytes back to write 1
  // where it covered them, and to what was synced elsewhere.
  ASSERT_EQ(fs_.DropUnsyncedData([](const auto& w) { return w.number == 1 || w.number == 4; }), 0);
  // Offsets 2 and 3 fall back to "1", 4 and 5 to the dots. The literal is split because "\044"
  // would be one octal character, and its length is given because of the zero bytes.
  EXPECT_EQ(ReadFileOrEmpty(path_), std::string("1111......\0\0\0\0"
                                                "44",
                                                16));
}

TEST_F(FaultFs, FailedSyncAndNewFiles) {
  std::unique_ptr<File> f = OpenFile(kFileRead | kFileWrite, Disposition::kCreateNew);
  ASSERT_EQ(Put(*f, "data", 0), 4);
  fs_.SetSyncFails(true);
  EXPECT_EQ(f->Sync(), -EIO);
  EXPECT_EQ(fs_.InjectedFaults(), 1u);
  fs_.SetSyncFails(false);
  ASSERT_EQ(fs_.DropUnsyncedData(), 0);
  EXPECT_EQ(ReadFileOrEmpty(path_), "") << "a new file keeps only what was synced: nothing";

  ASSERT_EQ(Put(*f, "kept", 0), 4);
  ASSERT_EQ(f->Sync(), 0);
  // The failed sync is not counted.
  EXPECT_EQ(fs_.Syncs(), 1u);
  ASSERT_EQ(fs_.DropUnsyncedData(), 0);
  EXPECT_EQ(ReadFileOrEmpty(path_), "kept");
}

TEST_F(FaultFs, UnsyncedWritesFollowARename) {
  std::string to = dir_.File("g");
  // The old target must not come back: the rename outlasts the drop and only the data is lost.
  WriteFile(to, "old file");
  std::unique_ptr<File> f = OpenFile(kFileWrite, Disposition::kCreateNew);
  ASSERT_EQ(Put(*f, "new file", 0), 8);
  // The unsynced write must be remembered after its handle is gone.
  f.reset();
  ASSERT_EQ(fs_.Rename(path_, to), 0);
  EXPECT_EQ(ReadFileOrEmpty(to), "new file");
  ASSERT_EQ(fs_.DropUnsyncedData(), 0);
  EXPECT_EQ(ReadFileOrEmpty(to), "") << "renamed before its data was synced";
}

}  // namespace
}  // namespace vtx::testing

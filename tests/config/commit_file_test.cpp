// The commit file as a file: which one is chosen, the hand-over by rename,
// the results of whole, short, cut and unreadable files, and large files.
// What each record kind does to the data model is in commit_records_test.cpp.
#include "engine/config/commit_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/files/files.h"
#include "tests/config/commit_test_util.h"
#include "tests/support/forwarding_fs.h"

namespace vtx::engine::testing {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using vtx::testing::ReadFileOrEmpty;

// One whole record: a settings block with LogLevel 7.
CommitBuilder EngineRecord() {
  // The record takes 112 bytes, a 48-byte header and a 64-byte payload, which is the size quoted
  // in the messages below.
  CommitBuilder b;
  b.Add("_Engine", EnginePayload(7));
  return b;
}

TEST_F(CommitTest, NoFileIsNothingToDo) {
  EXPECT_EQ(Process(), 0);
  EXPECT_EQ(message_, "Commit file (" + FreshPath() + ") not found.");
  // A null message pointer has to be accepted on this path too.
  EXPECT_EQ(ProcessCommitFile(data_, &changes_, nullptr), 0);
  EXPECT_EQ(changes_, 0);
  EXPECT_EQ(data_.CommitFilePresent, 0);
}

// Result 2 stands for a fresh file. The hand-over moves it to TakenPath with its bytes unchanged,
// and it stays there after processing, with CommitFilePresent set.
TEST_F(CommitTest, FreshFileIsAppliedAndTakenOver) {
  CommitBuilder file = EngineRecord();
  file.WriteTo(FreshPath());
  EXPECT_EQ(Process(), 2);
  EXPECT_EQ(message_, FreshPath() + " opened. 112 bytes to commit. Engine setup change. ");
  EXPECT_EQ(changes_, 1);
  EXPECT_EQ(data_.LogLevel, 7);
  EXPECT_EQ(data_.CommitFilePresent, 1);
  EXPECT_FALSE(std::filesystem::exists(FreshPath()));
  EXPECT_EQ(ReadFileOrEmpty(TakenPath()), file.bytes());
}

TEST_F(CommitTest, WithoutMessageTheSameIsApplied) {
  EngineRecord().WriteTo(FreshPath());
  EXPECT_EQ(ProcessCommitFile(data_, &changes_, nullptr), 2);
  EXPECT_EQ(changes_, 1);
  EXPECT_EQ(data_.LogLevel, 7);
}

TEST_F(CommitTest, LeftOverFileWinsAndTheNewerOneWaits) {
  EngineRecord().WriteTo(TakenPath());
  CommitBuilder newer;
  // Level 9 tells this file from the left-over one with level 7, so the level found afterwards
  // shows which was applied.
  newer.Add("_Engine", EnginePayload(9));
  newer.WriteTo(FreshPath());

  EXPECT_EQ(Process(), 1);
  EXPECT_THAT(message_, StartsWith("Recovery. Using alternative Commit file (" + TakenPath() +
                                   "). " + TakenPath() + " opened. 112 bytes to commit. "));
  EXPECT_EQ(data_.LogLevel, 7);
  EXPECT_EQ(changes_, 1);
  EXPECT_EQ(data_.CommitFilePresent, 1);
  EXPECT_EQ(ReadFileOrEmpty(FreshPath()), newer.bytes());
  EXPECT_TRUE(std::filesystem::exists(TakenPath()));
}

// Contents with the result of a left-over file; a fresh file always gives 2.
struct OutcomeCase {
  const char* label;
  std::function<CommitBuilder()> file;
  // What Process returns when the contents lie at TakenPath; the fresh-file test does not use it.
  int left_over_result;
  // Records applied in either place, including those ahead of a fault.
  int changes;
};

// GoogleTest finds this overload by argument type and prints the label in place of the raw bytes
// of the struct.
void PrintTo(const OutcomeCase& c, std::ostream* os) {
  *os << c.label;
}

class CommitOutcome : public CommitTest, public ::testing::WithParamInterface<OutcomeCase> {};

// Since the result is 2 for every case here, only the change count shows how far the contents were
// processed.
TEST_P(CommitOutcome, FreshFileIsTakenOverWhateverItHolds) {
  const OutcomeCase& c = GetParam();
  CommitBuilder file = c.file();
  file.WriteTo(FreshPath());
  EXPECT_EQ(Process(), 2) << message_;
  EXPECT_EQ(changes_, c.changes);
  EXPECT_EQ(data_.CommitFilePresent, 1);
  EXPECT_EQ(ReadFileOrEmpty(TakenPath()), file.bytes());
  EXPECT_FALSE(std::filesystem::exists(FreshPath()));
}

TEST_P(CommitOutcome, LeftOverFileReportsItsFault) {
  const OutcomeCase& c = GetParam();
  CommitBuilder file = c.file();
  file.WriteTo(TakenPath());
  EXPECT_EQ(Process(), c.left_over_result) << message_;
  EXPECT_EQ(changes_, c.changes);
  // Level 3 is what the data holds while no record has been applied. In these cases the one record
  // that counts as a change is EngineRecord, which sets 7; the damaged record with level 9 must
  // leave no trace.
  EXPECT_EQ(data_.LogLevel, c.changes > 0 ? 7 : 3);
  EXPECT_EQ(data_.CommitFilePresent, 1);
  EXPECT_TRUE(std::filesystem::exists(TakenPath()));
  // A file no longer than one header is given up before its size is reported, so the message stops
  // after "opened".
  if (file.bytes().size() <= 48) {
    EXPECT_THAT(message_, EndsWith(" opened. "));
  }
}

// The sizes sit on both sides of each limit. Up to 48 bytes the result is -3; 49 bytes are
// processed, giving 1 with no change because the record kind is unknown. A fault after a whole
// record gives -6 but keeps that record's change: 196 bytes declared with 100 present, 65 declared
// with 64 present, 20 stray bytes that cannot hold a header, or a last header without payload.
INSTANTIATE_TEST_SUITE_P(
    Files, CommitOutcome,
    ::testing::Values(
        OutcomeCase{"empty", [] { return CommitBuilder(); }, -3, 0},
        OutcomeCase{"one_bare_header_of_48_bytes",
                    [] { return CommitBuilder().Add("_Engine", Payload(0)); }, -3, 0},
        OutcomeCase{"whole_record", EngineRecord, 1, 1},
        OutcomeCase{"smallest_processed_file_49_bytes",
                    [] { return CommitBuilder().Add("Unknown", Payload(1)); }, 1, 0},
        OutcomeCase{"last_record_cut_short",
                    [] { return EngineRecord().AddDeclared("DD_Monitor", 196, Payload(100)); }, -6,
                    1},
        OutcomeCase{"payload_length_beyond_the_file",
                    [] { return EngineRecord().AddDeclared("_Engine", 0xFFFFFFFFu, Payload(64)); },
                    -6, 1},
        OutcomeCase{"payload_length_one_past_the_file",
                    [] { return EngineRecord().AddDeclared("_Engine", 65, EnginePayload(9)); }, -6,
                    1},
        OutcomeCase{"trailing_bytes_shorter_than_a_header",
                    [] { return EngineRecord().AddRaw("twenty bytes of junk"); }, -6, 1},
        OutcomeCase{"trailing_bare_header",
                    [] { return EngineRecord().Add("_Engine", Payload(0)); }, -6, 1}),
    [](const ::testing::TestParamInfo<OutcomeCase>& param) {
      // The label becomes part of the test name, so it must be unique and hold only letters,
      // digits and underscores.
      return std::string(param.param.label);
    });

// Forwards to the POSIX file system and fails what it is told to.
class FlakyFileSystem final : public vtx::testing::ForwardingFileSystem {
 public:
  // The wrapped files read these flags through a reference at each call, so a test can switch a
  // fault on or off while the file system is installed.
  bool fail_open = false, fail_seek = false, fail_read = false, short_read = false;
  bool fail_rename = false;

  int Open(const std::string& path, platform::Disposition d, unsigned flags,
           std::unique_ptr<platform::File>* out) override {
    if (fail_open) return -EACCES;
    std::unique_ptr<platform::File> real;
    int r = base().Open(path, d, flags, &real);
    // Wrapped only after a successful open. The wrapper refers back to this object and must not
    // outlive it.
    if (r == 0) *out = std::make_unique<FlakyFile>(std::move(real), *this);
    return r;
  }
  int Rename(const std::string& from, const std::string& to) override {
    return fail_rename ? -EACCES : base().Rename(from, to);
  }

 private:
  class FlakyFile final : public vtx::testing::ForwardingFile {
   public:
    FlakyFile(std::unique_ptr<platform::File> real, FlakyFileSystem& fs)
        : ForwardingFile(std::move(real)), fs_(fs) {}
    int64_t SeekToEnd() override { return fs_.fail_seek ? -EIO : inner().SeekToEnd(); }
    int64_t ReadAt(void* d, size_t n, int64_t at) override {
      if (fs_.fail_read) return -EIO;
      // Asks the real file for one byte less than the caller wanted, which gives a short count
      // without an error code.
      return inner().ReadAt(d, fs_.short_read ? n - 1 : n, at);
    }

   private:
    FlakyFileSystem& fs_;
  };
};

class CommitFaults : public CommitTest {
 protected:
  // The default file system is global to the process, so the destructor has to reset it before fs_
  // goes away; otherwise later tests would use a dead object.
  CommitFaults() { platform::SetDefaultFileSystemForTesting(&fs_); }
  ~CommitFaults() override { platform::SetDefaultFileSystemForTesting(nullptr); }
  FlakyFileSystem fs_;
};

TEST_F(CommitFaults, FileThatCannotBeOpenedStaysForTheNextCycle) {
  EngineRecord().WriteTo(FreshPath());
  fs_.fail_open = true;
  EXPECT_EQ(Process(), 0);
  EXPECT_EQ(message_, "Could not open " + FreshPath() + ". ");
  EXPECT_EQ(data_.CommitFilePresent, 0);
  EXPECT_TRUE(std::filesystem::exists(FreshPath()));

  // The fresh file is still in place, so this second half has both files, and the message must
  // name the left-over one. The result is 0 again, but this time CommitFilePresent is set.
  message_.clear();
  EngineRecord().WriteTo(TakenPath());
  EXPECT_EQ(Process(), 0);
  EXPECT_THAT(message_, EndsWith("Could not open " + TakenPath() + ". "));
  EXPECT_EQ(data_.CommitFilePresent, 1);  // deleted at the end of the cycle all the same
}

TEST_F(CommitFaults, UnreadableFiles) {
  struct Case {
    const char* label;
    // A pointer to member lets the loop below switch one fault per case.
    bool FlakyFileSystem::*fault;
    int left_over_result;
  };
  for (const Case& c : {Case{"seek", &FlakyFileSystem::fail_seek, -2},
                        Case{"read", &FlakyFileSystem::fail_read, -4},
                        Case{"short read", &FlakyFileSystem::short_read, -4}}) {
    SCOPED_TRACE(c.label);
    fs_.*c.fault = true;
    EngineRecord().WriteTo(TakenPath());
    EXPECT_EQ(Process(), c.left_over_result);
    // Without this removal the left-over file would be chosen again and the fresh one never tried.
    std::filesystem::remove(TakenPath());
    EngineRecord().WriteTo(FreshPath());
    EXPECT_EQ(Process(), 2);
    // The file is taken over although its contents could not be read.
    EXPECT_TRUE(std::filesystem::exists(TakenPath()));
    EXPECT_EQ(changes_, 0);
    // Cleared, and the taken file removed, so that the next case meets its own fault alone and no
    // left-over file.
    fs_.*c.fault = false;
    std::filesystem::remove(TakenPath());
  }
}

// A failed hand-over neither stops the processing nor changes the result: the record is applied
// and 2 returned, with the file still under its first name.
TEST_F(CommitFaults, FailedRenameLeavesTheFreshFileInPlace) {
  EngineRecord().WriteTo(FreshPath());
  fs_.fail_rename = true;
  EXPECT_EQ(Process(), 2);
  EXPECT_EQ(changes_, 1);
  EXPECT_TRUE(std::filesystem::exists(FreshPath()));
  EXPECT_FALSE(std::filesystem::exists(TakenPath()));
}

// The head of a file followed by a sparse run of zeros up to `size` bytes
// and a `tail` record ending exactly there: the run is one record's payload.
void WriteSparseCommitFile(const std::string& path, uint64_t size, const CommitBuilder& head,
                           const CommitBuilder& tail) {
  // The 48 is the filler record's own header. For a size of 1073741825 with a head and tail of 112
  // bytes each, the filler is 1073741553. The size must cover all these parts, since the
  // subtraction is unsigned and would wrap.
  uint64_t filler = size - head.bytes().size() - 48 - tail.bytes().size();
  CommitBuilder start = head;
  // Only the header is written, carrying the full length; the resize below supplies the payload as
  // zeros.
  start.AddDeclared("Filler", static_cast<uint32_t>(filler), Payload(0));
  start.WriteTo(path);
  std::filesystem::resize_file(path, size);
  // Opening for input as well keeps the contents; output alone would truncate the file.
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(size - tail.bytes().size()));
  f.write(tail.bytes().data(), static_cast<std::streamsize>(tail.bytes().size()));
}

// The first record sets monitor 42 and the last one level 7, so finding both shows that processing
// got past the filler to the very end. The filler itself adds nothing to the two changes.
TEST_F(CommitTest, HundredMegabyteFileIsReadWhole) {
  AddDevice(5, "pc5");
  CommitBuilder head;
  head.Add("DD_Monitor", DeviceMonitorPayload(5, 42));
  WriteSparseCommitFile(TakenPath(), 100u << 20, head, EngineRecord());
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Process(), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_THAT(message_, HasSubstr(" 104857600 bytes to commit. "));
  EXPECT_EQ(changes_, 2);
  EXPECT_EQ(data_.Devices->MonitorIds[0], 42);
  EXPECT_EQ(data_.LogLevel, 7);
}

TEST_F(CommitTest, FileOverOneGibibyteIsNotRead) {
  CommitBuilder head = EngineRecord();
  // One byte over the limit. The size is still reported, but even the intact first record is not
  // applied.
  WriteSparseCommitFile(TakenPath(), (1u << 30) + 1, head, EngineRecord());
  EXPECT_EQ(Process(), -4);
  EXPECT_THAT(message_, EndsWith(" opened. 1073741825 bytes to commit. "));
  EXPECT_EQ(changes_, 0);
  // The same file offered as a fresh one gives 2, like any other fault.
  std::filesystem::rename(TakenPath(), FreshPath());
  EXPECT_EQ(Process(), 2);
}

TEST_F(CommitTest, TenThousandRecords) {
  for (uint32_t id = 1; id <= 50; ++id) AddDevice(id, "pc" + std::to_string(id));
  CommitBuilder file;
  for (int i = 0; i < 10000; ++i) {
    // Device numbers run from 1 to 50 in turn, and the record's index serves as the monitor value,
    // so each device gets 200 different values.
    file.Add("DD_Monitor", DeviceMonitorPayload(1 + i % 50, static_cast<uint16_t>(i)));
  }
  file.WriteTo(FreshPath());
  EXPECT_EQ(Process(), 2);
  // Each record counts as a change, even when a later one overwrites its value.
  EXPECT_EQ(changes_, 10000);
  for (DynamicData* d = data_.Devices; d != nullptr; d = d->Next) {
    // The last round covers indexes 9950 to 9999, so device 1 ends with 9950 and device 50 with
    // 9999.
    EXPECT_EQ(d->MonitorIds[0], 9950 + d->DeviceId - 1) << d->DeviceId;  // the last one wins
  }
}

}  // namespace
}  // namespace vtx::engine::testing

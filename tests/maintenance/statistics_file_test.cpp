// The statistics file as the engine appends to it: a new file gets the
// header, an existing one of ours gets a record, anything else is left as it
// is and reported.  The bytes are read back with memcpy, not with the
// engine's reader.
#include "engine/maintenance/statistics_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/maintenance/statistics_format.h"
#include "engine/model/engine_data.h"
#include "tests/support/forwarding_fs.h"
#include "tests/support/statistics_bytes.h"
#include "tests/support/temp_dir.h"

namespace vtx::engine {
namespace {

using testing::ReadFileOrEmpty;
using testing::WriteFile;

struct Line {
  int level, code;
  std::string text;
};

using testing::EngineStatsRecord;
using testing::Name32;
using testing::U32At;

const std::string kOurHeader = testing::EngineStatsHeader();

std::string Header(uint32_t revision, uint32_t columns, uint32_t width, const std::string& title,
                   const std::vector<std::string>& names) {
  return testing::StatsHeader(revision, columns, width, title, names);
}

std::string Record(uint32_t time, uint32_t devices, uint32_t users) {
  return EngineStatsRecord(time, devices, users);
}

class StatisticsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    data_.DatabaseName = "scan";
    data_.DatabaseDir = tmp_.File("db/");
    std::filesystem::create_directory(data_.DatabaseDir);
    data_.OptionFlags = kOptionStatisticsFile;
  }
  std::string Path() const { return data_.DatabaseDir + "scan.zs3"; }
  int Append(uint32_t time, uint32_t devices, uint32_t users) {
    lines_.clear();
    const EngineStatisticsRecord r{time, devices, users};
    const std::vector<std::string> names = EngineStatisticsNames();
    return AppendStatistics(data_, "scan.zs3", 3, names, &r, 0,
                            [this](int8_t level, int32_t code, std::string_view text) {
                              lines_.push_back({level, code, std::string(text)});
                            });
  }
  std::string Texts() const {
    std::string all;
    for (const Line& l : lines_) {
      all += std::to_string(l.level) + "/" + std::to_string(l.code) + " " + l.text + "\n";
    }
    return all;
  }

  testing::TempDir tmp_;
  EngineData data_;
  std::vector<Line> lines_;
};

TEST_F(StatisticsFile, ANewFileGetsTheHeaderThenEachCycleOneRecord) {
  ASSERT_EQ(Append(0x0B2C3004, 12, 5), kStatisticsWritten);
  EXPECT_EQ(Texts(),
            "4/0 Creating statistics file\n"
            "5/0 Inserting statistics data. 0\n"
            "5/0 Inserting statistics data. ok\n");
  ASSERT_EQ(Append(0x0B2C3040, 13, 6), kStatisticsWritten);
  EXPECT_EQ(Texts(), "5/0 Inserting statistics data. 0\n5/0 Inserting statistics data. ok\n");

  const std::string bytes = ReadFileOrEmpty(Path());
  ASSERT_EQ(bytes.size(), 144u + 2 * 12);
  EXPECT_EQ(U32At(bytes, 0), 0x30002u);
  EXPECT_EQ(U32At(bytes, 4), 3u);
  EXPECT_EQ(U32At(bytes, 8), 0u);
  EXPECT_EQ(U32At(bytes, 12), 0u);
  EXPECT_EQ(bytes.substr(16, 32), Name32("Network report"));
  EXPECT_EQ(bytes.substr(48, 96), Name32("Time") + Name32("Devices") + Name32("Users"));
  EXPECT_EQ(bytes.substr(144), Record(0x0B2C3004, 12, 5) + Record(0x0B2C3040, 13, 6));

  struct stat st {};
  ASSERT_EQ(::stat(Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(StatisticsFile, FolderFollowsFileOtherSame) {
  data_.DatabaseLog = tmp_.File("log/");
  data_.DatabaseScript = tmp_.File("script/");
  data_.File_OtherSame = 1;
  EXPECT_EQ(StatisticsFolder(data_), data_.DatabaseLog);
  data_.File_OtherSame = 0;
  EXPECT_EQ(StatisticsFolder(data_), data_.DatabaseScript);
  data_.DatabaseScript = "/";
  EXPECT_EQ(StatisticsFolder(data_), data_.DatabaseDir) << "a folder of the delimiter alone";
  data_.DatabaseDir.clear();
  EXPECT_EQ(StatisticsFolder(data_), "");
  EXPECT_EQ(Append(1, 1, 1), kStatisticsNotWritten) << "no folder: never a relative path";
  EXPECT_EQ(lines_.at(0).text, "Error: Statistics could not be written");
}

TEST_F(StatisticsFile, OffOrWithoutDataNothingIsTouched) {
  data_.OptionFlags = 0x11F7D & ~kOptionStatisticsFile;
  EXPECT_EQ(Append(1, 2, 3), kStatisticsNotWritten);
  EXPECT_TRUE(lines_.empty());
  EXPECT_FALSE(std::filesystem::exists(Path()));

  data_.OptionFlags = kOptionStatisticsFile;
  const EngineStatisticsRecord r{1, 2, 3};
  const std::vector<std::string> names = EngineStatisticsNames();
  auto quiet = [](int8_t, int32_t, std::string_view) {};
  EXPECT_EQ(AppendStatistics(data_, "scan.zs3", 3, {}, &r, 0, quiet), kStatisticsNoData);
  EXPECT_EQ(AppendStatistics(data_, "scan.zs3", 3, names, nullptr, 0, quiet), kStatisticsNoData);
  EXPECT_FALSE(std::filesystem::exists(Path()));
}

// A file of ours that a crash left short: an empty one, or the start of the
// header.  What is there is ours, so the header is completed.
TEST_F(StatisticsFile, AHeaderCutShortIsCompleted) {
  for (size_t keep : {size_t{0}, size_t{10}, size_t{143}}) {
    SCOPED_TRACE(keep);
    WriteFile(Path(), kOurHeader.substr(0, keep));
    ASSERT_EQ(Append(7, 8, 9), kStatisticsWritten) << Texts();
    EXPECT_EQ(lines_.at(0).text, "Creating statistics file");
    EXPECT_EQ(ReadFileOrEmpty(Path()), kOurHeader + Record(7, 8, 9));
  }
}

// Anything that is not a file of ours, whole records after our header, is
// left exactly as it is and reported.
TEST_F(StatisticsFile, ForeignOrDamagedFilesAreLeftAsTheyAre) {
  const std::string two = kOurHeader + Record(1, 2, 3) + Record(4, 5, 6);
  struct Case {
    const char* name;
    std::string bytes;
    const char* why;
  };
  const Case cases[] = {
      {"partial record", two + "\x01\x02\x03\x04\x05", "ends in a partial record of 5 bytes"},
      {"cut inside the header after other bytes", "VTX!" + kOurHeader.substr(4, 60),
       "not a statistics file"},
      {"column count 2^31", Header(0x30002, 0x80000000u, 0, "Network report", {}),
       "column count 2147483648"},
      {"two columns", Header(0x30002, 2, 0, "Network report", {"Time", "Devices"}) + "12345678",
       "2 columns, not 3"},
      {"width 1", Header(0x30002, 3, 1, "Network report", {"Time", "Devices", "Users"}),
       "value width 1, not 0"},
      {"width 7", Header(0x30002, 3, 7, "Network report", {"Time", "Devices", "Users"}),
       "value width 7 is not 0, 1 or 2"},
      {"another title", Header(0x30002, 3, 0, "Printer\r\nreport", {"Time", "Devices", "Users"}),
       "title \"Printer??report\""},
      {"another column", Header(0x30002, 3, 0, "Network report", {"Time", "Hosts", "Users"}),
       "column 2 \"Hosts\", not \"Devices\""},
      {"a text file", std::string("date,devices,users\n") + std::string(200, 'x'),
       "not a statistics file"},
      {"a database", std::string("ZDB\0\0\0\0\0", 8) + std::string(400, '\0'),
       "not a statistics file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Path(), c.bytes);
    EXPECT_EQ(Append(9, 9, 9), kStatisticsNotWritten);
    ASSERT_EQ(lines_.size(), 1u) << Texts();
    EXPECT_EQ(lines_[0].level, 2);
    EXPECT_EQ(lines_[0].code, 2);
    EXPECT_EQ(lines_[0].text.rfind(
                  "Error: Statistics file " + Path() + " is not one this engine writes (", 0),
              0u)
        << lines_[0].text;
    EXPECT_NE(lines_[0].text.find(c.why), std::string::npos) << lines_[0].text;
    EXPECT_NE(lines_[0].text.find("); statistics not written"), std::string::npos);
    EXPECT_EQ(lines_[0].text.find('\n'), std::string::npos) << "one log line";
    EXPECT_EQ(ReadFileOrEmpty(Path()), c.bytes) << "not a byte changed";
  }
}

TEST_F(StatisticsFile, ALinkFifoOrFolderInItsPlaceIsNeverWrittenThrough) {
  const std::string target = tmp_.File("elsewhere.zs3");
  const std::string ours = kOurHeader + Record(1, 2, 3);
  WriteFile(target, ours);
  ASSERT_EQ(::symlink(target.c_str(), Path().c_str()), 0);
  EXPECT_EQ(Append(4, 5, 6), kStatisticsNotWritten);
  EXPECT_EQ(ReadFileOrEmpty(target), ours) << "the link's target is untouched";
  ASSERT_EQ(lines_.size(), 2u) << Texts();
  EXPECT_EQ(lines_[0].level, 5);
  EXPECT_EQ(lines_[0].text, "Error: Statistics could not be written");
  EXPECT_NE(lines_[1].text.find("symbolic link"), std::string::npos) << lines_[1].text;
  ASSERT_EQ(::unlink(Path().c_str()), 0);

  ASSERT_EQ(::mkfifo(Path().c_str(), 0600), 0);
  EXPECT_EQ(Append(4, 5, 6), kStatisticsNotWritten) << "refused without waiting on it";
  EXPECT_NE(lines_.at(1).text.find("not a regular file"), std::string::npos) << Texts();
  ASSERT_EQ(::unlink(Path().c_str()), 0);

  std::filesystem::create_directory(Path());
  EXPECT_EQ(Append(4, 5, 6), kStatisticsNotWritten);
  EXPECT_TRUE(std::filesystem::is_empty(Path()));
}

// A disk that fills up: writes store at most `room` more bytes, then fail.
class FullDisk final : public testing::ForwardingFileSystem {
 public:
  explicit FullDisk(size_t room) : room_(room) {}
  int Open(const std::string& path, platform::Disposition d, unsigned flags,
           std::unique_ptr<platform::File>* out) override {
    std::unique_ptr<platform::File> inner;
    int rc = base().Open(path, d, flags, &inner);
    if (rc == 0) *out = std::make_unique<File>(std::move(inner), &room_);
    return rc;
  }

 private:
  class File final : public testing::ForwardingFile {
   public:
    File(std::unique_ptr<platform::File> inner, size_t* room)
        : ForwardingFile(std::move(inner)), room_(room) {}
    int64_t Write(const void* data, size_t size) override {
      if (*room_ == 0) return -ENOSPC;
      size = std::min(size, *room_);
      *room_ -= size;
      return inner().Write(data, size);
    }
    int Truncate(int64_t size) override { return inner().Truncate(size); }

   private:
    size_t* room_;
  };
  size_t room_;
};

TEST_F(StatisticsFile, AWriteThatFailsHalfwayIsTakenBack) {
  ASSERT_EQ(Append(1, 2, 3), kStatisticsWritten);
  const std::string before = ReadFileOrEmpty(Path());
  for (size_t room : {size_t{0}, size_t{5}, size_t{11}}) {
    SCOPED_TRACE(room);
    FullDisk disk(room);
    platform::SetDefaultFileSystemForTesting(&disk);
    EXPECT_EQ(Append(4, 5, 6), kStatisticsWriteFailed);
    platform::SetDefaultFileSystemForTesting(nullptr);
    EXPECT_EQ(ReadFileOrEmpty(Path()), before) << "whole records only";
    EXPECT_NE(Texts().find("2/2 Error: Statistics not written: write '" + Path()),
              std::string::npos)
        << Texts();
  }
  // A new file whose header does not fit is cut back to what it had.
  std::filesystem::remove(Path());
  FullDisk disk(100);
  platform::SetDefaultFileSystemForTesting(&disk);
  EXPECT_EQ(Append(4, 5, 6), kStatisticsWriteFailed);
  platform::SetDefaultFileSystemForTesting(nullptr);
  EXPECT_EQ(ReadFileOrEmpty(Path()), "") << "the next cycle writes the header again";
  EXPECT_EQ(Append(4, 5, 6), kStatisticsWritten);
  EXPECT_EQ(ReadFileOrEmpty(Path()), kOurHeader + Record(4, 5, 6));
}

}  // namespace
}  // namespace vtx::engine

#include "engine/maintenance/backup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "engine/model/engine_data.h"
#include "platform/datetime/datetime.h"
#include "platform/files/files.h"
#include "tests/support/temp_dir.h"

namespace vtx::engine {
namespace {

using testing::ReadFileOrEmpty;
using testing::WriteFile;

// The defaulted comparison lets EXPECT_EQ compare whole vectors, so a missing, extra or reordered
// line fails a test as well as a wrong text.
struct Line {
  int level, code;
  std::string text;
  bool operator==(const Line&) const = default;
};

// These texts are compared letter for letter, so they must change together with the messages of
// the backup.
const std::string kDbFailed = "Backup failed. Could not copy database to target folder";
const std::string kLogFailed = "Backup failed. Could not copy the log file to target folder";
const std::string kStatsFailed = "Backup failed. Could not statistics to target folder";
const std::string kCannotCompress = "Could not open the folder. Cannot enable compression";

// The engine's folders filled with one file of each kind, a backup folder
// below the same temporary folder, and a log that records every line.
class Backup : public ::testing::Test {
 protected:
  // The folder bak is left out on purpose: creating it is the backup's task, and one test checks
  // that it stays absent.
  void SetUp() override {
    for (const char* sub : {"db", "log", "stats"})
      std::filesystem::create_directory(tmp_.File(sub));
    data_.DatabaseName = "main";
    // The closing slash is needed in all these folders, as file names are appended directly.
    data_.DatabaseDir = tmp_.File("db/");
    data_.DatabaseLog = tmp_.File("log/");
    data_.DatabaseScript = tmp_.File("stats/");
    data_.BackupDir = tmp_.File("bak/");
    // Set one by one because a fresh EngineData starts with dated folders and compression switched
    // on; the tests begin from the plain case and turn on what they need.
    data_.Backup_Enable = 1;
    data_.Backup_ToDate = 0;
    data_.Backup_Compress = 0;
    data_.Backup_SkipLog = 0;
    // The zero byte inside the database and the CR LF pairs in the log would expose a copy that
    // stops at a zero or converts line ends. The database must stay first, since a test refers to
    // it as sources_[0].
    sources_ = {{"db/main.zdb", std::string(5000, 'D') + std::string(1, '\0') + "end"},
                {"db/qm2_pc_1.txt", "pc list"},
                {"db/qm2_net_1.txt", "net list"},
                {"log/main.log", "line 1\r\nline 2\r\n"},
                {"stats/a.zs3", "stats a"},
                {"stats/b.zs3", "stats b"}};
    for (const auto& [path, bytes] : sources_) WriteFile(tmp_.File(path), bytes);
  }

  int Run(platform::DateTime today) {
    // Cleared per run, so a test sees the lines of its latest run only.
    lines_.clear();
    return RunBackup(data_, today, [this](int8_t level, int32_t code, std::string_view text) {
      // The text is copied because a string_view doesn't own its characters.
      lines_.push_back({level, code, std::string(text)});
    });
  }

  // Every source file, byte for byte, in folder (except those skipped).
  void ExpectCopies(const std::string& folder, const std::string& skipped = "") {
    for (const auto& [path, bytes] : sources_) {
      // The backup puts files from all three source folders side by side in one folder, so only
      // the last part of the path is kept and the names in sources_ must differ.
      std::string name = std::filesystem::path(path).filename().string();
      if (name == skipped) {
        EXPECT_FALSE(std::filesystem::exists(folder + name)) << name;
      } else {
        EXPECT_EQ(ReadFileOrEmpty(folder + name), bytes) << name;
      }
    }
  }

  testing::TempDir tmp_;
  EngineData data_;
  std::vector<std::pair<std::string, std::string>> sources_;
  std::vector<Line> lines_;
  const platform::DateTime day1_ = platform::EncodeDateTime(2024, 12, 17, 0, 5, 0);
  const platform::DateTime day2_ = platform::EncodeDateTime(2024, 12, 18, 0, 5, 0);
};

TEST_F(Backup, OneFolderForAllDaysKeepsTheFirstCopyAndReportsTheRest) {
  // kBackupAttempted says that the copying was reached, not that it worked: the second run below
  // returns it too, though its copies fail. Success and failure show only in the log lines.
  ASSERT_EQ(Run(day1_), kBackupAttempted);
  EXPECT_EQ(lines_, (std::vector<Line>{{4, 0, "Backup successful"}}));
  ExpectCopies(data_.BackupDir);

  // The next day every copy meets its own target; the device lists fail silently.
  WriteFile(tmp_.File("db/main.zdb"), "changed");
  ASSERT_EQ(Run(day2_), kBackupAttempted);
  EXPECT_EQ(lines_,
            (std::vector<Line>{{1, 2, kDbFailed}, {1, 2, kLogFailed}, {1, 2, kStatsFailed}}));
  // The target still has the bytes of the first day although the source has changed since.
  EXPECT_EQ(ReadFileOrEmpty(data_.BackupDir + "main.zdb"), sources_[0].second);
}

TEST_F(Backup, DatedFoldersGiveEachDayItsOwnCopy) {
  data_.Backup_ToDate = 1;
  ASSERT_EQ(Run(day1_), kBackupAttempted);
  EXPECT_EQ(lines_, (std::vector<Line>{{4, 0, "Backup successful"}}));
  ASSERT_EQ(Run(day2_), kBackupAttempted);
  EXPECT_EQ(lines_, (std::vector<Line>{{4, 0, "Backup successful"}}));
  // The second run logged success because its folder was new; the copies of the first day must
  // still be there beside it.
  ExpectCopies(data_.BackupDir + "2024-12-17/");
  ExpectCopies(data_.BackupDir + "2024-12-18/");

  // No leading zeros, and missing parents are created.
  data_.BackupDir = tmp_.File("deep/er/");
  ASSERT_EQ(Run(platform::EncodeDate(2024, 3, 5)), kBackupAttempted);
  ExpectCopies(tmp_.File("deep/er/2024-3-5/"));
}

TEST_F(Backup, SkippedLogIsNeitherCopiedNorReported) {
  data_.Backup_SkipLog = 1;
  ASSERT_EQ(Run(day1_), kBackupAttempted);
  EXPECT_EQ(lines_, (std::vector<Line>{{4, 0, "Backup successful"}}));
  ExpectCopies(data_.BackupDir, "main.log");
  ASSERT_EQ(Run(day2_), kBackupAttempted);
  // Without the log, five copies still fail, but only two lines appear: the device lists are not
  // reported, and the two statistics files share one line.
  EXPECT_EQ(lines_, (std::vector<Line>{{1, 2, kDbFailed}, {1, 2, kStatsFailed}}));
}

// Three of the six copies are removed, so these succeed again while the other three meet their old
// targets. Of those, the device lists stay silent and b.zs3 alone is enough for the statistics
// line. One failed kind also suppresses "Backup successful".
TEST_F(Backup, OnlyTheFailedKindsAreReported) {
  ASSERT_EQ(Run(day1_), kBackupAttempted);
  std::filesystem::remove(data_.BackupDir + "main.log");
  std::filesystem::remove(data_.BackupDir + "main.zdb");
  std::filesystem::remove(data_.BackupDir + "a.zs3");  // b.zs3 still fails
  ASSERT_EQ(Run(day2_), kBackupAttempted);
  EXPECT_EQ(lines_, (std::vector<Line>{{1, 2, kStatsFailed}}));
  ExpectCopies(data_.BackupDir);
}

TEST_F(Backup, EarlyEndsAndTheDayResetBeforeThem) {
  WriteFile(tmp_.File("file"), "x");
  const std::string blocked = tmp_.File("file") + "/bak/";
  struct Case {
    const char* name;
    uint8_t enable;
    std::string dir;
    int result;
    std::vector<Line> lines;
  } cases[] = {
      {"disabled", 0, tmp_.File("bak/"), kBackupDisabled, {}},
      {"empty", 1, "/", kBackupTargetNotSet, {{1, 2, "Backup target location not set"}}},
      {"none", 1, "", kBackupTargetNotSet, {{1, 2, "Backup target location not set"}}},
      {"blocked",
       1,
       blocked,
       kBackupFolderNotCreated,
       {{1, 2, "Backup target location folder (" + blocked + ") could not be created"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    data_.Backup_Enable = c.enable;
    data_.BackupDir = c.dir;
    StatisticsBlock& s = data_.Statistics;
    s.DayMinUsers = s.DayMaxUsers = s.DayMinComputers = 7;
    s.DayMaxComputers = s.DayMinNetDevices = s.DayMaxNetDevices = 0xFFF9;
    s.HourMinUsers[3] = 5;
    EXPECT_EQ(Run(day1_), c.result);
    EXPECT_EQ(lines_, c.lines);
    for (uint16_t w : {s.DayMinUsers, s.DayMaxUsers, s.DayMinComputers, s.DayMaxComputers,
                       s.DayMinNetDevices, s.DayMaxNetDevices}) {
      EXPECT_EQ(w, 0);
    }
    EXPECT_EQ(s.HourMinUsers[3], 5) << "the hours are kept across days";
  }
  EXPECT_FALSE(std::filesystem::exists(tmp_.File("bak")));
}

// Compression: the folder gets the flag where the file system keeps it;
// where it does not (tmpfs), the backup says so and copies all the same.
TEST_F(Backup, CompressionIsAskedForAndItsAbsenceDoesNotStopTheBackup) {
  data_.Backup_Compress = 1;
  ASSERT_EQ(Run(day1_), kBackupAttempted);
  std::vector<Line> expected{{4, 0, "Backup successful"}};
  // Whether the temporary folder can be compressed depends on the machine, so the test asks the
  // same call and expects the extra line only if it fails. That line comes first, as compression
  // is tried before the copying.
  if (platform::EnableFolderCompression(data_.BackupDir) != 0) {
    expected.insert(expected.begin(), {1, 2, kCannotCompress});
  }
  EXPECT_EQ(lines_, expected);
  ExpectCopies(data_.BackupDir);

  if (!std::filesystem::is_directory("/dev/shm")) GTEST_SKIP() << "no tmpfs at /dev/shm";
  // mkdtemp writes the final name over the six X, so this has to be a modifiable string.
  std::string shm = "/dev/shm/vtx-backup-XXXXXX";
  ASSERT_NE(mkdtemp(shm.data()), nullptr);
  ASSERT_EQ(platform::EnableFolderCompression(shm), -EOPNOTSUPP);
  data_.BackupDir = shm + "/";
  EXPECT_EQ(Run(day1_), kBackupAttempted);
  EXPECT_EQ(lines_, (std::vector<Line>{{1, 2, kCannotCompress}, {4, 0, "Backup successful"}}));
  ExpectCopies(data_.BackupDir);
  // This folder lies outside tmp_, so the test removes it itself.
  std::filesystem::remove_all(shm);
}

// Calendar days are compared, not elapsed time. With the start at 00:10 on the 18th, a completion
// at 23:59:59 on the 17th is only 10 minutes old and still makes a backup due, while one at
// 00:00:00 on the 18th does not. A completion within day 0, such as 0.75, counts as none at all,
// and a completion later than the start on the same day is not due either.
TEST(BackupDue, FirstCycleOfEachDayOnly) {
  using platform::EncodeDateTime;
  const platform::DateTime start = EncodeDateTime(2024, 12, 18, 0, 10, 0);
  struct Case {
    const char* name;
    platform::DateTime completion;
    bool due;
  } cases[] = {
      {"never completed", 0.0, false},
      {"completed on day 0 itself", 0.75, false},
      {"yesterday just before midnight", EncodeDateTime(2024, 12, 17, 23, 59, 59), true},
      {"a week ago", EncodeDateTime(2024, 12, 11, 12, 0, 0), true},
      {"earlier today", EncodeDateTime(2024, 12, 18, 0, 0, 0), false},
      {"later today (clock set back)", EncodeDateTime(2024, 12, 18, 23, 0, 0), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BackupDue(c.completion, start), c.due) << c.name;
  }
}

}  // namespace
}  // namespace vtx::engine

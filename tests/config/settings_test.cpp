/*
 * Runs ReadSettings and WriteSettings against a registry in a state directory of the fixture and
 * compares EngineData with the stored values. Tests fill the Service or Commit key through Put.
 * ReadSettings then gives 0 for a key that is missing or meant for another database, 1 for
 * settings without a DatabaseLog value, 2 for settings with one, and a negative number for an
 * error. Put leaves other values of the key in place, so later steps can build on earlier ones.
 * The last two tests check the path conversions alone.
 */
#include "engine/config/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/model/engine_data.h"
#include "platform/registry/registry.h"
#include "tests/support/temp_dir.h"

namespace vtx::engine {
namespace {

using platform::Registry;
using vtx::testing::ReadFileOrEmpty;
using vtx::testing::ScopedStateDir;
using vtx::testing::WriteFile;

constexpr const char* kService = "\\Software\\Orvane Labs\\Vantorix\\Service";
constexpr const char* kCommit = "\\Software\\Orvane Labs\\Vantorix\\Commit";

class Settings : public ::testing::Test {
 protected:
  // Writes the values into key; a value starting with "#" is a REG_DWORD.
  void Put(const char* key, std::initializer_list<std::pair<const char*, const char*>> values) {
    Registry reg;
    // A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_TRUE(reg.OpenKey(key, true));
    for (const auto& [name, value] : values) {
      // An empty value has the terminating zero here and goes to the string branch. Numbers are
      // parsed as 64 bits and then narrowed, so "#-1" and "#4294967295" store the same value.
      if (value[0] == '#') {
        reg.WriteInteger(name, static_cast<int32_t>(std::stoll(value + 1)));
      } else {
        reg.WriteString(name, value);
      }
    }
  }
  std::string Str(const char* key, const char* name) {
    Registry reg;
    // ASSERT returns without a value and cannot be used in a function with a result, hence EXPECT.
    EXPECT_TRUE(reg.OpenKeyReadOnly(key));
    return reg.ReadString(name);
  }
  int32_t Int(const char* key, const char* name) {
    Registry reg;
    EXPECT_TRUE(reg.OpenKeyReadOnly(key));
    return reg.ReadInteger(name);
  }

  ScopedStateDir state_;
  EngineData data_;
};

TEST_F(Settings, MissingKeyChangesNothing) {
  EXPECT_EQ(ReadSettings(data_, SettingsKey::Service, 0), 0);
  EXPECT_EQ(ReadSettings(data_, SettingsKey::Commit, 77), 0);
  EXPECT_EQ(data_.DatabaseDir, "");
  EXPECT_EQ(data_.SMTP_Port, 25);
  EXPECT_EQ(data_.NonSyncConn, 4);
}

TEST_F(Settings, FirstConfigurationFillsDefaultsAndFolders) {
  Put(kService, {{"DatabaseDir", "/srv/vtx"}, {"DatabaseName", "scan.zdb"}});
  EXPECT_EQ(ReadSettings(data_, SettingsKey::Service, 0), 1);
  EXPECT_EQ(data_.DatabaseDir, "/srv/vtx/");
  EXPECT_EQ(data_.DatabaseName, "scan.zdb");
  // Missing log and script folders fall back to the database folder.
  EXPECT_EQ(data_.DatabaseLog, "/srv/vtx/");
  EXPECT_EQ(data_.DatabaseScript, "/srv/vtx/");
  EXPECT_EQ(data_.File_LogSame, 1);
  EXPECT_EQ(data_.File_OtherSame, 1);
  // These two folders do not fall back to the database folder; the empty text just gets its final
  // delimiter.
  EXPECT_EQ(data_.BackupDir, "/");
  EXPECT_EQ(data_.ClientCommits, "/");
  EXPECT_EQ(data_.SMTP_Server, "");
}

// The presence of the value decides the result, its text decides the folder. The fall-back to /a/
// also turns File_LogSame on, against the stored 0.
TEST_F(Settings, EmptyDatabaseLogCountsAsMissingButReportsTwo) {
  Put(kService,
      {{"DatabaseDir", "/a/"}, {"DatabaseName", "n"}, {"DatabaseLog", ""}, {"File_LogSame", "#0"}});
  EXPECT_EQ(ReadSettings(data_, SettingsKey::Service, 0), 2);
  EXPECT_EQ(data_.DatabaseLog, "/a/");
  EXPECT_EQ(data_.File_LogSame, 1);
}

TEST_F(Settings, RequiredValuesMissing) {
  for (const char* present : {"DatabaseDir", "DatabaseName"}) {
    SCOPED_TRACE(present);
    Registry reg;
    // Without the delete, the second round would find both required values in the key.
    reg.DeleteKey(kService);
    Put(kService, {{present, "x"}, {"SMTP_Server", "mail"}});
    EXPECT_EQ(ReadSettings(data_, SettingsKey::Service, 0), -3);
    EXPECT_EQ(data_.SMTP_Server, "") << "nothing may be assigned";
  }
}

TEST_F(Settings, DatabaseNameWithAPathIsRefusedBeforeAnythingIsAssigned) {
  // Both slashes count as path separators. The refusal comes before the first assignment, so even
  // the valid DatabaseDir is not taken over.
  for (const char* name : {"../escape", "a/b", "/abs", "..\\up", "sub\\name"}) {
    SCOPED_TRACE(name);
    Registry reg;
    reg.DeleteKey(kService);
    Put(kService, {{"DatabaseDir", "/srv/vtx"}, {"DatabaseName", name}, {"SMTP_Server", "mail"}});
    std::string error;
    EXPECT_EQ(ReadSettings(data_, SettingsKey::Service, 0, &error), kSettingsNameHasPath);
    EXPECT_THAT(error, ::testing::HasSubstr("must be a plain name"));
    EXPECT_EQ(data_.DatabaseDir, "");
    EXPECT_EQ(data_.SMTP_Server, "");
  }
  // Dots alone are a name like any other.
  Put(kService, {{"DatabaseDir", "/srv/vtx"}, {"DatabaseName", "scan.v2"}});
  EXPECT_EQ(ReadSettings(data_, SettingsKey::Service, 0), 1);
}

TEST_F(Settings, NonSyncConnIsKeptWithinOneToEight) {
  // A number out of range gives the default 4 and not the nearest bound: 9 becomes 4, not 8.
  const std::pair<const char*, int32_t> cases[] = {{"#0", 4}, {"#9", 4}, {"#-1", 4},
                                                   {"#1", 1}, {"#8", 8}, {"#5", 5}};
  for (const auto& [stored, expected] : cases) {
    SCOPED_TRACE(stored);
    Put(kService, {{"DatabaseDir", "/d"}, {"DatabaseName", "n"}, {"NonSyncConn", stored}});
    // A fresh object starts from the default, so no round depends on the one before.
    EngineData d;
    ASSERT_GT(ReadSettings(d, SettingsKey::Service, 0), 0);
    EXPECT_EQ(d.NonSyncConn, expected);
  }
}

TEST_F(Settings, SwitchesBecomeZeroOrOneAndAreWrittenSo) {
  Put(kService, {{"DatabaseDir", "/d"},
                 {"DatabaseName", "n"},
                 {"Backup_Compress", "#5"},
                 {"Backup_SkipLog", "#7"},
                 {"EnableEmail", "#0"}});
  ASSERT_EQ(ReadSettings(data_, SettingsKey::Service, 0), 1);
  EXPECT_EQ(data_.Backup_Compress, 1);
  EXPECT_EQ(data_.Backup_SkipLog, 1);
  EXPECT_EQ(data_.EnableEmail, 0);
  ASSERT_EQ(WriteSettings(data_, 0), 1);
  EXPECT_EQ(Int(kService, "Backup_Compress"), 1);
  EXPECT_EQ(Int(kService, "Backup_SkipLog"), 1);
  EXPECT_EQ(Int(kService, "EnableEmail"), 0);
}

TEST_F(Settings, CommitKeyIdentityCheck) {
  Put(kService, {{"DatabaseDir", "/d"}, {"DatabaseName", "n"}});
  ASSERT_EQ(ReadSettings(data_, SettingsKey::Service, 0), 1);
  // A commit prepared for another database is ignored, even a broken one.
  Put(kCommit, {{"ZDB_ID", "1234"}, {"SMTP_Server", "other"}});
  // The key lacks both required values, which would otherwise give -3. The result 0 shows that the
  // id is compared first.
  EXPECT_EQ(ReadSettings(data_, SettingsKey::Commit, 99), 0);
  EXPECT_EQ(data_.SMTP_Server, "");
  // The matching database takes it.
  Put(kCommit, {{"DatabaseDir", "/e"}, {"DatabaseName", "n"}, {"ZDB_ID", "99"}});
  EXPECT_EQ(ReadSettings(data_, SettingsKey::Commit, 99), 1);
  // SMTP_Server is still in the key from the Put before.
  EXPECT_EQ(data_.SMTP_Server, "other");
  EXPECT_EQ(data_.DatabaseDir, "/e/");
  // Id 0 never compares.
  EXPECT_EQ(ReadSettings(data_, SettingsKey::Commit, 0), 1);
}

// A missing text is assigned as empty, while a missing number leaves the current value alone. The
// commit has no ZDB_ID and is accepted for id 5 all the same.
TEST_F(Settings, CommitWithoutSmtpServerEmptiesItWithoutSmtpPortKeepsIt) {
  Put(kService, {{"DatabaseDir", "/d"},
                 {"DatabaseName", "n"},
                 {"SMTP_Server", "mail"},
                 {"SMTP_Port", "#2525"}});
  ASSERT_EQ(ReadSettings(data_, SettingsKey::Service, 0), 1);
  Put(kCommit, {{"DatabaseDir", "/d"}, {"DatabaseName", "n"}});
  ASSERT_EQ(ReadSettings(data_, SettingsKey::Commit, 5), 1);
  EXPECT_EQ(data_.SMTP_Server, "");
  EXPECT_EQ(data_.SMTP_Port, 2525);
}

// Unlike a missing required value, a wrong type found later leaves what was read before it
// assigned. The expectations depend on the order in which ReadSettings reads: SMTP_Port comes
// after NonSyncConn and SMTP_Login but before WorkerTimeSec. The folder fall-back comes later
// still, so DatabaseScript is "/" and not "/d/".
TEST_F(Settings, WrongTypeStopsReadingMidWay) {
  Put(kService, {{"DatabaseDir", "/d"},
                 {"DatabaseName", "n"},
                 {"DatabaseScript", ""},
                 {"SMTP_Sender", "engine@example.org"},
                 {"BackupDeleteMonth", "#7"},
                 {"NonSyncConn", "#6"},
                 {"SMTP_Login", "#1"},
                 {"SMTP_Port", "25"},  // a string where a number belongs
                 {"WorkerTimeSec", "#90"}});
  std::string error;
  EXPECT_EQ(ReadSettings(data_, SettingsKey::Service, 0, &error), -4);
  EXPECT_THAT(error, ::testing::HasSubstr("SMTP_Port"));
  EXPECT_EQ(data_.DatabaseDir, "/d/");
  EXPECT_EQ(data_.SMTP_Sender, "engine@example.org");
  EXPECT_EQ(data_.BackupDeleteMonth, 7);
  EXPECT_EQ(data_.NonSyncConn, 6);
  EXPECT_EQ(data_.SMTP_Login, 1);
  EXPECT_EQ(data_.WorkerTimeSec, 60) << "values after the faulty one stay unread";
  EXPECT_EQ(data_.DatabaseScript, "/") << "the folder fall-back does not happen";
}

// A wrong type in a required value is found before the first assignment, so DatabaseDir stays
// empty although it is valid.
TEST_F(Settings, StringOfWrongTypeIsMinusFour) {
  Put(kService, {{"DatabaseDir", "/d"}, {"DatabaseName", "#3"}});
  EXPECT_EQ(ReadSettings(data_, SettingsKey::Service, 0), -4);
  EXPECT_EQ(data_.DatabaseDir, "");
}

TEST_F(Settings, UnparseableHiveIsMinusFourAndStaysAsItWas) {
  Put(kService, {{"DatabaseDir", "/d"}});
  const std::string garbage = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\n\"x\"=dword:zz\n";
  // This overwrites the hive that Put has just written, so the key can no longer be opened.
  WriteFile(state_.HivePath(), garbage);
  std::string error;
  EXPECT_EQ(ReadSettings(data_, SettingsKey::Service, 0, &error), -4);
  EXPECT_THAT(error, ::testing::HasSubstr("HKLM.reg:"));
  // A result of 1 does not prove that values were stored; the comparison of the file shows that it
  // was left alone.
  EXPECT_EQ(WriteSettings(data_, 0), 1) << "cannot open: nothing written";
  EXPECT_EQ(ReadFileOrEmpty(state_.HivePath()), garbage);
}

TEST_F(Settings, WriteBackNormalisesFoldersAndName) {
  data_.DatabaseName = "scan.zdb";
  // The drive share E$ becomes the local drive e: and Windows paths turn to lower case, whereas
  // the Unix path below keeps its case. The name loses its extension on writing, though reading
  // keeps it.
  data_.DatabaseDir = "\\\\SRV\\E$\\Scan";
  data_.DatabaseLog = "D:\\Scan";
  data_.DatabaseScript = "/var/lib/Vantorix/Stats";
  data_.BackupDir = "";
  data_.ClientCommits = "";
  ASSERT_EQ(WriteSettings(data_, 0x1122334455667788ull), 1);
  EXPECT_EQ(Str(kService, "DatabaseName"), "scan");
  EXPECT_EQ(Str(kService, "DatabaseDir"), "e:\\scan\\");
  EXPECT_EQ(Str(kService, "DatabaseLog"), "d:\\scan\\");
  EXPECT_EQ(Str(kService, "DatabaseScript"), "/var/lib/Vantorix/Stats/");
  EXPECT_EQ(Str(kService, "BackupDir"), "/");
  // An empty ClientCommits is written as it is, while an empty BackupDir becomes "/".
  EXPECT_EQ(Str(kService, "ClientCommits"), "");
  EXPECT_EQ(Str(kService, "ZDB_ID"), "1234605616436508552");
  EXPECT_EQ(Int(kService, "SMTP_Port"), 25);
  EXPECT_EQ(Int(kService, "SMTP_SendSingle"), 1);

  // Reading the written key gives the same settings (with the name as read).
  EngineData back;
  // The result is 2 because WriteSettings has stored a DatabaseLog value.
  ASSERT_EQ(ReadSettings(back, SettingsKey::Service, 0x1122334455667788ull), 2);
  EXPECT_EQ(back.DatabaseDir, "e:\\scan\\");
  EXPECT_EQ(back.DatabaseName, "scan");
}

// WriteSettings updates its own values inside the key and does not rebuild it, so values that
// others keep there survive.
TEST_F(Settings, WriteKeepsControllerAndKeepAliveValues) {
  Put(kService, {{"Engine_TimeOut", "#30"}, {"Engine_Log", "/var/log/x.log"}});
  ASSERT_EQ(WriteSettings(data_, 0), 1);
  EXPECT_EQ(Int(kService, "Engine_TimeOut"), 30);
  EXPECT_EQ(Str(kService, "Engine_Log"), "/var/log/x.log");
  Registry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly(kService));
  EXPECT_FALSE(reg.ValueExists("ZDB_ID")) << "id 0 is not written";
}

TEST(LocalPath, Conversions) {
  // A drive share turns into a drive letter, but a share with an ordinary name stays a network
  // path in lower case.
  const std::pair<const char*, const char*> cases[] = {
      {"\\\\HOST\\D$\\Scan\\Data", "d:\\scan\\data"},
      {"C:\\Program Files\\Scan", "c:\\program files\\scan"},
      {"\\\\HOST\\Share\\Dir", "\\\\host\\share\\dir"},
      {"/var/lib/Vantorix/DB/", "/var/lib/Vantorix/DB/"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ToLocalPath(in), out) << in;
}

TEST(LocalPath, FinalDelimiter) {
  // The delimiter follows the style of the path: a backslash after D:\Scan, a slash after /srv/db
  // or an empty text. One that is already there is not doubled.
  const std::pair<const char*, const char*> cases[] = {
      {"", "/"},
      {"/", "/"},
      {"/srv/db", "/srv/db/"},
      {"/srv/db/", "/srv/db/"},
      {"D:\\Scan", "D:\\Scan\\"},
      {"d:\\scan\\", "d:\\scan\\"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(AddFinalDelimiter(in), out) << in;
}

}  // namespace
}  // namespace vtx::engine

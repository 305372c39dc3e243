// The hive's files on disk against what may be planted beside them: links,
// FIFOs and folders where the hive, its lock or its temporary file belong,
// left-over temporaries, oversized files, and the umask.  Also that reading
// never creates anything.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "tests/support/temp_dir.h"

namespace vtx::platform {
namespace {

using ::testing::HasSubstr;
using vtx::testing::ReadFileOrEmpty;
using vtx::testing::ScopedStateDir;
using vtx::testing::WriteFile;

// Drives Registry against a real state directory and judges it by what lies on disk afterwards.
// The usual path is one good write through WriteOneValue, then a disturbance made with plain
// system calls, then a second write or read whose error text is checked. Listings, file bytes and
// modes taken before the second step are compared with those after it. A ScopedStateDir must be
// alive before WriteOneValue runs, because that helper's Registry is given no path and finds the
// hive in the current state directory.
constexpr const char* kKey = "\\Software\\Orvane Labs\\Vantorix\\Service";

// Every name below folder, with a letter for what it is.
std::set<std::string> Listing(const std::string& folder) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    // is_symlink is asked first because is_regular_file follows links and would report a link to a
    // file as a file. Folders and FIFOs are listed by bare path. Contents are not part of a
    // listing, so tests compare bytes separately.
    out.insert(e.path().string() + (e.is_symlink() ? " link" : e.is_regular_file() ? " file" : ""));
  }
  return out;
}

mode_t ModeOf(const std::string& path) {
  struct stat st = {};
  // lstat looks at the name itself and not at a link's target. If it fails, the zeroed struct
  // makes the result 0.
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

void WriteOneValue(int value = 1) {
  // A RegistryError from opening or writing passes through to the caller, which the refusal tests
  // rely on. Using a different value for each write lets a later read tell which write reached the
  // disk.
  Registry reg;
  ASSERT_TRUE(reg.OpenKey(kKey, true));
  reg.WriteInteger("Engine_Step", value);
}

// What is put where a file of the hive belongs.
enum class Plant { kLinkToFile, kDanglingLink, kFifo, kFolder };

struct PlantCase {
  // Becomes the test's name, so it must be unique and hold only letters, digits and underscores.
  const char* label;
  const char* suffix;  // appended to the hive's path: "", ".lock" or ".tmp"
  Plant plant;
  const char* message;  // what the error says after the planted path
};

// Each case gets a fixture of its own and so a fresh state directory; nothing planted by one case
// is seen by the next.
class HivePlanted : public ::testing::TestWithParam<PlantCase> {
 protected:
  ScopedStateDir state_;
};

TEST_P(HivePlanted, IsRefusedByNameAndLeftAlone) {
  const PlantCase& c = GetParam();
  WriteOneValue();
  std::string hive = state_.HivePath();
  std::string good = ReadFileOrEmpty(hive);
  std::string planted = hive + c.suffix;
  std::string victim = state_.path() + "/victim";
  WriteFile(victim, "not the hive\n");
  // The name must be free, or symlink, mkfifo and mkdir fail with EEXIST. Removing a name that
  // does not exist, as a temporary after a finished write, is no error.
  std::filesystem::remove(planted);
  switch (c.plant) {
    case Plant::kLinkToFile:
      ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0);
      break;
    case Plant::kDanglingLink:
      // The target stays missing: a writer that followed the link and created it would show up as
      // a new name in the listing.
      ASSERT_EQ(symlink((state_.path() + "/nowhere").c_str(), planted.c_str()), 0);
      break;
    case Plant::kFifo:
      // A plain open of a FIFO for reading waits for a writer, so code that opened before checking
      // could hang here instead of failing.
      ASSERT_EQ(mkfifo(planted.c_str(), 0600), 0);
      break;
    case Plant::kFolder:
      ASSERT_EQ(mkdir(planted.c_str(), 0700), 0);
      break;
  }
  // Taken after planting, so the planted object itself must still be there, with the same kind, at
  // the end.
  std::set<std::string> before = Listing(state_.path());

  try {
    WriteOneValue(2);
    ADD_FAILURE() << "no throw";
  } catch (const RegistryError& e) {
    // For lock_fifo the text must hold the hive's path followed by ".lock is a FIFO, not a regular
    // file"; naming only the hive would not pass.
    EXPECT_THAT(e.what(), HasSubstr(planted + " is " + c.message));
  }
  // With an empty suffix the plant has replaced the hive, so there is nothing left to read. With
  // ".lock" or ".tmp" the good hive is still in place and must give 1, not the refused 2.
  if (std::string(c.suffix).empty()) {
    // Readers meet the hive itself too.
    EXPECT_THROW(Registry().OpenKeyReadOnly(kKey), RegistryError);
  } else {
    Registry reader;
    ASSERT_TRUE(reader.OpenKeyReadOnly(kKey)) << "readers need neither lock nor temporary";
    EXPECT_EQ(reader.ReadInteger("Engine_Step"), 1);
    EXPECT_EQ(ReadFileOrEmpty(hive), good);
  }
  EXPECT_EQ(Listing(state_.path()), before) << "nothing created, removed or replaced";
  // Writing through the link would change the victim's bytes without changing the listing.
  EXPECT_EQ(ReadFileOrEmpty(victim), "not the hive\n");
}

INSTANTIATE_TEST_SUITE_P(
    EveryName, HivePlanted,
    ::testing::Values(
        PlantCase{"hive_link", "", Plant::kLinkToFile, "a symbolic link, not a file"},
        PlantCase{"hive_dangling_link", "", Plant::kDanglingLink, "a symbolic link, not a file"},
        PlantCase{"hive_fifo", "", Plant::kFifo, "a FIFO, not a regular file"},
        PlantCase{"hive_folder", "", Plant::kFolder, "a folder, not a file"},
        PlantCase{"lock_link", ".lock", Plant::kLinkToFile, "a symbolic link, not a file"},
        PlantCase{"lock_dangling_link", ".lock", Plant::kDanglingLink,
                  "a symbolic link, not a file"},
        PlantCase{"lock_fifo", ".lock", Plant::kFifo, "a FIFO, not a regular file"},
        PlantCase{"lock_folder", ".lock", Plant::kFolder, "a folder, not a file"},
        PlantCase{"temp_link", ".tmp", Plant::kLinkToFile, "a symbolic link, not a file"},
        PlantCase{"temp_dangling_link", ".tmp", Plant::kDanglingLink,
                  "a symbolic link, not a file"},
        PlantCase{"temp_fifo", ".tmp", Plant::kFifo, "a FIFO, not a regular file"},
        PlantCase{"temp_folder", ".tmp", Plant::kFolder, "a folder, not a file"}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

class HiveFiles : public ::testing::Test {
 protected:
  ScopedStateDir state_;
};

TEST_F(HiveFiles, ALeftOverTemporaryIsRemovedOnlyWhenItIsOurs) {
  WriteOneValue();
  std::string temp = state_.HivePath() + ".tmp";
  WriteFile(temp, "half a hive from a writer that died");
  // Set with chmod because the umask may cut the mode at creation. 0666 differs from the expected
  // 0640, so a hive that took over the left-over file's mode would be noticed.
  ASSERT_EQ(chmod(temp.c_str(), 0666), 0);
  WriteOneValue(2);
  EXPECT_FALSE(std::filesystem::exists(temp));
  EXPECT_EQ(ModeOf(state_.HivePath()), 0640u);

  // The first half has already run for every user; only the part that needs chown is skipped.
  if (geteuid() != 0) GTEST_SKIP() << "a file of another user needs root to make";
  std::string good = ReadFileOrEmpty(state_.HivePath());
  WriteFile(temp, "someone else's");
  ASSERT_EQ(chown(temp.c_str(), 4321, 4321), 0);
  try {
    WriteOneValue(3);
    ADD_FAILURE() << "no throw";
  } catch (const RegistryError& e) {
    EXPECT_THAT(e.what(), HasSubstr(temp + " belongs to another user (uid 4321)"));
  }
  EXPECT_EQ(ReadFileOrEmpty(temp), "someone else's");
  EXPECT_EQ(ReadFileOrEmpty(state_.HivePath()), good);
}

// Root editing the hive of the packaged services (their user's file) must
// not leave them a hive they cannot read.
TEST_F(HiveFiles, RootKeepsTheOwnerOfTheHiveItRewrites) {
  if (geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
  WriteOneValue();
  // User and group get different numbers, so mixing them up or restoring just one of them fails
  // the checks below.
  ASSERT_EQ(chown(state_.HivePath().c_str(), 4321, 4322), 0);
  WriteOneValue(2);
  struct stat st;
  ASSERT_EQ(stat(state_.HivePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4322u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(HiveFiles, ModesDoNotDependOnTheUmask) {
  // The masks err both ways: under 0077 a plain creation with 0640 would end as 0600 and a folder
  // with 0750 as 0700, while 0000 would expose a mode that was asked for too widely.
  for (mode_t mask : {0000, 0022, 0077}) {
    SCOPED_TRACE(mask);
    ScopedStateDir state;
    // A folder above the registry's that is missing as well.
    Registry reg(state.path() + "/state/registry/HKLM.reg");
    // The umask belongs to the whole process, so it is changed only around the writes and put back
    // before the checks.
    mode_t old = umask(mask);
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    reg.WriteInteger("Engine_Step", 1);
    umask(old);
    EXPECT_EQ(ModeOf(state.path() + "/state"), 0750u);
    EXPECT_EQ(ModeOf(state.path() + "/state/registry"), 0750u);
    EXPECT_EQ(ModeOf(reg.HivePath()), 0640u);
    EXPECT_EQ(ModeOf(reg.HivePath() + ".lock"), 0640u);
  }
}

TEST_F(HiveFiles, AHiveOverTheLimitIsRefusedAndNeverWritten) {
  WriteOneValue();
  std::string good = ReadFileOrEmpty(state_.HivePath());
  {
    // Each value of 1 MiB takes about 3 MiB of hex text.
    Registry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    std::vector<uint8_t> big(kMaxValueDataSize, 0xab);
    reg.BeginUpdate();
    // 22 values of about 3 MiB come to some 66 MiB, just past the limit. Inside the update group
    // the single writes are expected to pass; EndUpdate is where the size is refused.
    for (int i = 0; i < 22; ++i)
      reg.WriteBinaryData("Big" + std::to_string(i), big.data(), big.size());
    try {
      reg.EndUpdate();
      ADD_FAILURE() << "no throw";
    } catch (const RegistryError& e) {
      EXPECT_THAT(e.what(), HasSubstr("larger than the 64 MiB a hive may hold"));
    }
  }
  // The Registry is already destroyed here, so this also shows that its destructor did not write
  // the refused values.
  EXPECT_EQ(ReadFileOrEmpty(state_.HivePath()), good);

  // A hive file one byte over the limit is not read at all.
  ASSERT_EQ(truncate(state_.HivePath().c_str(), kMaxHiveFileSize + 1), 0);
  try {
    Registry().OpenKeyReadOnly(kKey);
    ADD_FAILURE() << "no throw";
  } catch (const RegistryError& e) {
    EXPECT_THAT(e.what(),
                HasSubstr(state_.HivePath() + " is larger than the 64 MiB a hive may hold"));
  }
  // A write has to take in the existing hive first, so it is refused as well; the size check that
  // follows shows that the file was neither cut nor replaced.
  EXPECT_THROW(WriteOneValue(2), RegistryError);
  EXPECT_EQ(std::filesystem::file_size(state_.HivePath()), kMaxHiveFileSize + 1);
}

TEST_F(HiveFiles, ReadingCreatesNothing) {
  // No hive has been written in this test, so every call below meets a missing file. Lookups
  // answer false or an empty text, and only the export throws.
  std::set<std::string> before = Listing(state_.path());
  Registry reg;
  EXPECT_FALSE(reg.OpenKeyReadOnly(kKey));
  EXPECT_FALSE(reg.OpenKey(kKey, false));
  EXPECT_FALSE(reg.KeyExists(kKey));
  EXPECT_THROW(reg.ExportKey(kKey), RegistryError);
  EXPECT_EQ(reg.ReadString("x"), "");
  reg.CloseKey();
  EXPECT_EQ(Listing(state_.path()), before);
}

// ForbidRegistryWrites cannot be undone, so it runs in a child process.
TEST(RegistryReadOnlyProgramDeathTest, NothingIsWrittenOrCreated) {
  ScopedStateDir state;
  WriteOneValue();
  std::string good = ReadFileOrEmpty(state.HivePath());
  // The first write left a lock file behind; without removing it, a child that creates one would
  // go unnoticed.
  std::filesystem::remove(state.HivePath() + ".lock");
  std::set<std::string> before = Listing(state.path());
  EXPECT_EXIT(
      {
        ForbidRegistryWrites();
        Registry reg;
        bool ok =
            !reg.OpenKey("\\Software\\Missing", true) && !reg.KeyExists("\\Software\\Missing");
        ok = ok && reg.OpenKey(kKey, false) && reg.ReadInteger("Engine_Step") == 1;
        try {
          // OpenKey with creation only answers false in a read-only program, but a write to an
          // open key must throw, and with the message that gives the reason.
          reg.WriteInteger("Engine_Step", 2);
          ok = false;
        } catch (const RegistryError& e) {
          ok = ok && std::string(e.what()).find("only reads the registry") != std::string::npos;
        }
        for (auto write : {+[](Registry& r) { r.DeleteKey(kKey); },
                           +[](Registry& r) { r.ImportText("REGEDIT4\n[HKLM\\x]\n", "in.reg"); }}) {
          // The unary plus on the lambdas turns them into plain function pointers, which gives the
          // list one element type.
          try {
            write(reg);
            ok = false;
          } catch (const RegistryError&) {
          }
        }
        reg.CloseKey();
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // The child shares the disk but not the memory, so the parent can check its effects while its
  // own registry stays writable.
  EXPECT_EQ(ReadFileOrEmpty(state.HivePath()), good);
  EXPECT_EQ(Listing(state.path()), before) << "not even the lock file";
}

}  // namespace
}  // namespace vtx::platform

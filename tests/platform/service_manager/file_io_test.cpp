// The whole-file helpers of the run and unit folders against what may be
// planted there: links, FIFOs and folders are refused by name and left as
// they are, never followed or waited on, and new files get exact modes.
#include "platform/files/regular_file.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/files/files.h"
#include "platform/service_manager/run_files.h"
#include "tests/platform/service/planted_files.h"
#include "tests/support/temp_dir.h"

namespace vtx::platform {
namespace {

using ::testing::HasSubstr;
using vtx::testing::HangGuard;
using vtx::testing::kEveryPlant;
using vtx::testing::Listing;
using vtx::testing::ModeOf;
using vtx::testing::Plant;
using vtx::testing::Planted;
using vtx::testing::PlantedName;
using vtx::testing::ReadFileOrEmpty;
using vtx::testing::ScopedStateDir;
using vtx::testing::ScopedUmask;
using vtx::testing::StillPlanted;
using vtx::testing::TempDir;
using vtx::testing::WriteFile;

// Each test gets a fresh folder with the planted thing at target_ and a regular file beside it at
// victim_, the place a link leads to.
class PlantedFile : public ::testing::TestWithParam<Planted> {
 protected:
  // The order matters: the victim exists before a link to it is made, and the listing is taken
  // last so that it holds both names.
  void SetUp() override {
    WriteFile(victim_, "victim\n");
    Plant(GetParam(), target_, victim_);
    before_ = Listing(dir_.path());
  }
  // Everything as planted: the thing itself, its victim, no file added.
  void ExpectUntouched() {
    EXPECT_TRUE(StillPlanted(GetParam(), target_));
    EXPECT_EQ(ReadFileOrEmpty(victim_), "victim\n");
    // Opening a dangling link with O_CREAT would make the file it points at; this shows that
    // nothing did.
    EXPECT_FALSE(std::filesystem::exists(victim_ + ".missing"));
    // Equal listings also rule out a temporary file left behind by a refused replacement.
    EXPECT_EQ(Listing(dir_.path()), before_);
  }
  // The reason FileErrorText gives for what was planted.
  std::string Reason() const {
    // A link is refused for being a link, whether or not its target exists, so both kinds share
    // one text; a FIFO and a folder share the other.
    bool link = GetParam() == Planted::kLinkToFile || GetParam() == Planted::kDanglingLink;
    return target_ + ": " +
           (link ? "a symbolic link stands where a file is expected" : "not a regular file");
  }

  // dir_ must stay ahead of target_ and victim_, since members are built in the order of
  // declaration and both paths come from it.
  TempDir dir_;
  const std::string target_ = dir_.File("VTXTest.pid");
  const std::string victim_ = dir_.File("victim");
  std::set<std::string> before_;
  // Built before SetUp runs, so one 30 second limit covers the planting and the whole test.
  HangGuard guard_;
};

TEST_P(PlantedFile, IsNotReplaced) {
  std::string error;
  EXPECT_FALSE(WriteFileReplacing(target_, "42\n", &error));
  EXPECT_THAT(error, HasSubstr("cannot replace " + Reason()));
  ExpectUntouched();
}

TEST_P(PlantedFile, IsNotOpened) {
  bool link = GetParam() == Planted::kLinkToFile || GetParam() == Planted::kDanglingLink;
  // A plain open of a FIFO for reading waits for a writer, and one for writing waits for a reader,
  // so the access modes are tried one by one.
  for (int access : {O_RDONLY, O_WRONLY | O_APPEND, O_RDWR}) {
    SCOPED_TRACE(access);
    std::string error;
    // Failures come back as negative errno values; a FIFO or folder, for which open may give no
    // error at all, has the separate value kNotARegularFile.
    EXPECT_EQ(OpenRegularFile(target_, access, &error), link ? -ELOOP : kNotARegularFile);
    EXPECT_EQ(error, "cannot open " + Reason() + (link ? " (links are not followed)" : ""));
    // Being allowed to create changes nothing: the path is taken, so the answer is the same as
    // without creation.
    EXPECT_EQ(OpenOrCreateRegularFile(target_, access, 0640, &error),
              link ? -ELOOP : kNotARegularFile);
    EXPECT_THAT(error, HasSubstr(Reason()));
  }
  EXPECT_FALSE(ReadSmallFile(target_));
  ExpectUntouched();
}

// The names become part of the test names, where googletest takes only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(RunFolder, PlantedFile, ::testing::ValuesIn(kEveryPlant),
                         [](const ::testing::TestParamInfo<Planted>& p) {
                           return std::string(PlantedName(p.param));
                         });

// The temporary file of a replacement has a name nobody can guess: what was
// planted under the name a process id would give is neither written
// through nor waited on.
TEST(WriteFileReplacing, TemporaryIsNewAndTheModeExact) {
  HangGuard guard;
  TempDir dir;
  const std::string victim = dir.File("victim");
  WriteFile(victim, "victim\n");
  for (Planted p : {Planted::kFifo, Planted::kLinkToFile}) {
    const std::string target = dir.File(std::string("VTXTest.") + PlantedName(p));
    const std::string old_temp = target + ".tmp." + std::to_string(getpid());
    Plant(p, old_temp, victim);
    // The two masks fail in opposite ways: under 0000 a file created with 0666 would stay 0666,
    // and under 0077 one created with 0644 would become 0600. Getting 0644 both times shows that
    // the mode is set explicitly.
    for (mode_t mask : {0000, 0077}) {
      SCOPED_TRACE(std::string(PlantedName(p)) + " umask " + std::to_string(mask));
      ScopedUmask umask(mask);
      WriteFile(target, "old\n");
      // chmod ignores the umask, so the old file surely has 0666 and the 0644 found later cannot
      // have been carried over from it.
      chmod(target.c_str(), 0666);
      std::string error;
      ASSERT_TRUE(WriteFileReplacing(target, "42\n", &error)) << error;
      EXPECT_EQ(ReadFileOrEmpty(target), "42\n");
      EXPECT_EQ(ModeOf(target), 0644);
    }
    EXPECT_TRUE(StillPlanted(p, old_temp));
  }
  EXPECT_EQ(ReadFileOrEmpty(victim), "victim\n");
  // The five are the victim, two targets and the two things planted under the old temporary names.
  EXPECT_EQ(Listing(dir.path()).size(), 5u) << "no temporary left behind";
}

TEST(OpenOrCreateRegularFile, NewFileGetsItsModeAnOldOneKeepsIt) {
  TempDir dir;
  // With no bits masked off, a file created with a wider mode than asked for would show it.
  ScopedUmask umask(0000);
  std::string error;
  int fd = OpenOrCreateRegularFile(dir.File("new.out"), O_WRONLY | O_APPEND, 0640, &error);
  ASSERT_GE(fd, 0) << error;
  // O_NONBLOCK keeps an open from waiting on a FIFO, but must not remain set for whoever uses the
  // descriptor afterwards.
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "blocking again once open";
  // Close-on-exec keeps the descriptor from leaking into programs started later.
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  close(fd);
  EXPECT_EQ(ModeOf(dir.File("new.out")), 0640);

  WriteFile(dir.File("old.out"), "line\n");
  // 0600 differs from the 0640 passed below, so a mode applied to an existing file would be
  // noticed.
  chmod(dir.File("old.out").c_str(), 0600);
  fd = OpenOrCreateRegularFile(dir.File("old.out"), O_WRONLY | O_APPEND, 0640, &error);
  ASSERT_GE(fd, 0) << error;
  ASSERT_EQ(write(fd, "more\n", 5), 5);
  close(fd);
  // Both lines are there: the existing file was neither truncated nor overwritten from its start.
  EXPECT_EQ(ReadFileOrEmpty(dir.File("old.out")), "line\nmore\n");
  EXPECT_EQ(ModeOf(dir.File("old.out")), 0600);

  EXPECT_EQ(OpenRegularFile(dir.File("missing"), O_RDONLY, &error), -ENOENT);
  EXPECT_EQ(error, "cannot open " + dir.File("missing") + ": No such file or directory");
}

TEST(ReadSmallFile, ReadsAtMost64KiB) {
  TempDir dir;
  // 100000 bytes is above the limit of 65536; the text is cut there and still returned, not
  // refused.
  WriteFile(dir.File("big"), std::string(100000, 'x'));
  auto text = ReadSmallFile(dir.File("big"));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->size(), 65536u);
  EXPECT_FALSE(ReadSmallFile(dir.File("missing")));
}

// ---- The run folder ----

TEST(RunFolder, IsMadeWithExactModesWhateverTheUmask) {
  TempDir base;
  ScopedStateDir state;
  // Two levels are missing, so MakeRunDir has to make the state folder as well as the run folder
  // inside it.
  setenv("VTX_STATE_DIR", base.File("state").c_str(), 1);  // missing, like its run folder
  ScopedUmask umask(0000);
  std::string error;
  ASSERT_TRUE(MakeRunDir(&error)) << error;
  EXPECT_EQ(ModeOf(base.File("state")), 0755);
  EXPECT_EQ(ModeOf(base.File("state/run")), 0755);
}

TEST(RunFolder, LockThatIsNotAFileIsAnErrorNotAWait) {
  HangGuard guard;
  ScopedStateDir state;
  std::string error;
  ASSERT_TRUE(MakeRunDir(&error)) << error;
  const std::string lock = RunFilePath("VTXTest", RunFile::kLock);
  WriteFile(state.path() + "/victim", "");
  for (Planted p : {Planted::kFifo, Planted::kLinkToFile}) {
    SCOPED_TRACE(PlantedName(p));
    // Clears the FIFO of the first round, since a link cannot be made on a taken path. In the
    // first round there is nothing to remove, which is no error.
    std::filesystem::remove(lock);
    Plant(p, lock, state.path() + "/victim");
    LockHolder holder;
    // Emptied so that the text checked below can only come from this round's query.
    error.clear();
    EXPECT_FALSE(QueryLockHolder("VTXTest", &holder, &error));
    EXPECT_THAT(error, HasSubstr(lock));
    EXPECT_FALSE(holder.held);
  }
}

}  // namespace
}  // namespace vtx::platform

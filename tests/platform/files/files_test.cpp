/*
 * Runs the file layer against the real file system and pins down its results: 0 or a count on
 * success, a negative errno value or a special code on failure. Each test that touches the disk
 * works in a TempDir of its own, so no paths are shared. Files from Open belong to a unique_ptr
 * and can be closed early where a later step depends on it. The later tests deal with names
 * already taken by links, pipes or folders, and with file modes, for which one test changes the
 * umask of the whole process for a while.
 */
#include "platform/files/files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tests/support/temp_dir.h"

namespace vtx::platform {
namespace {

using vtx::testing::ReadFileOrEmpty;
using vtx::testing::TempDir;
using vtx::testing::WriteFile;

TEST(Files, OpenAlwaysAppendsAtTheEnd) {
  TempDir dir;
  std::string path = dir.File("a.log");
  FileSystem& fs = DefaultFileSystem();
  // Each pass opens the file anew. The first creates it; the second must keep the 5 bytes it finds
  // and write behind them, which makes 10.
  for (const char* line : {"one\r\n", "two\r\n"}) {
    std::unique_ptr<File> f;
    ASSERT_EQ(fs.Open(path, Disposition::kOpenAlways, kFileWrite | kFileWriteThrough, &f), 0);
    ASSERT_GE(f->SeekToEnd(), 0);
    EXPECT_EQ(f->Write(line, 5), 5);
    EXPECT_EQ(f->Close(), 0);
  }
  EXPECT_EQ(ReadFileOrEmpty(path), "one\r\ntwo\r\n");
  EXPECT_EQ(fs.FileSize(path), 10);
}

TEST(Files, DispositionsAndErrors) {
  TempDir dir;
  std::string path = dir.File("x");
  FileSystem& fs = DefaultFileSystem();
  std::unique_ptr<File> f;
  EXPECT_EQ(fs.Open(path, Disposition::kOpenExisting, kFileRead, &f), -ENOENT);
  EXPECT_EQ(fs.Open(path, Disposition::kCreateNew, kFileWrite, &f), 0);
  // Closes the file first, so the -EEXIST below is due to the name alone and not to an open
  // handle.
  f.reset();
  EXPECT_EQ(fs.Open(path, Disposition::kCreateNew, kFileWrite, &f), -EEXIST);
  // kOpenAlways creates a missing file but not the folders above it.
  EXPECT_EQ(fs.Open(dir.File("no/such/folder"), Disposition::kOpenAlways, kFileWrite, &f), -ENOENT);
  // ErrorText takes the negative code just as Open returns it.
  EXPECT_EQ(ErrorText(-ENOENT, "open", "/x/y"), "open '/x/y': No such file or directory");
  EXPECT_TRUE(fs.Exists(path));
  EXPECT_EQ(fs.Delete(path), 0);
  EXPECT_FALSE(fs.Exists(path));
  EXPECT_EQ(fs.Delete(path), -ENOENT);
}

TEST(Files, PositionedReadsAndWritesBeyond4GiB) {
  TempDir dir;
  std::string path = dir.File("sparse");
  FileSystem& fs = DefaultFileSystem();
  std::unique_ptr<File> f;
  ASSERT_EQ(fs.Open(path, Disposition::kCreateAlways, kFileRead | kFileWrite, &f), 0);
  // 5 GiB + 3 is 5368709123. Cut to 32 bits it would become 1073741827, and the size check below
  // would fail. The int64_t is needed because 5 << 30 does not fit an int.
  const int64_t far = (int64_t{5} << 30) + 3;  // a sparse file: no disk used
  EXPECT_EQ(f->WriteAt("abc", 3, far), 3);
  EXPECT_EQ(f->Size(), far + 3);
  char buf[8] = {};
  // Asks for 8 bytes where only 3 are left; that is a short count, not an error.
  EXPECT_EQ(f->ReadAt(buf, sizeof buf, far), 3);  // short read at the end
  EXPECT_EQ(std::string(buf, 3), "abc");
  EXPECT_EQ(f->Sync(), 0);
  EXPECT_EQ(f->Close(), 0);
  // A second Close reports an error instead of reaching for a descriptor number that may by then
  // belong to another file.
  EXPECT_EQ(f->Close(), -EBADF);
}

TEST(Files, CreateDirectoriesMakesParents) {
  TempDir dir;
  FileSystem& fs = DefaultFileSystem();
  EXPECT_EQ(fs.CreateDirectories(dir.File("a/b/c"), 0750), 0);
  EXPECT_TRUE(fs.DirectoryExists(dir.File("a/b/c")));
  // A regular file stands where a parent folder is needed. Only failure is required, not a certain
  // code.
  WriteFile(dir.File("plain"), "x");
  EXPECT_NE(fs.CreateDirectories(dir.File("plain/sub"), 0750), 0);
}

TEST(Files, RenameReplacesTheTargetAndKeepsOpenFilesWorking) {
  vtx::testing::TempDir dir;
  WriteFile(dir.File("new"), "new bytes");
  WriteFile(dir.File("old"), "old");
  FileSystem& fs = DefaultFileSystem();
  std::unique_ptr<File> open_new;
  // Opened before the rename, so that the read further down shows the handle stays with the file
  // and not with its name.
  ASSERT_EQ(fs.Open(dir.File("new"), Disposition::kOpenExisting, kFileRead, &open_new), 0);

  EXPECT_EQ(fs.Rename(dir.File("new"), dir.File("old")), 0);
  EXPECT_FALSE(fs.Exists(dir.File("new")));
  EXPECT_EQ(ReadFileOrEmpty(dir.File("old")), "new bytes");
  char buf[3] = {};
  EXPECT_EQ(open_new->ReadAt(buf, 3, 0), 3);  // the open file follows its new name
  EXPECT_EQ(std::string(buf, 3), "new");

  // A failed rename must not leave an empty target behind.
  EXPECT_EQ(fs.Rename(dir.File("missing"), dir.File("x")), -ENOENT);
  EXPECT_FALSE(fs.Exists(dir.File("x")));
}

}  // namespace
}  // namespace vtx::platform

namespace vtx::platform {
namespace {

// A pattern has to cover the whole name: "*.zs3" refuses "a.zs3.bak" because ".bak" is left over.
// A star also matches nothing at all, as with the empty name.
TEST(Files, PatternsIgnoreLetterCase) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"qm2_pc_Lab.TXT", "qm2_pc_*.txt", true},
      {"stats.zs3", "*.ZS3", true},
      {"a.zs3.bak", "*.zs3", false},
      {"x", "?", true},
      {"", "*", true},
      {"abc", "a*c*", true},
      {"abd", "a*c", false},
  };
  for (const auto& [name, pattern, match] : cases) {
    EXPECT_EQ(MatchesPattern(name, pattern), match) << name << " ~ " << pattern;
  }
}

TEST(Files, FindFilesAndExclusiveLock) {
  vtx::testing::TempDir dir;
  vtx::testing::WriteFile(dir.File("qm2_pc_B.txt"), "");
  vtx::testing::WriteFile(dir.File("QM2_PC_a.TXT"), "");
  vtx::testing::WriteFile(dir.File("other.txt"), "");
  FileSystem& fs = DefaultFileSystem();
  std::vector<std::string> names;
  ASSERT_EQ(fs.FindFiles(dir.path(), "qm2_pc_*.txt", &names), 0);
  // The comparison includes the order, so the names must come back sorted and not as the folder
  // happens to list them. They carry no folder part.
  EXPECT_EQ(names, (std::vector<std::string>{"QM2_PC_a.TXT", "qm2_pc_B.txt"}));
  EXPECT_LT(fs.FindFiles(dir.File("missing"), "*", &names), 0);

  // Two separate opens of one file in one process: the lock has to belong to the open file, since
  // a lock held by the process would not stop b.
  std::unique_ptr<File> a, b;
  ASSERT_EQ(fs.Open(dir.File("other.txt"), Disposition::kOpenExisting, kFileRead | kFileWrite, &a),
            0);
  ASSERT_EQ(fs.Open(dir.File("other.txt"), Disposition::kOpenExisting, kFileRead, &b), 0);
  EXPECT_EQ(a->TryLockExclusive(), 0);
  EXPECT_EQ(b->TryLockExclusive(), -EWOULDBLOCK);
  // Closing a releases its lock, so b succeeds without being opened again.
  a->Close();
  EXPECT_EQ(b->TryLockExclusive(), 0);
}

TEST(Files, LinksAndOtherFilesAreRefusedWithoutWaiting) {
  TempDir dir;
  FileSystem& fs = DefaultFileSystem();
  WriteFile(dir.File("victim"), "keep");
  // The link points at a real file, so following it would succeed and go unnoticed without the
  // -ELOOP check.
  ASSERT_EQ(::symlink(dir.File("victim").c_str(), dir.File("link").c_str()), 0);
  // Nobody holds the other end of this pipe, so a plain blocking open for reading or for writing
  // alone would hang the test.
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
  ASSERT_EQ(fs.CreateDirectories(dir.File("folder"), 0750), 0);
  const std::pair<const char*, int> cases[] = {
      {"link", -ELOOP}, {"fifo", kNotARegularFile}, {"folder", kNotARegularFile}};
  const Disposition dispositions[] = {Disposition::kOpenExisting, Disposition::kOpenAlways,
                                      Disposition::kCreateAlways};
  for (const auto& [name, error] : cases) {
    for (Disposition disposition : dispositions) {
      // Adding 0u gives the three values the same type, which the braced list needs. With three
      // names and three dispositions this makes 27 opens.
      for (unsigned flags : {0u + kFileRead, 0u + kFileWrite, 0u + (kFileRead | kFileWrite)}) {
        std::unique_ptr<File> f;
        SCOPED_TRACE(std::string(name) + " " + std::to_string(static_cast<int>(disposition)) + " " +
                     std::to_string(flags));
        EXPECT_EQ(fs.Open(dir.File(name), disposition, flags, &f), error);
      }
    }
  }
  // kCreateAlways through the link would have emptied this file.
  EXPECT_EQ(ReadFileOrEmpty(dir.File("victim")), "keep");
  // The link's target exists, yet Exists says no: it agrees with Open, which refuses the link.
  // FindFiles below likewise lists only the regular file.
  EXPECT_FALSE(fs.Exists(dir.File("link")));
  std::vector<std::string> names;
  ASSERT_EQ(fs.FindFiles(dir.path(), "*", &names), 0);
  EXPECT_EQ(names, std::vector<std::string>{"victim"});
  EXPECT_THAT(ErrorText(-ELOOP, "open", dir.File("link")), ::testing::HasSubstr("symbolic link"));
  EXPECT_THAT(ErrorText(kNotARegularFile, "open", dir.File("fifo")),
              ::testing::HasSubstr("not a regular file"));
}

TEST(Files, NewFilesAndFoldersGetTheirModeWhateverTheUmask) {
  TempDir dir;
  FileSystem& fs = DefaultFileSystem();
  // With a umask of 0 the system takes no bits away, so the modes checked below are exactly those
  // the file layer asks for.
  const mode_t old = ::umask(0);
  std::unique_ptr<File> f;
  const Disposition creating[] = {Disposition::kCreateNew, Disposition::kOpenAlways,
                                  Disposition::kCreateAlways};
  int n = 0;
  for (Disposition disposition : creating) {
    // A fresh name each time, so that all three dispositions really create a file.
    const std::string path = dir.File("f" + std::to_string(n++));
    ASSERT_EQ(fs.Open(path, disposition, kFileWrite, &f), 0);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask removes the file type and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u) << path;
  }
  ASSERT_EQ(fs.CreateDirectories(dir.File("a/b"), 0750), 0);
  ::umask(old);
  // The parent made along the way must have the same mode as the last folder.
  for (const char* folder : {"a", "a/b"}) {
    struct stat st {};
    ASSERT_EQ(::stat(dir.File(folder).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u) << folder;
  }
}

TEST(Files, CreateAlwaysNeverWritesThroughAHardLink) {
  TempDir dir;
  FileSystem& fs = DefaultFileSystem();
  WriteFile(dir.File("victim"), "keep");
  // Both names now lead to one file. Emptying it in place would destroy the victim too, so
  // kCreateAlways has to put a new file under the name.
  ASSERT_EQ(::link(dir.File("victim").c_str(), dir.File("cache.tmp").c_str()), 0);
  std::unique_ptr<File> f;
  ASSERT_EQ(fs.Open(dir.File("cache.tmp"), Disposition::kCreateAlways, kFileWrite, &f), 0);
  EXPECT_EQ(f->Write("new", 3), 3);
  f->Close();
  EXPECT_EQ(ReadFileOrEmpty(dir.File("victim")), "keep");
  EXPECT_EQ(ReadFileOrEmpty(dir.File("cache.tmp")), "new");
}

TEST(Files, SameFileComparesWhatNamesPointAt) {
  TempDir dir;
  FileSystem& fs = DefaultFileSystem();
  ASSERT_EQ(fs.CreateDirectories(dir.File("db"), 0750), 0);
  ASSERT_EQ(fs.CreateDirectories(dir.File("other"), 0750), 0);
  ASSERT_EQ(::symlink(dir.File("db").c_str(), dir.File("link").c_str()), 0);
  const std::string db = dir.File("db") + "/";
  // Different spellings of one folder: doubled slash, dot, symbolic link and a way through "..".
  // Here links are followed, unlike in Open.
  for (const std::string& same : {db, dir.File("db") + "//", dir.File("db") + "/.",
                                  dir.File("link") + "/", dir.File("other") + "/../db/"}) {
    EXPECT_TRUE(SameFile(fs, db, same)) << same;
  }
  for (const std::string& other : {dir.File("other") + "/", dir.File("missing") + "/"}) {
    EXPECT_FALSE(SameFile(fs, db, other)) << other;
  }
  // Nothing exists to compare, so equal names are enough.
  EXPECT_TRUE(SameFile(fs, dir.File("missing"), dir.File("missing")));
}

}  // namespace
}  // namespace vtx::platform

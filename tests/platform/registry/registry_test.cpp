// The Registry object over its hive file: typed reads and writes, key paths,
// grouping of writes, and what happens when the file is damaged.
#include "platform/registry/registry.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace vtx::platform {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using vtx::testing::ReadFileOrEmpty;
using vtx::testing::ScopedStateDir;
using vtx::testing::WriteFile;

// The leading backslash makes the path absolute, so it means the same key whatever key an object
// has open.
constexpr const char* kKey = "\\Software\\Orvane Labs\\Vantorix\\Service";

// Registry objects made without a path work on the file that Hive() names. GoogleTest builds a new
// fixture for each test, so a test starts with its own state directory.
class RegistryTest : public ::testing::Test {
 protected:
  std::string Hive() const { return state_.HivePath(); }
  ScopedStateDir state_;
};

// The directory is looked up on each call and not remembered, which is what lets tests redirect
// it. Trailing slashes are dropped, so "/srv/vtx//" does not put a double slash into the hive
// path. With the variable unset the built-in directory applies.
TEST(RegistryPaths, StateDirFollowsTheEnvironmentAtCallTime) {
  ScopedStateDir state;
  setenv("VTX_STATE_DIR", "/srv/vtx//", 1);
  EXPECT_EQ(StateDir(), "/srv/vtx");
  EXPECT_EQ(DefaultHivePath(), "/srv/vtx/registry/HKLM.reg");
  unsetenv("VTX_STATE_DIR");
  EXPECT_EQ(StateDir(), "/var/lib/vantorix");
  EXPECT_EQ(Registry().HivePath(), "/var/lib/vantorix/registry/HKLM.reg");
}

// The writing object is gone before a second one reads, so the values compared below have been
// through the file and not just through memory.
TEST_F(RegistryTest, EveryTypeSurvivesTheFile) {
  const uint8_t blob[] = {0, 1, 0xfe, 0xff};
  const uint8_t multi[] = {'a', 0, 0};
  {
    Registry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    reg.WriteString("Text", "c:\\scan \"x\" \xe9");
    reg.WriteString("Lines", "a\r\nb");
    reg.WriteExpandString("Expand", "%SystemRoot%\\x");
    reg.WriteInteger("Negative", -2030);
    reg.WriteBinaryData("Blob", blob, sizeof blob);
    reg.WriteRaw("Multi", 7, multi, sizeof multi);
    reg.WriteString("", "default");
    reg.CloseKey();
  }
  Registry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly(kKey));
  EXPECT_EQ(reg.ReadString("Text"), "c:\\scan \"x\" \xe9");
  EXPECT_EQ(reg.ReadString("Lines"), "a\r\nb");
  EXPECT_EQ(reg.ReadString("Expand"), "%SystemRoot%\\x") << "never expanded";
  // Stored as the 32-bit pattern fffff812 and read back as signed; an unsigned reading would give
  // a large positive number.
  EXPECT_EQ(reg.ReadInteger("Negative"), -2030);
  EXPECT_EQ(reg.ReadBinary("Blob"), std::vector<uint8_t>(blob, blob + sizeof blob));
  uint8_t buf[8] = {};
  // The result is the stored size, 4, not the size of the buffer, 8. Callers need it to know how
  // much of the buffer was filled.
  EXPECT_EQ(reg.ReadBinaryData("Blob", buf, sizeof buf), sizeof blob);
  EXPECT_EQ(buf[2], 0xfe);
  uint32_t type = 0;
  EXPECT_EQ(reg.ReadRaw("Multi", &type), std::vector<uint8_t>(multi, multi + sizeof multi));
  EXPECT_EQ(type, 7u);
  EXPECT_EQ(reg.ReadString(""), "default");

  EXPECT_EQ(reg.GetDataType("Text"), RegDataType::String);
  EXPECT_EQ(reg.GetDataType("Expand"), RegDataType::ExpandString);
  EXPECT_EQ(reg.GetDataType("Negative"), RegDataType::Integer);
  EXPECT_EQ(reg.GetDataType("Blob"), RegDataType::Binary);
  // Type 7 has no enumerator of its own, so it looks the same as a missing value here. GetDataInfo
  // tells the two apart: it returns false only for the missing one.
  EXPECT_EQ(reg.GetDataType("Multi"), RegDataType::Unknown);
  EXPECT_EQ(reg.GetDataType("Missing"), RegDataType::Unknown);
  size_t size = 0;
  ASSERT_TRUE(reg.GetDataInfo("Text", &type, &size));
  EXPECT_EQ(type, kRegSz);
  EXPECT_EQ(size, 14u) << "13 characters and the terminating NUL";
  EXPECT_FALSE(reg.GetDataInfo("Missing", &type, &size));
  // Names come in the order of their first writing, and the default value is listed as an empty
  // name.
  EXPECT_THAT(reg.GetValueNames(),
              ElementsAre("Text", "Lines", "Expand", "Negative", "Blob", "Multi", ""));
}

// A string is its text up to the first NUL for every reader, while the
// stored bytes stay exactly as they are for export.
TEST_F(RegistryTest, StringsEndAtTheirFirstNul) {
  struct Case {
    const char* name;
    uint32_t type;
    std::string data;
    const char* text;
  };
  // The edge cases are data with no NUL at all, which ends with its last byte, and a NUL in front,
  // which reads as an empty string although 5 bytes are stored.
  const Case cases[] = {
      {"Inner", kRegSz, std::string("/a\0/b\0", 6), "/a"},
      {"Plain", kRegSz, std::string("c:\\db\0", 6), "c:\\db"},
      {"NoNul", kRegSz, "ab", "ab"},
      {"Leading", kRegSz, std::string("\0abc\0", 5), ""},
      {"Expand", kRegExpandSz, std::string("%T%\0x\0", 6), "%T%"},
  };
  {
    Registry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    for (const Case& c : cases) reg.WriteRaw(c.name, c.type, c.data.data(), c.data.size());
    reg.WriteString("Cut", std::string_view("a\0b", 3));
  }
  Registry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly(kKey));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reg.ReadString(c.name), c.text);
    uint32_t type = 0;
    std::vector<uint8_t> raw = reg.ReadRaw(c.name, &type);
    EXPECT_EQ(std::string(raw.begin(), raw.end()), c.data) << "kept as stored";
  }
  std::vector<uint8_t> cut = reg.ReadRaw("Cut", nullptr);
  EXPECT_EQ(std::string(cut.begin(), cut.end()), std::string("a\0", 2))
      << "a text written stops at its first NUL";
  // Quoted text could not carry the bytes after the first NUL, so the export falls back to hex and
  // keeps all 6.
  EXPECT_THAT(reg.ExportKey(kKey), HasSubstr("\n\"Inner\"=hex(1):2f,61,00,2f,62,00\n"));
}

TEST_F(RegistryTest, KeyPathsInEveryFormFindTheSameKey) {
  Registry reg;
  ASSERT_TRUE(reg.OpenKey("Software\\Orvane Labs\\Vantorix", true));
  EXPECT_EQ(reg.CurrentPath(), "Software\\Orvane Labs\\Vantorix");
  // Each form is tried on a new object with no key open, so the one without a root or leading
  // backslash starts at the root of the hive.
  for (const char* form :
       {"\\SOFTWARE\\orvane labs\\VANTORIX", "HKLM\\Software\\Orvane Labs\\Vantorix",
        "hkey_local_machine\\Software\\Orvane Labs\\Vantorix\\",
        "Software\\Orvane Labs\\Vantorix"}) {
    Registry r;
    ASSERT_TRUE(r.OpenKeyReadOnly(form)) << form;
    EXPECT_EQ(r.CurrentPath(), "Software\\Orvane Labs\\Vantorix") << "first writer's case";
  }
  // Relative to the open key; absolute with a leading backslash.
  ASSERT_TRUE(reg.OpenKey("Service", true));
  // "Service" was looked up below the key already open; on a fresh object the same call would
  // create it at the root.
  EXPECT_EQ(reg.CurrentPath(), "Software\\Orvane Labs\\Vantorix\\Service");
  ASSERT_TRUE(reg.OpenKey("\\Software", false));
  EXPECT_EQ(reg.CurrentPath(), "Software");
  // Direct children only: the keys further down are not listed.
  EXPECT_THAT(reg.GetKeyNames(), ElementsAre("Orvane Labs"));
  // A key that is merely absent gives false, whether opened for writing without creation or
  // read-only. A malformed path, such as the one with an empty component below, throws instead.
  EXPECT_FALSE(reg.OpenKey("\\Software\\Nope", false));
  EXPECT_FALSE(reg.OpenKeyReadOnly("\\Nope"));
  EXPECT_TRUE(reg.KeyExists("\\software\\ORVANE LABS"));
  EXPECT_FALSE(reg.KeyExists("\\Software\\Nope"));
  EXPECT_THROW(reg.OpenKey("\\a\\\\b", true), RegistryError);
}

TEST_F(RegistryTest, ValueNamesIgnoreCase) {
  Registry reg;
  ASSERT_TRUE(reg.OpenKey(kKey, true));
  reg.WriteInteger("SMTP_Port", 25);
  // Overwrites the value above instead of adding a second one; the name keeps the spelling of the
  // first write.
  reg.WriteInteger("smtp_port", 587);
  EXPECT_THAT(reg.GetValueNames(), ElementsAre("SMTP_Port"));
  EXPECT_TRUE(reg.ValueExists("SMTP_PORT"));
  Registry other;
  ASSERT_TRUE(other.OpenKeyReadOnly(kKey));
  EXPECT_EQ(other.ReadInteger("Smtp_Port"), 587);
  EXPECT_TRUE(reg.DeleteValue("SMTP_port"));
  // The result tells whether there was something to delete, so repeating a delete is harmless.
  EXPECT_FALSE(reg.DeleteValue("SMTP_port"));
  EXPECT_FALSE(reg.ValueExists("SMTP_Port"));
}

TEST_F(RegistryTest, WrongTypesAndMissingValuesFollowTheClassLibrary) {
  Registry reg;
  ASSERT_TRUE(reg.OpenKey(kKey, true));
  reg.WriteString("SMTP_Port", "25");
  reg.WriteInteger("Number", 1);
  reg.WriteBinaryData("Blob", "12345678", 8);
  uint8_t buf[8];
  // Caught by hand instead of with EXPECT_THROW because the message is checked too: it must name
  // the value.
  try {
    reg.ReadInteger("SMTP_Port");
    ADD_FAILURE() << "no throw";
  } catch (const RegistryError& e) {
    EXPECT_THAT(e.what(), HasSubstr("Invalid data type for 'SMTP_Port'"));
  }
  // No conversion takes place between types: a number is not turned into text, just as the text
  // "25" above is not accepted as a number.
  EXPECT_THROW(reg.ReadString("Number"), RegistryError);
  EXPECT_THROW(reg.ReadString("Blob"), RegistryError);
  EXPECT_THROW(reg.ReadBinary("Number"), RegistryError);
  EXPECT_THROW(reg.ReadBinaryData("SMTP_Port", buf, sizeof buf), RegistryError);
  // The value has 8 bytes. One byte too few in the buffer is an error, not a shortened copy.
  EXPECT_THROW(reg.ReadBinaryData("Blob", buf, 7), RegistryError) << "buffer too small";
  // A REG_DWORD of another size is no number.
  reg.WriteRaw("Short", kRegDword, "\1\2", 2);
  EXPECT_THROW(reg.ReadInteger("Short"), RegistryError);

  // ReadString is the exception: a missing value reads as empty text, while the integer, binary
  // and raw reads throw. Callers of those must check ValueExists first or be ready to catch.
  EXPECT_EQ(reg.ReadString("Missing"), "");
  EXPECT_THROW(reg.ReadInteger("Missing"), RegistryError);
  EXPECT_THROW(reg.ReadBinaryData("Missing", buf, sizeof buf), RegistryError);
  EXPECT_THROW(reg.ReadRaw("Missing", nullptr), RegistryError);
}

TEST_F(RegistryTest, WritesNeedAKeyOpenForWriting) {
  {
    Registry reg;
    EXPECT_THROW(reg.WriteInteger("x", 1), RegistryError) << "no key open";
    ASSERT_TRUE(reg.OpenKey(kKey, true));
  }
  std::string before = ReadFileOrEmpty(Hive());
  Registry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly(kKey));
  EXPECT_THROW(reg.WriteString("x", "1"), RegistryError);
  EXPECT_THROW(reg.WriteInteger("x", 1), RegistryError);
  EXPECT_THROW(reg.WriteBinaryData("x", "1", 1), RegistryError);
  EXPECT_THROW(reg.DeleteValue("x"), RegistryError);
  reg.CloseKey();
  // Compared after CloseKey, since closing commits pending changes and would bring out a refused
  // write that had been kept in memory.
  EXPECT_EQ(ReadFileOrEmpty(Hive()), before);
}

TEST_F(RegistryTest, LimitsThrowAndWriteNothing) {
  Registry reg;
  ASSERT_TRUE(reg.OpenKey(kKey, true));
  // Creating the key has already written the hive, so this is a real file and not an empty string.
  std::string before = ReadFileOrEmpty(Hive());
  std::vector<uint8_t> big(kMaxValueDataSize + 1);
  EXPECT_THROW(reg.WriteString(std::string(kMaxValueNameLength + 1, 'n'), ""), RegistryError);
  EXPECT_THROW(reg.WriteBinaryData("big", big.data(), big.size()), RegistryError);
  EXPECT_THROW(reg.WriteString("nl", std::string(kMaxValueDataSize, 'x')), RegistryError)
      << "the terminating NUL counts";
  // The path is relative to the open key. Creation is asked for, yet the refused name must not
  // leave anything behind in the file.
  EXPECT_THROW(reg.OpenKey(std::string(kMaxKeyNameLength + 1, 'k'), true), RegistryError);
  EXPECT_EQ(ReadFileOrEmpty(Hive()), before);
  // The same buffer with one byte less is exactly at the limit and must be stored whole.
  reg.WriteBinaryData("max", big.data(), kMaxValueDataSize);
  Registry other;
  ASSERT_TRUE(other.OpenKeyReadOnly(kKey));
  EXPECT_EQ(other.ReadBinary("max").size(), kMaxValueDataSize);
}

// Deleting \A\B takes C with it but leaves the sibling \A\D, which is the key open at that moment.
// A second delete returns false, while trying to delete the root throws.
TEST_F(RegistryTest, DeleteKeyRemovesTheSubtree) {
  Registry reg;
  ASSERT_TRUE(reg.OpenKey("\\A\\B\\C", true));
  reg.WriteInteger("x", 1);
  ASSERT_TRUE(reg.OpenKey("\\A\\D", true));
  EXPECT_TRUE(reg.DeleteKey("\\a\\b"));
  EXPECT_FALSE(reg.DeleteKey("\\A\\B"));
  EXPECT_FALSE(reg.KeyExists("\\A\\B\\C"));
  EXPECT_TRUE(reg.KeyExists("\\A\\D"));
  EXPECT_THROW(reg.DeleteKey("HKLM"), RegistryError);
}

// Stat of the hive; the inode tells whether the file was replaced.
struct stat StatOf(const std::string& path) {
  // Zeroed first, so that after a failed stat the caller compares zeros and not stray memory.
  struct stat st = {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st;
}

TEST_F(RegistryTest, BeginUpdateGroupsWritesIntoOneReplacement) {
  Registry reg;
  ASSERT_TRUE(reg.OpenKey(kKey, true));
  reg.WriteInteger("Engine_Step", 1);
  // The inode is kept because contents alone could not tell a file rewritten in place from one
  // replaced by a new file. Readers depend on the replacement to see either the old hive or the
  // new one.
  ino_t inode = StatOf(Hive()).st_ino;
  std::string before = ReadFileOrEmpty(Hive());

  reg.BeginUpdate();
  // Updates nest. The first EndUpdate below only brings the depth from 2 to 1, and the file
  // changes when the second one brings it to 0.
  reg.BeginUpdate();
  reg.WriteInteger("Engine_Step", 2);
  reg.WriteInteger("Engine_Progress", 10);
  double now = 45000.5;
  reg.WriteBinaryData("Engine_Time", &now, sizeof now);
  reg.EndUpdate();
  EXPECT_EQ(reg.ReadInteger("Engine_Step"), 2) << "the writer sees its own writes";
  EXPECT_EQ(ReadFileOrEmpty(Hive()), before) << "nothing written while an update is open";
  {
    Registry other;
    ASSERT_TRUE(other.OpenKeyReadOnly(kKey));
    // A reader that opens the hive during the update gets the last committed report: step 1 and no
    // time value yet.
    EXPECT_EQ(other.ReadInteger("Engine_Step"), 1);
    EXPECT_FALSE(other.ValueExists("Engine_Time"));
  }
  reg.EndUpdate();
  EXPECT_NE(StatOf(Hive()).st_ino, inode);
  Registry other;
  ASSERT_TRUE(other.OpenKeyReadOnly(kKey));
  EXPECT_EQ(other.ReadInteger("Engine_Step"), 2);
  EXPECT_EQ(other.ReadInteger("Engine_Progress"), 10);
  EXPECT_EQ(other.ReadBinary("Engine_Time").size(), 8u);
}

TEST_F(RegistryTest, CloseKeyCommitsAnOpenUpdate) {
  Registry reg;
  // An update may start before any key is open; the creation of the key then belongs to the group
  // as well.
  reg.BeginUpdate();
  ASSERT_TRUE(reg.OpenKey(kKey, true));
  reg.WriteInteger("Engine_Step", 3);
  EXPECT_FALSE(std::filesystem::exists(Hive())) << "even the key creation waits";
  // There is no EndUpdate: closing the key is enough to commit what is pending.
  reg.CloseKey();
  Registry other;
  ASSERT_TRUE(other.OpenKeyReadOnly(kKey));
  EXPECT_EQ(other.ReadInteger("Engine_Step"), 3);
}

TEST_F(RegistryTest, WritersDoNotLoseEachOthersValues) {
  Registry a, b;
  ASSERT_TRUE(a.OpenKey(kKey, true));
  ASSERT_TRUE(b.OpenKey(kKey, true));
  a.WriteInteger("A", 1);
  b.WriteInteger("B", 2);  // b's snapshot predates A; the write re-reads the hive
  b.BeginUpdate();
  b.WriteInteger("B2", 3);
  a.WriteInteger("A2", 4);
  // The group is applied to the hive as it is now, not as it was at BeginUpdate. A2 reached the
  // file in between, so it is kept, and B2 comes after it in the list below although its write was
  // called first.
  b.EndUpdate();
  Registry r;
  ASSERT_TRUE(r.OpenKeyReadOnly(kKey));
  EXPECT_THAT(r.GetValueNames(), ElementsAre("A", "B", "A2", "B2"));
}

TEST_F(RegistryTest, FilesGetTheirModesAndNoTemporaryIsLeft) {
  Registry reg;
  ASSERT_TRUE(reg.OpenKey(kKey, true));
  // The mask removes the file type and keeps the permission bits together with setuid, setgid and
  // sticky, so an unwanted special bit fails the test too.
  EXPECT_EQ(StatOf(state_.path() + "/registry").st_mode & 07777, 0750u);
  EXPECT_EQ(StatOf(Hive()).st_mode & 07777, 0640u);
  // The lock file stays after the write, while the temporary one must be gone once it has taken
  // the hive's place.
  EXPECT_TRUE(std::filesystem::exists(Hive() + ".lock"));
  EXPECT_FALSE(std::filesystem::exists(Hive() + ".tmp"));
  EXPECT_EQ(ReadFileOrEmpty(Hive()).substr(0, 10), "REGEDIT4\n\n");
}

TEST_F(RegistryTest, UnwritableFolderThrowsWithThePath) {
  // A plain file stands where a directory is needed, so creating the folder fails even for root,
  // whom permission bits would not stop.
  WriteFile(state_.path() + "/file", "x");
  Registry reg(state_.path() + "/file/registry/HKLM.reg");
  try {
    reg.OpenKey(kKey, true);
    ADD_FAILURE() << "no throw";
  } catch (const RegistryError& e) {
    EXPECT_THAT(e.what(), HasSubstr(state_.path() + "/file"));
  }
}

TEST_F(RegistryTest, DamagedHiveIsNeverReplaced) {
  {
    Registry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    reg.WriteInteger("Engine_Step", 1);
  }
  std::string good = ReadFileOrEmpty(Hive());
  // Four kinds of damage: an empty file, one cut in the middle, a text without its closing quote,
  // and NUL bytes. An empty file counts as damaged, unlike a missing one, which OpenKey may
  // create.
  for (const std::string& damaged :
       {std::string(""), good.substr(0, good.size() / 2) + "\"x\"=hex:0", good + "\"a\"=\"b\n",
        std::string("\0\0\0\0", 4)}) {
    SCOPED_TRACE(damaged);
    Registry writer;
    // Opened while the hive is still good, so the error has to come from the write reading the
    // file again. A write that trusted its earlier snapshot would replace the damaged file.
    ASSERT_TRUE(writer.OpenKey(kKey, true));
    WriteFile(Hive(), damaged);  // damaged after the key was opened
    try {
      writer.WriteInteger("Engine_Step", 2);
      ADD_FAILURE() << "no throw";
    } catch (const RegistryError& e) {
      EXPECT_THAT(e.what(), HasSubstr(Hive() + ":"));
    }
    EXPECT_THROW(Registry().OpenKey(kKey, true), RegistryError);
    EXPECT_THROW(Registry().OpenKeyReadOnly(kKey), RegistryError);
    // Neither the failed write nor the failed opens may touch the file; its bytes stay as they
    // were for someone to recover.
    EXPECT_EQ(ReadFileOrEmpty(Hive()), damaged);
    // Puts the good hive back, because the next round must be able to open the key first.
    WriteFile(Hive(), good);
  }
}

TEST_F(RegistryTest, ImportMergesAndExportShowsTheSubtree) {
  Registry reg;
  ASSERT_TRUE(reg.OpenKey(kKey, true));
  reg.WriteInteger("Keep", 1);
  reg.WriteInteger("Drop", 2);
  ASSERT_TRUE(reg.OpenKey("\\Software\\Old", true));
  // Import paths start at the root and take no notice of the open key. Here the text even deletes
  // the key that is open.
  reg.ImportText(
      "REGEDIT4\n[-HKEY_LOCAL_MACHINE\\Software\\Old]\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Orvane Labs\\Vantorix\\Service]\n\"Drop\"=-\n"
      "\"New\"=\"n\"\n",
      "in.reg");
  EXPECT_FALSE(reg.KeyExists("\\Software\\Old"));
  // "Drop" is gone, "Keep" was not named and stays, and "New" is added behind it. The export
  // starts at the named key and leaves out its parents.
  EXPECT_EQ(reg.ExportKey("HKLM\\Software\\Orvane Labs\\Vantorix"),
            "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Orvane Labs\\Vantorix]\n\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Orvane Labs\\Vantorix\\Service]\n"
            "\"Keep\"=dword:00000001\n\"New\"=\"n\"\n\n");
  EXPECT_THROW(reg.ExportKey("\\Software\\Old"), RegistryError);

  std::string before = ReadFileOrEmpty(Hive());
  try {
    reg.ImportText("REGEDIT4\n[-HKLM\\Software]\n[HKLM\\x]\n\"a\"=dword:x\n", "bad.reg");
    ADD_FAILURE() << "no throw";
  } catch (const RegistryError& e) {
    EXPECT_THAT(e.what(), HasSubstr("bad.reg:4: "));
  }
  EXPECT_EQ(ReadFileOrEmpty(Hive()), before) << "a faulty import changes nothing";
  // The object's own view must be unchanged too, not just the file.
  EXPECT_TRUE(reg.KeyExists("\\Software"));
}

}  // namespace
}  // namespace vtx::platform

// vtx-reg end to end: the program run against a temporary state folder.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace vtx::platform {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using vtx::testing::ProgramResult;
using vtx::testing::ReadFileOrEmpty;
using vtx::testing::TempDir;
using vtx::testing::WriteFile;

// Runs the vtx-reg program as a child process and checks its exit status, its two output streams
// and the hive file it leaves. Each test has its own temporary state folder, handed over in
// VTX_STATE_DIR, so commands within a test share nothing but the files there. Tests usually build
// a state with add, run the command in question, then look at the result through query or by
// reading the hive directly. Where a command must be refused, the hive's bytes before and after
// are compared.
constexpr const char* kKey = "HKLM\\Software\\Orvane Labs\\Vantorix\\Service";

class VtxRegTest : public ::testing::Test {
 protected:
  // Checks nothing itself, so tests that expect a failure or a note can judge the result. What a
  // later call sees must have come from disk, because each call is a new process.
  ProgramResult Reg(const std::vector<std::string>& args) {
    return vtx::testing::RunProgram(vtx::testing::ProgramPath("vtx-reg"), args,
                                    {{"VTX_STATE_DIR", dir_.path()}});
  }
  // Runs vtx-reg and expects success.
  std::string Ok(const std::vector<std::string>& args) {
    ProgramResult r = Reg(args);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    // Success includes a silent standard error. A query that succeeds but prints a note therefore
    // has to go through Reg.
    EXPECT_EQ(r.err, "");
    return r.out;
  }
  // Runs an import that must fail without touching the hive; returns its
  // standard error.
  std::string RefusedImport(const std::string& file) {
    std::string before = Hive();
    ProgramResult r = Reg({"import", file});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(Hive(), before);
    return r.err;
  }
  std::string HivePath() const { return dir_.path() + "/registry/HKLM.reg"; }
  std::string Hive() const { return ReadFileOrEmpty(HivePath()); }

  // GoogleTest builds a new fixture object for each test and each parameter, so no case sees
  // another's hive.
  TempDir dir_;
};

// One value in its three spellings: as typed, as query prints it and as the file holds it. A dword
// typed as 30 is shown as 0x1e and stored as dword:0000001e. The label becomes part of the test
// name, so it must be unique and made of letters, digits and underscores.
struct TypeCase {
  const char* label;
  const char* type;
  const char* data;
  const char* shown;   // data as query shows it
  const char* stored;  // the value line in the hive and in an export
};

class VtxRegTypes : public VtxRegTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(VtxRegTypes, AddQueryExportImportRoundTrip) {
  const TypeCase& c = GetParam();
  Ok({"add", kKey, "/v", "Val", "/t", c.type, "/d", c.data});
  std::string line = std::string("    Val    ") + c.type + "    " + c.shown + "\n";
  // The whole output is compared: the root is spelled out in full though HKLM was typed, and the
  // name appears as stored, Val, though val was asked for.
  EXPECT_EQ(Ok({"query", kKey, "/v", "val"}),
            std::string("\nHKEY_LOCAL_MACHINE\\Software\\Orvane Labs\\Vantorix\\Service\n") + line +
                "\n");
  // The newlines on both sides pin a complete line. Without the last one, the empty binary's
  // "Val"=hex: would also match a line with bytes after the colon.
  EXPECT_THAT(Hive(), HasSubstr(std::string("\n") + c.stored + "\n"));

  std::string file = dir_.File("export.reg");
  Ok({"export", "HKLM\\Software", file});
  EXPECT_THAT(ReadFileOrEmpty(file), HasSubstr(std::string("\n") + c.stored + "\n"));
  // The key has to be gone before the import, or the last query could be answered from the value
  // added at the start.
  Ok({"delete", "HKLM\\Software", "/f"});
  EXPECT_EQ(Reg({"query", kKey}).exit_status, 1);
  Ok({"import", file});
  EXPECT_THAT(Ok({"query", kKey}), HasSubstr(line));
}

// Quoted text has its backslashes and quotes escaped, while REG_EXPAND_SZ is written as bytes with
// its closing NUL, so the six characters of %TEMP% take seven bytes. Binary digits are accepted in
// either case, shown in capitals and stored in small letters.
INSTANTIATE_TEST_SUITE_P(
    EveryType, VtxRegTypes,
    ::testing::Values(TypeCase{"sz", "REG_SZ", "c:\\scan \"data\"", "c:\\scan \"data\"",
                               "\"Val\"=\"c:\\\\scan \\\"data\\\"\""},
                      TypeCase{"sz_empty", "REG_SZ", "", "", "\"Val\"=\"\""},
                      TypeCase{"expand_sz", "REG_EXPAND_SZ", "%TEMP%", "%TEMP%",
                               "\"Val\"=hex(2):25,54,45,4d,50,25,00"},
                      TypeCase{"dword", "REG_DWORD", "30", "0x1e", "\"Val\"=dword:0000001e"},
                      TypeCase{"dword_hex", "REG_DWORD", "0xFFFFFFFF", "0xffffffff",
                               "\"Val\"=dword:ffffffff"},
                      TypeCase{"binary", "REG_BINARY", "0102aB", "0102AB", "\"Val\"=hex:01,02,ab"},
                      TypeCase{"binary_empty", "REG_BINARY", "", "", "\"Val\"=hex:"}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

TEST_F(VtxRegTest, QueryListsValuesThenSubkeysLikeRegExe) {
  Ok({"add", "HKEY_LOCAL_MACHINE\\Software\\V"});
  // No /t is given, and the query below lists the value as REG_SZ, the type used by default.
  Ok({"add", "hklm\\Software\\V", "/ve", "/d", "dflt"});
  Ok({"add", "HKLM\\Software\\V", "/v", "Port", "/t", "REG_DWORD", "/d", "25"});
  Ok({"add", "HKLM\\Software\\V\\Sub"});
  EXPECT_EQ(Ok({"query", "HKLM\\software\\v"}),
            "\nHKEY_LOCAL_MACHINE\\Software\\V\n"
            "    (Default)    REG_SZ    dflt\n"
            "    Port    REG_DWORD    0x19\n"
            "\n"
            "HKEY_LOCAL_MACHINE\\Software\\V\\Sub\n");
  // Asking for one value leaves out the other values and the subkey paths.
  EXPECT_EQ(Ok({"query", "HKLM\\Software\\V", "/ve"}),
            "\nHKEY_LOCAL_MACHINE\\Software\\V\n    (Default)    REG_SZ    dflt\n\n");
}

TEST_F(VtxRegTest, SwitchesIgnoreCaseAndTakeADash) {
  // /F is accepted even though there is no value to overwrite yet.
  Ok({"ADD", kKey, "-V", "n", "-T", "reg_dword", "-D", "0x10", "/F"});
  EXPECT_THAT(Ok({"Query", kKey, "-v", "N"}), HasSubstr("    n    REG_DWORD    0x10\n"));
  // What follows /v or /d is taken as it is, even when it looks like a switch.
  Ok({"add", kKey, "/v", "-h", "/d", "/?"});
  // Either string asks for help when it is the first argument; here they must come back as a plain
  // name and its data.
  EXPECT_THAT(Ok({"query", kKey, "/v", "-h"}), HasSubstr("    -h    REG_SZ    /?\n"));
}

TEST_F(VtxRegTest, OverwritingAndDeletingNeedForce) {
  Ok({"add", kKey, "/v", "x", "/d", "old"});
  std::string before = Hive();
  // Names match without regard to case, so X collides with the stored x. The error quotes the name
  // as typed, and the forced add further down changes the data but keeps the stored spelling x.
  ProgramResult r = Reg({"add", kKey, "/v", "X", "/d", "new"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_THAT(r.err, StartsWith("vtx-reg: the value 'X' exists"));
  EXPECT_THAT(r.err, HasSubstr("/f"));
  EXPECT_EQ(Hive(), before);
  Ok({"add", kKey, "/v", "X", "/d", "new", "/f"});
  EXPECT_THAT(Ok({"query", kKey, "/v", "x"}), HasSubstr("    x    REG_SZ    new\n"));

  Ok({"delete", kKey, "/v", "x", "/f"});
  // Force only stands in for the confirmation: deleting a value that is already gone still fails.
  r = Reg({"delete", kKey, "/v", "x", "/f"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_THAT(r.err, HasSubstr("does not exist"));
  r = Reg({"delete", "HKLM\\Nope", "/f"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_THAT(r.err, StartsWith("vtx-reg: the key HKLM\\Nope does not exist"));
}

TEST_F(VtxRegTest, ExportRefusesAnExistingFileWithoutY) {
  Ok({"add", kKey});
  std::string file = dir_.File("out.reg");
  WriteFile(file, "keep");
  ProgramResult r = Reg({"export", kKey, file});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_THAT(r.err, HasSubstr("/y"));
  EXPECT_EQ(ReadFileOrEmpty(file), "keep");
  Ok({"export", kKey, file, "/y"});
  EXPECT_THAT(ReadFileOrEmpty(file), StartsWith("REGEDIT4\n"));
  // A missing key must be noticed before the output file is created, or a failed export would
  // leave an empty file behind.
  r = Reg({"export", "HKLM\\Nope", dir_.File("none.reg")});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("none.reg")));
}

TEST_F(VtxRegTest, ImportDeletesAndABrokenFileChangesNothing) {
  Ok({"add", kKey, "/v", "a", "/d", "1"});
  Ok({"add", kKey, "/v", "b", "/d", "2"});
  Ok({"add", "HKLM\\Software\\Old"});
  std::string file = dir_.File("in.reg");
  // With CRLF line ends, this removes a whole key, removes the value a and sets c. The value b is
  // not mentioned and must survive, since an import merges into the key rather than replacing it.
  WriteFile(file, std::string("REGEDIT4\r\n\r\n[-HKEY_LOCAL_MACHINE\\Software\\Old]\r\n[") +
                      "HKEY_LOCAL_MACHINE\\Software\\Orvane Labs\\Vantorix\\Service]\r\n"
                      "\"a\"=-\r\n\"c\"=dword:00000003\r\n");
  Ok({"import", file});
  std::string out = Ok({"query", kKey});
  EXPECT_THAT(out, Not(HasSubstr("    a    ")));
  EXPECT_THAT(out, HasSubstr("    b    REG_SZ    2\n"));
  EXPECT_THAT(out, HasSubstr("    c    REG_DWORD    0x3\n"));
  EXPECT_EQ(Reg({"query", "HKLM\\Software\\Old"}).exit_status, 1);

  WriteFile(file, "REGEDIT4\n[-HKLM\\Software]\n\"x\"=\"1\"\n");
  EXPECT_EQ(RefusedImport(file), "vtx-reg: " + file +
                                     ":3: value outside of any key: a key header '[...]' must "
                                     "come first\n");
}

std::string Regedit5Fixture(const std::string& name) {
  return std::string(VTX_REGEDIT5_FIXTURES) + "/" + name;
}

TEST_F(VtxRegTest, WindowsFilesImportAndExportSlash5GivesTheirBytesBack) {
  const std::string key = "HKLM\\Software\\Vantorix Fixture";
  std::string fixture = Regedit5Fixture("wine-export.reg");
  Ok({"import", fixture});
  // Text is printed in the hive's code page, Windows-1252, where ü is the single byte FC; UTF-8
  // would give two bytes. The euro sign below is likewise the one byte 80.
  EXPECT_THAT(Ok({"query", key, "/v", "Text"}), HasSubstr("    Text    REG_SZ    B\xfcro\n"));
  EXPECT_THAT(Hive(), HasSubstr("\n\"Euro\"=\"\x80 5\"\n"));

  std::string five = dir_.File("five.reg");
  Ok({"export", key, five, "-5"});
  // Equality of the bytes covers the encoding, header, line ends and order of the values, not just
  // their content.
  EXPECT_EQ(ReadFileOrEmpty(five), ReadFileOrEmpty(fixture));
  std::string four = dir_.File("four.reg");
  Ok({"export", key, four});
  EXPECT_THAT(ReadFileOrEmpty(four), StartsWith("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software"));

  std::string before = Hive();
  // With the key deleted, an identical hive can only come from what the exported file carries.
  Ok({"delete", key, "/f"});
  Ok({"import", five});
  EXPECT_EQ(Hive(), before);
}

TEST_F(VtxRegTest, ARefusedWindowsFileChangesNothing) {
  Ok({"add", kKey, "/v", "keep", "/d", "1"});
  std::string greek = Regedit5Fixture("wine-not-cp1252.reg");
  EXPECT_EQ(RefusedImport(greek), "vtx-reg: " + greek +
                                      ":4: the character U+03A9, which the hive's code page "
                                      "Windows-1252 cannot hold; nothing is imported\n");

  std::string cut = dir_.File("cut.reg");
  std::string whole = ReadFileOrEmpty(Regedit5Fixture("wine-export.reg"));
  // A UTF-16 unit takes two bytes, so dropping the last byte leaves half a unit at the end.
  WriteFile(cut, whole.substr(0, whole.size() - 1));
  EXPECT_THAT(RefusedImport(cut), HasSubstr(cut + ":27: the file ends in half a UTF-16 character"));
}

TEST_F(VtxRegTest, AStringIsItsTextUpToTheFirstNulAndExportKeepsTheBytes) {
  std::string file = dir_.File("nul.reg");
  // DatabaseDir holds /a, a NUL, then 2f,62,00: the three bytes the note counts. Path has only its
  // closing NUL and so gets no note.
  WriteFile(file, std::string("REGEDIT4\n[") + kKey +
                      "]\n\"DatabaseDir\"=hex(1):2f,61,00,2f,62,00\n\"Path\"=hex(2):2f,63,00\n");
  Ok({"import", file});
  ProgramResult r = Reg({"query", kKey});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_THAT(r.out, HasSubstr("\n    DatabaseDir    REG_SZ    /a\n"));
  EXPECT_THAT(r.out, HasSubstr("\n    Path    REG_EXPAND_SZ    /c\n")) << "one NUL ends a text";
  EXPECT_EQ(r.err,
            "vtx-reg: note: the value 'DatabaseDir' holds 3 bytes after its first NUL; every "
            "reader ignores them\n");
  // Opens the same hive through the library in this process, to show that a program reading the
  // value gets the same text as query prints.
  Registry reg(HivePath());
  ASSERT_TRUE(reg.OpenKeyReadOnly(kKey));
  EXPECT_EQ(reg.ReadString("DatabaseDir"), "/a") << "what the programs use is what is shown";

  std::string out = dir_.File("out.reg");
  Ok({"export", kKey, out});
  // Ordinary text is exported in quotes; this value keeps its hex(1) form, including the bytes
  // that query leaves out.
  EXPECT_THAT(ReadFileOrEmpty(out), HasSubstr("\n\"DatabaseDir\"=hex(1):2f,61,00,2f,62,00\n"));
}

// What is put where a file given to vtx-reg belongs.
struct PlantedFile {
  const char* label;
  // A plain function pointer, which the table's lambdas convert to because they capture nothing.
  // The argument is a folder made afresh for each entry.
  std::string (*make)(const std::string& dir);  // the file's path
  const char* message;                          // what the error says after it
};

// Opening a FIFO for reading normally blocks until a writer comes, so a program that just opened
// it would hang here.
std::string MakeFifo(const std::string& dir) {
  std::string path = dir + "/fifo.reg";
  EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
  return path;
}

std::string MakeLink(const std::string& dir) {
  std::string path = dir + "/link.reg";
  // The target is a valid registry file, so an import that followed the link would succeed and add
  // a key to the hive.
  WriteFile(dir + "/linked.reg", "REGEDIT4\n[HKLM\\Linked]\n");
  EXPECT_EQ(symlink((dir + "/linked.reg").c_str(), path.c_str()), 0);
  return path;
}

const PlantedFile kPlanted[] = {
    {"fifo", MakeFifo, " is a FIFO, not a regular file"},
    {"link", MakeLink, " is a symbolic link, not a file"},
    {"device", [](const std::string&) { return std::string("/dev/zero"); },
     " is a device, not a regular file"},
    {"folder", [](const std::string& dir) { return dir; }, " is a folder, not a file"},
};

TEST_F(VtxRegTest, ImportAndExportRefuseWhatIsNotARegularFile) {
  Ok({"add", kKey, "/v", "keep", "/d", "1"});
  std::string hive = Hive();
  for (const PlantedFile& p : kPlanted) {
    SCOPED_TRACE(p.label);
    TempDir files;
    std::string path = p.make(files.path());
    // Taken after planting, so the listing includes the planted entry itself.
    std::set<std::string> before;
    for (const auto& e : std::filesystem::directory_iterator(files.path())) {
      before.insert(e.path().string());
    }
    // The export gets /y so that the refusal must come from the kind of file and not from the rule
    // about existing files.
    for (std::vector<std::string> args :
         {std::vector<std::string>{"import", path}, {"export", kKey, path, "/y"}}) {
      ProgramResult r = Reg(args);
      EXPECT_EQ(r.exit_status, 1) << args[0];
      EXPECT_EQ(r.err, "vtx-reg: " + path + p.message + "\n");
    }
    EXPECT_EQ(Hive(), hive);
    std::set<std::string> after;
    for (const auto& e : std::filesystem::directory_iterator(files.path())) {
      after.insert(e.path().string());
    }
    EXPECT_EQ(after, before) << "nothing replaced, nothing left behind";
    // The listings compare only paths, so an export written through the link would go unnoticed
    // without this look at the target's content.
    if (std::string(p.label) == "link") {
      EXPECT_EQ(ReadFileOrEmpty(files.path() + "/linked.reg"), "REGEDIT4\n[HKLM\\Linked]\n");
    }
  }
}

TEST_F(VtxRegTest, ImportRefusesAFileOverTheLimitUnread) {
  Ok({"add", kKey, "/v", "keep", "/d", "1"});
  std::string hive = Hive();
  std::string file = dir_.File("big.reg");
  WriteFile(file, "REGEDIT4\n");
  // Extends the file to one byte over the limit without writing the data. The header is valid, so
  // the expected message must come from the size and not from parsing.
  ASSERT_EQ(truncate(file.c_str(), kMaxHiveFileSize + 1), 0);
  ProgramResult r = Reg({"import", file});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "vtx-reg: " + file + " is larger than the 64 MiB a hive may hold\n");
  EXPECT_EQ(Hive(), hive);
}

TEST_F(VtxRegTest, ExportFilesGetTheirModeWhateverTheUmask) {
  Ok({"add", kKey});
  // The order matters: the first pass creates the file, the second loosens its mode to 0666 and
  // overwrites it. Both must end at 0640.
  for (bool overwrite : {false, true}) {
    std::string file = dir_.File("out.reg");
    if (overwrite) {
      ASSERT_EQ(chmod(file.c_str(), 0666), 0);
    }
    // The child inherits this mask, and 0 takes no permission bits away, so a file created too
    // open would show. The mask belongs to the whole process, hence it is restored before any
    // check that could leave the test.
    mode_t old = umask(0);
    ProgramResult r = Reg({"export", kKey, file, "/y"});
    umask(old);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    struct stat st = {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "overwrite " << overwrite;
  }
}

TEST_F(VtxRegTest, ReadingVerbsLeaveAFreshStateFolderAsItWas) {
  std::string out = dir_.File("out.reg");
  EXPECT_EQ(Reg({"query", kKey}).exit_status, 1);
  // The root exists even when there is no hive file, so querying it succeeds, while the query for
  // a key below it fails.
  EXPECT_EQ(Ok({"query", "HKLM"}), "\nHKEY_LOCAL_MACHINE\n\n") << "the empty hive";
  EXPECT_EQ(Reg({"export", kKey, out}).exit_status, 1);
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path())) << "no hive, folder, lock or file";
}

TEST_F(VtxRegTest, HelpGoesToStandardOutput) {
  for (const char* help : {"--help", "-h", "/?"}) {
    ProgramResult r = Reg({help});
    EXPECT_EQ(r.exit_status, 0) << help;
    EXPECT_THAT(r.out, StartsWith("usage: vtx-reg query"));
  }
}

class VtxRegWrongArgs : public VtxRegTest,
                        public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(VtxRegWrongArgs, ExitOneAndChangeNothing) {
  // The cases are named by index only, so the trace prints the arguments of the one that failed.
  SCOPED_TRACE(::testing::PrintToString(GetParam()));
  // Gives the hive something to lose, and is the value that several rows try to overwrite or
  // delete.
  Ok({"add", kKey, "/v", "keep", "/d", "1"});
  std::string before = Hive();
  ProgramResult r = Reg(GetParam());
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, StartsWith("vtx-reg: "));
  EXPECT_EQ(Hive(), before);
}

// Several rows sit just past a limit: 4294967296 is one more than 32 bits hold, and 123 is an odd
// number of hex digits, which cannot form whole bytes. The row with both /v and /ve carries /f, so
// it cannot be refused merely for overwriting. Deleting the root is refused even with /f.
INSTANTIATE_TEST_SUITE_P(
    Table, VtxRegWrongArgs,
    ::testing::Values(
        std::vector<std::string>{}, std::vector<std::string>{"frobnicate", kKey},
        std::vector<std::string>{"query"}, std::vector<std::string>{"query", kKey, "extra"},
        std::vector<std::string>{"query", kKey, "/v"},
        std::vector<std::string>{"query", kKey, "/f"},
        std::vector<std::string>{"query", "HKCU\\Software"},
        std::vector<std::string>{"add", kKey, "/t", "REG_DWORD"},
        std::vector<std::string>{"add", kKey, "/v", "keep", "/ve", "/f"},
        std::vector<std::string>{"add", kKey, "/v", "n", "/t", "REG_QWORD"},
        std::vector<std::string>{"add", kKey, "/v", "n", "/t", "REG_DWORD", "/d", "-1"},
        std::vector<std::string>{"add", kKey, "/v", "n", "/t", "REG_DWORD", "/d", "4294967296"},
        std::vector<std::string>{"add", kKey, "/v", "n", "/t", "REG_BINARY", "/d", "123"},
        std::vector<std::string>{"add", kKey, "/v", "n", "/t", "REG_BINARY", "/d", "zz"},
        std::vector<std::string>{"add", "HKLM\\a\\\\b"},
        // A refused name must not leave the new key behind.
        std::vector<std::string>{"add", "HKLM\\Software\\New", "/v", "a\nb", "/d", "x"},
        std::vector<std::string>{"add", "HKLM\\Software\\New", "/v", "n", "/t", "REG_DWORD"},
        std::vector<std::string>{"add", kKey, "-x"}, std::vector<std::string>{"delete", kKey},
        std::vector<std::string>{"delete", kKey, "/v", "keep"},
        std::vector<std::string>{"delete", "HKLM", "/f"}, std::vector<std::string>{"export", kKey},
        std::vector<std::string>{"import", "/nonexistent/file.reg"},
        std::vector<std::string>{"import", "in.reg", "/5"}),
    [](const auto& param_info) { return "case_" + std::to_string(param_info.index); });

}  // namespace
}  // namespace vtx::platform

// vtx-db stats and plot on statistics files: the engine's own, files of
// other column counts and widths, and files that are damaged or no
// statistics file at all.  Whatever it is given, the file stays as it was.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/database/vtx_db_program.h"
#include "tests/support/statistics_bytes.h"
#include "tests/support/temp_dir.h"

namespace vtx::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// 2027-01-04 is day 46391 since 30 December 1899.
uint32_t Packed(int day_offset, int hour, int minute) {
  return static_cast<uint32_t>((46391 + day_offset) * 4096 + hour * 60 + minute);
}

class VtxDbStats : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& bytes) {
    WriteFile(dir_.File(name), bytes);
    return dir_.File(name);
  }
  // The engine's file with three cycles, the first and last on one hour.
  std::string EngineFile() {
    return Write("scan.zs3", EngineStatsHeader() + EngineStatsRecord(Packed(0, 9, 5), 12, 5) +
                                 EngineStatsRecord(Packed(0, 14, 30), 15, 7) +
                                 EngineStatsRecord(Packed(1, 9, 0), 9, 0));
  }
  ProgramResult Run(const std::vector<std::string>& args) { return RunVtxDb(state_.path(), args); }

  ScopedStateDir state_;
  TempDir dir_;
};

TEST_F(VtxDbStats, ShowsTheEnginesRecordsAsTableJsonAndCsv) {
  const std::string file = EngineFile();
  EXPECT_EQ(VtxDbOutput(state_.path(), {"stats", file}),
            "title:    Network report\n"
            "revision: 3.2 (0x00030002)\n"
            "columns:  3 (Time, Devices, Users)\n"
            "width:    0 (4-byte values)\n"
            "records:  3 of 12 bytes after a 144-byte header\n"
            "\n"
            "Time              Devices  Users\n"
            "2027-01-04 09:05  12       5\n"
            "2027-01-04 14:30  15       7\n"
            "2027-01-05 09:00  9        0\n");
  EXPECT_EQ(VtxDbOutput(state_.path(), {"stats", file, "--csv"}),
            "Time,Devices,Users\n"
            "2027-01-04 09:05,12,5\n"
            "2027-01-04 14:30,15,7\n"
            "2027-01-05 09:00,9,0\n");
  const auto j = nlohmann::json::parse(VtxDbOutput(state_.path(), {"stats", "--json", file}));
  EXPECT_EQ(j["title"], "Network report");
  EXPECT_EQ(j["revision"], 0x30002);
  EXPECT_EQ(j["columns"], 3);
  EXPECT_EQ(j["width"], 0);
  EXPECT_EQ(j["names"], nlohmann::json({"Time", "Devices", "Users"}));
  EXPECT_EQ(j["record_count"], 3);
  ASSERT_EQ(j["records"].size(), 3u);
  EXPECT_EQ(j["records"][1], nlohmann::json({{"time", "2027-01-04 14:30"},
                                             {"time_packed", Packed(0, 14, 30)},
                                             {"devices", 15},
                                             {"users", 7}}));
  EXPECT_TRUE(j["error"].is_null());
}

TEST_F(VtxDbStats, ReadsOtherColumnCountsAndEightByteValues) {
  const std::string big = U64Bytes(0x1122334455667788ull);
  for (uint32_t width : {1u, 2u}) {
    SCOPED_TRACE(width);
    const std::string file =
        Write("wide.zs3", StatsHeader(0x30002, 2, width, "Disk <&> \"use\"", {"Time", ""}) +
                              U64Bytes(7) + big + U64Bytes(8) + U64Bytes(9));
    const std::string out = VtxDbOutput(state_.path(), {"stats", file});
    EXPECT_THAT(out, HasSubstr("columns:  2 (Time, column 2)\n"));
    EXPECT_THAT(out, HasSubstr("(8-byte values)"));
    // An 8-byte "Time" is no packed time: shown as it is stored.
    EXPECT_THAT(out, HasSubstr("7     1234605616436508552\n"));
    const auto j = nlohmann::json::parse(VtxDbOutput(state_.path(), {"stats", file, "--json"}));
    EXPECT_EQ(j["records"][0], nlohmann::json({{"time", 7}, {"column_2", 0x1122334455667788ull}}));
  }
  const std::string one =
      Write("one.zs3", StatsHeader(0x30002, 1, 0, "Load", {"Load"}) + U32Bytes(3) + U32Bytes(4));
  EXPECT_EQ(VtxDbOutput(state_.path(), {"stats", one, "--csv"}), "Load\n3\n4\n");
}

TEST_F(VtxDbStats, DamagedOrForeignFilesEndInAMessageAndStayAsTheyAre) {
  const std::string ours = EngineStatsHeader() + EngineStatsRecord(Packed(0, 9, 5), 12, 5);
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  };
  const Case cases[] = {
      {"empty", "", "truncated: 0 bytes"},
      {"header cut", ours.substr(0, 100), "truncated or no statistics file: column count 3"},
      {"column count 2^31", StatsHeader(0x30002, 0x80000000u, 0, "Network report", {}),
       "truncated or no statistics file: column count 2147483648 needs a header of "
       "68719476784 bytes; the file has 48"},
      {"width 5", StatsHeader(0x30002, 3, 5, "Network report", {"Time", "Devices", "Users"}),
       "value width 5 is not 0, 1 or 2"},
      {"no columns", StatsHeader(0x30002, 0, 0, "Network report", {}), "column count 0"},
      {"a text file", "Time,Devices,Users\n2027-01-04 09:05,12,5\n" + std::string(100, ' '),
       "not a statistics file: revision word 0x656d6954"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = Write("bad.zs3", c.bytes);
    for (const char* format : {"", "--json", "--csv"}) {
      std::vector<std::string> args = {"stats", file};
      if (*format) args.push_back(format);
      ProgramResult r = Run(args);
      EXPECT_EQ(r.exit_status, 1);
      EXPECT_EQ(r.out, "") << "nothing of a header that does not hold together";
      EXPECT_THAT(r.err, HasSubstr("vtx-db: " + file + ": " + c.message));
    }
    ProgramResult p = Run({"plot", file, dir_.File("bad.svg")});
    EXPECT_EQ(p.exit_status, 1);
    EXPECT_FALSE(std::filesystem::exists(dir_.File("bad.svg")));
    EXPECT_EQ(ReadFileOrEmpty(file), c.bytes);
  }
}

TEST_F(VtxDbStats, APartialRecordIsReportedAfterTheWholeOnes) {
  const std::string bytes =
      EngineStatsHeader() + EngineStatsRecord(Packed(0, 9, 5), 12, 5) + std::string("\x01\x02", 2);
  const std::string file = Write("cut.zs3", bytes);
  ProgramResult r = Run({"stats", file});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_THAT(r.out, HasSubstr("2027-01-04 09:05  12       5\n"));
  EXPECT_THAT(r.err, HasSubstr("ends in a partial record: 2 bytes after record 1"));
  r = Run({"stats", file, "--json"});
  EXPECT_EQ(r.exit_status, 1);
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["record_count"], 1);
  EXPECT_EQ(j["trailing_bytes"], 2);
  EXPECT_THAT(j["error"].get<std::string>(), HasSubstr("partial record"));
  EXPECT_EQ(ReadFileOrEmpty(file), bytes);
}

TEST_F(VtxDbStats, LinksFifosFoldersAndMissingFilesAreNotRead) {
  const std::string target = EngineFile();
  const std::string link = dir_.File("link.zs3"), fifo = dir_.File("fifo.zs3");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(dir_.File("folder.zs3"));
  struct Case {
    std::string path;
    const char* message;
  };
  const Case cases[] = {{link, "symbolic link"},
                        {fifo, "not a regular file"},
                        {dir_.File("folder.zs3"), "folder.zs3"},
                        {dir_.File("missing.zs3"), "No such file"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ProgramResult r = Run({"stats", c.path});  // a FIFO must not make it wait
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_THAT(r.err, HasSubstr(c.message));
  }
}

TEST_F(VtxDbStats, PlotDrawsDevicesAndUsersOverTimeWithEscapedTexts) {
  const std::string file = EngineFile();
  const std::string svg_path = dir_.File("stats.svg");
  ProgramResult r = Run({"plot", file, svg_path});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::string svg = ReadFileOrEmpty(svg_path);
  EXPECT_THAT(svg, ::testing::StartsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg "));
  EXPECT_THAT(svg, ::testing::EndsWith("</svg>\n"));
  EXPECT_THAT(svg, HasSubstr("<title>Network report</title>"));
  EXPECT_THAT(svg, HasSubstr("3 records, 2027-01-04 09:05 to 2027-01-05 09:00"));
  EXPECT_THAT(svg, HasSubstr(">Devices</text>"));
  EXPECT_THAT(svg, HasSubstr(">Users</text>"));
  EXPECT_THAT(svg, HasSubstr(">2027-01-04</text>"));  // a date on the time axis
  EXPECT_THAT(svg, HasSubstr(">15</text>"));          // the highest count on the count axis
  EXPECT_EQ(std::count(svg.begin(), svg.end(), '\n') > 10, true);
  EXPECT_THAT(svg, Not(HasSubstr("href"))) << "nothing fetched from elsewhere";
  struct stat st {};
  ASSERT_EQ(::stat(svg_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // Texts from the file are escaped; a link at the output is refused.
  const std::string odd =
      Write("odd.zs3", StatsHeader(0x30002, 2, 0, "<script>&\x01", {"Time", "a\"<b>"}) +
                           U32Bytes(Packed(0, 9, 0)) + U32Bytes(3));
  ASSERT_EQ(Run({"plot", odd, svg_path}).exit_status, 0);
  const std::string escaped = ReadFileOrEmpty(svg_path);
  EXPECT_THAT(escaped, HasSubstr("<title>&lt;script&gt;&amp;?</title>"));
  EXPECT_THAT(escaped, HasSubstr(">a&quot;&lt;b&gt;</text>"));
  EXPECT_THAT(escaped, Not(HasSubstr("<script")));
  const std::string link = dir_.File("link.svg");
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
  const std::string before = ReadFileOrEmpty(file);
  r = Run({"plot", file, link});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(ReadFileOrEmpty(file), before) << "never written through the link";
}

TEST_F(VtxDbStats, WrongArgumentsExitWithTwo) {
  const std::string file = EngineFile();
  const std::vector<std::vector<std::string>> cases = {{"stats"},
                                                       {"stats", file, "--json", "--csv"},
                                                       {"plot", file},
                                                       {"plot", file, "a.svg", "--json"},
                                                       {"info", file, "--csv"}};
  for (const auto& args : cases) {
    ProgramResult r = Run(args);
    EXPECT_EQ(r.exit_status, 2) << args.size();
  }
}

}  // namespace
}  // namespace vtx::testing

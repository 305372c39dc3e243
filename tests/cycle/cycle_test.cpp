// Whole cycles of the real engine on a database folder of their own: what a
// first and a second cycle leave in the file, and how mount failures end the
// engine.  Then the information block and the events block on their own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/keepalive.h"
#include "engine/config/settings.h"
#include "engine/cycle/info_block.h"
#include "engine/database/mount.h"
#include "engine/database/zdb_database.h"
#include "engine/database/zdb_format.h"
#include "engine/model/engine_data_store.h"
#include "engine/model/event_object.h"
#include "engine/monitors/events_block.h"
#include "platform/files/files.h"
#include "platform/registry/registry.h"
#include "tests/support/engine_setup.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace vtx::engine {
namespace {

using ::testing::HasSubstr;
using vtx::testing::ProgramResult;
using vtx::testing::ReadFileOrEmpty;
using vtx::testing::RunProgram;
using vtx::testing::ScopedStateDir;
using vtx::testing::TempDir;
using vtx::testing::WriteFile;

// Runs the engine as a child process on a temporary database folder and then inspects the file,
// the log and the exit status it leaves. State folder and database folder are separate, and the
// child finds its registry through VTX_STATE_DIR, so settings must be written before the run. The
// helpers open the database themselves after a run and close it again before the next one. The
// later tests call the block builders directly in memory, where offsets and lengths can be checked
// word by word and damaged on purpose.
class CycleProgram : public ::testing::Test {
 protected:
  void Configure(const std::string& dir) { vtx::testing::ConfigureEngine(dir); }
  void SetUp() override { Configure(db_.path()); }
  ProgramResult Run() {
    return RunProgram(vtx::testing::ProgramPath("vtx-engine"), {},
                      {{"VTX_STATE_DIR", state_.path()}});
  }
  std::string DbFile() const { return db_.File("vantorix.zdb"); }
  std::string Log() { return ReadFileOrEmpty(db_.File("vantorix.log")); }
  // The engine header as the last cycle stored it.
  EngineDataStore Header() {
    EngineDataStore h;
    // The header is read as raw bytes into this struct, so a failed read leaves zeros for the
    // caller's checks instead of random contents.
    std::memset(&h, 0, sizeof h);
    ZDB_DataBaseEngine db;
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_GE(db.OpenDatabase(DbFile(), false), 0) << db.LastErrorMessage();
    EXPECT_GE(db.ReadUserHeader(&h, sizeof h), 0) << db.LastErrorMessage();
    db.CloseDatabase(true, true, 0);
    return h;
  }
  std::vector<uint32_t> InfoBlock(const EngineDataStore& h) {
    // InfoBlockWords counts 32-bit words and includes the length word at the front. The read below
    // needs bytes, hence the factor 4.
    std::vector<uint32_t> words(h.InfoBlockWords, 0);
    ZDB_DataBaseEngine db;
    EXPECT_GE(db.OpenDatabase(DbFile(), false), 0);
    EXPECT_GE(db.ReadRecord(h.InfoAddress, words.data(), words.size() * 4), 0)
        << db.LastErrorMessage();
    db.CloseDatabase(true, true, 0);
    return words;
  }

  ScopedStateDir state_;
  TempDir db_;
};

TEST_F(CycleProgram, FirstRunCreatesTheEightSectionsAndStampsTheHeader) {
  ProgramResult r = Run();
  ASSERT_EQ(r.exit_status, 0) << r.err;
  ZDB_DataBaseEngine db;
  ASSERT_GE(db.OpenDatabase(DbFile(), false), 0) << db.LastErrorMessage();
  const char* titles[] = {kTrackingTitle, kMetaTitle,    kDynamicTitle, kDomainTitle,
                          kPortTitle,     kMonitorTitle, kEventTitle,   kInfoTitle};
  // The index is part of the expectation: a section's number follows from its place in this list,
  // so reordering the titles breaks the test.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(db.FindSection(titles[i]), i) << titles[i];
  db.CloseDatabase(true, true, 0);

  EngineDataStore h = Header();
  EXPECT_NE(h.FirstScanTime, 0.0);
  EXPECT_GE(h.CompletionTime, h.FirstScanTime);
  EXPECT_EQ(h.DataRevision, 0x30002u);
  ASSERT_NE(h.InfoAddress, 0u);
  std::vector<uint32_t> first = InfoBlock(h);
  ASSERT_GE(first.size(), 13u);
  // The first word holds the number of words after it, one less than the size stored in the
  // header.
  EXPECT_EQ(first[0], h.InfoBlockWords - 1);
  // Words 2 to 4 describe the preceding block. A first cycle has none, so its length and both
  // halves of its address are zero.
  EXPECT_EQ(first[2], 0u);
  EXPECT_EQ(first[3], 0u);
  EXPECT_EQ(first[4], 0u);
}

TEST_F(CycleProgram, SecondRunChainsItsInformationBlockToTheFirst) {
  ASSERT_EQ(Run().exit_status, 0);
  // The first header has to be read before the second run, which moves InfoAddress on to its own
  // block.
  EngineDataStore h1 = Header();
  ProgramResult r = Run();
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EngineDataStore h2 = Header();

  EXPECT_NE(h2.InfoAddress, h1.InfoAddress);
  std::vector<uint32_t> second = InfoBlock(h2);
  ASSERT_GE(second.size(), 13u);
  EXPECT_EQ(second[2], h1.InfoBlockWords);
  // The address is split into a low word and a high word. The widening to 64 bits must come before
  // the shift by 32.
  EXPECT_EQ(second[3] | uint64_t{second[4]} << 32, h1.InfoAddress);
  // The engine time is a running total over the cycles, while the time of the first scan is
  // carried over unchanged.
  EXPECT_GT(h2.TotalEngineSeconds, h1.TotalEngineSeconds);
  EXPECT_EQ(h2.FirstScanTime, h1.FirstScanTime);
  EXPECT_GE(h2.CompletionTime, h1.CompletionTime);
}

// What a first cycle leaves when it dies between creating the database and
// its first close: a valid file header and nothing else.
void WriteHeaderOnlyDatabase(const std::string& path) {
  ZDB_DataBaseEngine db;
  // Creating and closing without adding a section leaves just the header, whose size of 4096 bytes
  // is asserted below.
  ASSERT_GE(db.CreateDatabase(path, zdb::kApplicationId, 0), 0) << db.LastErrorMessage();
  db.CloseDatabase(true, true, 0);
  ASSERT_EQ(platform::DefaultFileSystem().FileSize(path), 4096);
}

TEST_F(CycleProgram, HeaderOnlyFileIsDeletedAndTheNextStartCreatesADatabase) {
  WriteHeaderOnlyDatabase(DbFile());
  ProgramResult r = Run();
  // An exit status keeps only the low 8 bits of the code, so -2665 arrives as 151. The full number
  // is checked in the log.
  EXPECT_EQ(r.exit_status, -2665 & 0xFF) << r.err;
  EXPECT_THAT(Log(), HasSubstr("held only a database header and was removed"));
  EXPECT_THAT(Log(), HasSubstr("STOP error: Database mount error (#-2665)"));
  EXPECT_FALSE(platform::DefaultFileSystem().Exists(DbFile()));

  // The start that removes the file still ends with an error. Only the following start finds no
  // file and creates the database.
  r = Run();
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(Header().CompletionTime, 0.0);
}

TEST_F(CycleProgram, FourKilobytesThatAreNotOursToRemoveStay) {
  // 4096 bytes of something else, and a header-only database that another
  // writer holds (an engine of another state folder in its first cycle).
  WriteFile(DbFile(), std::string(4096, '\0'));
  ProgramResult r = Run();
  // The size matches a header-only database but the contents do not, so size alone must not lead
  // to a removal.
  EXPECT_EQ(r.exit_status, -27 & 0xFF) << r.err;
  EXPECT_EQ(ReadFileOrEmpty(DbFile()), std::string(4096, '\0'));

  ASSERT_EQ(platform::DefaultFileSystem().Delete(DbFile()), 0);
  WriteHeaderOnlyDatabase(DbFile());
  // Taken before the lock and the run, as the reference for the comparison at the end.
  const std::string bytes = ReadFileOrEmpty(DbFile());
  std::unique_ptr<platform::File> writer;
  ASSERT_EQ(platform::DefaultFileSystem().Open(DbFile(), platform::Disposition::kOpenExisting,
                                               platform::kFileRead | platform::kFileWrite, &writer),
            0);
  // The lock belongs to `writer`, which must stay open until the engine has exited. Without it the
  // engine would remove this file, as in the test before.
  ASSERT_EQ(writer->TryLockExclusive(), 0);
  r = Run();
  EXPECT_EQ(r.exit_status, -30 & 0xFF) << r.err;
  EXPECT_THAT(Log(), HasSubstr("is already open for writing by another program or object"));
  EXPECT_EQ(ReadFileOrEmpty(DbFile()), bytes);
}

TEST_F(CycleProgram, HeaderOnlyFileThatCannotBeRemovedIsReportedAsSuch) {
  WriteHeaderOnlyDatabase(DbFile());
  // The database folder read-only, in a mount namespace of the engine's own.
  const std::string dir = db_.path();
  // The shell receives the folder as $0 and the engine as $1. A folder must first be bound onto
  // itself to become a mount that can be made read-only. Status 99 marks a failed preparation, and
  // exec makes the engine's exit status that of the whole command.
  ProgramResult r = RunProgram(
      "/usr/bin/unshare",
      {"-m", "sh", "-c",
       "mount --bind \"$0\" \"$0\" && mount -o remount,ro,bind \"$0\" || exit 99; exec \"$1\"", dir,
       vtx::testing::ProgramPath("vtx-engine")},
      {{"VTX_STATE_DIR", state_.path()}});
  // Mounting needs privileges that a test machine may not grant. Either the script reports 99, or
  // unshare itself fails with 1 and names itself in its message.
  if (r.exit_status == 99 || (r.exit_status == 1 && r.err.find("unshare") != std::string::npos)) {
    GTEST_SKIP() << "no private read-only mount here: " << r.err;
  }
  // The code -2665 stands for a file that was removed, so it must appear neither as the exit
  // status nor in the text.
  EXPECT_NE(r.exit_status, -2665 & 0xFF) << r.err;
  // The log's usual place is the folder that is read-only now, so the messages are looked for on
  // the error stream.
  EXPECT_THAT(r.err, HasSubstr("holds only a database header but cannot be removed"));
  EXPECT_THAT(r.err, HasSubstr("Read-only file system"));
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("(#-2665)")));
  EXPECT_TRUE(platform::DefaultFileSystem().Exists(DbFile()));
}

TEST(SharedDatabaseFolder, TwoEnginesStartingTogetherNeverLoseTheDatabase) {
  // Two installations (state folders) pointed at one database folder, with
  // no database yet: whoever loses the race must leave the winner's alone.
  ScopedStateDir state_a, state_b;
  // The outcome depends on timing, so the race is repeated with a new, empty folder in each round,
  // while the two state folders are reused.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir db;
    for (const ScopedStateDir* state : {&state_a, &state_b}) {
      // The settings are written again in each round because the folder's path changes. /f
      // overwrites the value of the round before without asking.
      ProgramResult r = RunProgram(vtx::testing::ProgramPath("vtx-reg"),
                                   {"add", std::string("HKLM") + common::kServiceKey, "/v",
                                    "DatabaseDir", "/t", "REG_SZ", "/d", db.path(), "/f"},
                                   {{"VTX_STATE_DIR", state->path()}});
      ASSERT_EQ(r.exit_status, 0) << r.err;
      r = RunProgram(vtx::testing::ProgramPath("vtx-reg"),
                     {"add", std::string("HKLM") + common::kServiceKey, "/v", "DatabaseName", "/t",
                      "REG_SZ", "/d", "vantorix", "/f"},
                     {{"VTX_STATE_DIR", state->path()}});
      ASSERT_EQ(r.exit_status, 0) << r.err;
    }
    ProgramResult a, b;
    // One engine runs on this thread and one on the main thread. Each writes its own result, and
    // `a` may be read only after the join.
    std::thread other([&] {
      a = RunProgram(vtx::testing::ProgramPath("vtx-engine"), {},
                     {{"VTX_STATE_DIR", state_a.path()}});
    });
    b = RunProgram(vtx::testing::ProgramPath("vtx-engine"), {},
                   {{"VTX_STATE_DIR", state_b.path()}});
    other.join();
    // Both engines may fail in the same round, and then there is no success whose database could
    // be checked.
    if (a.exit_status != 0 && b.exit_status != 0) continue;
    // A clean cycle means a database on disk that mounts.
    ZDB_DataBaseEngine check;
    // If either engine reported success, the file must be there and open, even if the other one
    // failed while cleaning up. The output of both is added to explain a failure.
    ASSERT_GE(check.OpenDatabase(db.File("vantorix.zdb"), false), 0)
        << check.LastErrorMessage() << "\n"
        << a.err << b.err << ReadFileOrEmpty(db.File("vantorix.log"));
    EXPECT_GE(check.FindSection(kInfoTitle), 0);
  }
}

TEST_F(CycleProgram, MissingFolderEndsWithTheCreateFailure) {
  Configure(db_.File("missing"));
  {
    // The log goes to a folder that exists, so that the failure shows.
    platform::Registry reg;
    // The registry object lives in a block of its own, so it is destroyed before the engine
    // starts.
    ASSERT_TRUE(reg.OpenKey(common::kServiceKey, true));
    reg.WriteString("DatabaseLog", db_.path() + "/");
  }
  ProgramResult r = Run();
  std::smatch m;
  // The match results point into this string, so the log needs a named copy that outlives them.
  const std::string log = Log();
  ASSERT_TRUE(
      std::regex_search(log, m, std::regex("STOP error: Database mount error \\(#(-\\d+)\\)")))
      << log << r.err;
  // The number comes from the failed create and is not fixed here. The test requires that it is
  // negative and that log and exit status agree on it.
  const int code = std::stoi(m[1]);
  EXPECT_LT(code, 0);
  EXPECT_EQ(r.exit_status, code & 0xFF);
  // A missing folder is reported and not created.
  EXPECT_FALSE(platform::DefaultFileSystem().Exists(db_.File("missing")));
}

TEST_F(CycleProgram, ForeignFileIsNeverReplaced) {
  // 12305 bytes, not a multiple of 4096, filled from a fixed seed so that a failure can be
  // repeated with the same contents.
  std::string bytes(3 * 4096 + 17, '\0');
  std::mt19937 rng(7);
  for (char& c : bytes) c = static_cast<char>(rng());
  WriteFile(DbFile(), bytes);
  ProgramResult r = Run();
  EXPECT_EQ(r.exit_status, -27 & 0xFF);
  // The open's own code and message, not those of a create that cannot work.
  const std::string log = Log();
  EXPECT_THAT(log, HasSubstr("Database mount code (#-27)"));
  EXPECT_THAT(log, HasSubstr("' is not a database of this format"));
  EXPECT_THAT(log, HasSubstr("STOP error: Database mount error (#-27)"));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("File exists")));
  EXPECT_EQ(ReadFileOrEmpty(DbFile()), bytes);
}

TEST_F(CycleProgram, UnreadableCommitKeyIsLoggedAndTheCycleCompletes) {
  {
    platform::Registry reg;
    ASSERT_TRUE(reg.OpenKey(kCommitKey, true));
    // The port is stored as text, which is enough to make the commit of the settings fail. The
    // cycle must still end with status 0.
    reg.WriteString("SMTP_Port", "25");
  }
  ProgramResult r = Run();
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(Log(), HasSubstr("Could not commit settings from the registry"));
  EXPECT_THAT(Log(), HasSubstr("Engine completion time: "));
}

// --- Information block ---

TEST(InfoBlock, HeadWordsAndChainLink) {
  InfoBlockInput in;
  in.fixed_time = 0x12345678;
  in.users_seen = 3;
  in.devices_seen = 9;
  in.engine_seconds = 65;
  // Without messages the block is just its 13 head words, so the length word holds 12.
  std::vector<uint32_t> first = BuildInfoBlock(in, {});
  ASSERT_EQ(first.size(), 13u);
  EXPECT_EQ(first[0], 12u);
  EXPECT_EQ(first[1], 0x12345678u);
  EXPECT_EQ(first[2], 0u);
  EXPECT_EQ(first[3], 0u);
  EXPECT_EQ(first[4], 0u);
  EXPECT_EQ(first[5], 3u);
  EXPECT_EQ(first[6], 9u);
  EXPECT_EQ(first[8], 65u);

  in.previous_words = 40;
  // Different values in the two halves expose a swap: 0x123 must land in the low word and 7 in the
  // high word.
  in.previous_address = 0x0000000700000123ull;
  std::vector<uint32_t> next = BuildInfoBlock(in, {});
  EXPECT_EQ(next[2], 40u);
  EXPECT_EQ(next[3], 0x123u);
  EXPECT_EQ(next[4], 7u);
}

TEST(InfoBlock, MessageEntries) {
  struct Case {
    std::string code, text;
    uint32_t words;
    int32_t stored_code;
  };
  // A text takes length / 4 + 1 words, so at least one zero byte follows it: 3 characters fit in
  // one word, 4 need two and 8 need three. A code that is not a number, the empty one included, is
  // stored as -1.
  const Case cases[] = {
      {"1", "abc", 1, 1},        {"2", "abcd", 2, 2},
      {"3", "", 1, 3},           {"-2039", "abcdefg", 2, -2039},
      {"x1", "abcdefgh", 3, -1}, {"", "z", 1, -1},
  };
  std::vector<std::string> messages;
  for (const Case& c : cases) {
    // The builder takes one flat list in which codes and texts alternate, so the two pushes must
    // stay in this order.
    messages.push_back(c.code);
    messages.push_back(c.text);
  }
  std::vector<uint32_t> block = BuildInfoBlock(InfoBlockInput{}, messages);
  EXPECT_EQ(block[0], block.size() - 1);
  // The entries start right behind the 13 head words. An entry is its text length in words, its
  // code, then the text.
  size_t at = 13;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The bounds are asserted before the reads, so that a block that is too short fails the test
    // instead of being read past its end.
    ASSERT_LT(at + 1, block.size());
    EXPECT_EQ(block[at], c.words);
    EXPECT_EQ(static_cast<int32_t>(block[at + 1]), c.stored_code);
    ASSERT_LE(at + 2 + c.words, block.size());
    std::string stored(reinterpret_cast<const char*>(&block[at + 2]), c.words * 4);
    // The bytes behind the text must be zero up to the end of the last word.
    EXPECT_EQ(stored, c.text + std::string(c.words * 4 - c.text.size(), '\0'));
    at += 2 + c.words;
  }
  // Nothing may follow the last entry: 13 head words plus 22 words of entries make 35.
  EXPECT_EQ(at, block.size());
}

// --- Events block ---

class EventsBlock : public ::testing::Test {
 protected:
  ~EventsBlock() override {
    // The fixture owns the events it encodes as well as those the decoder allocates, so tests must
    // not delete either.
    for (EventObject* e : events_) delete e;
    for (EventObject* e : decoded_) delete e;
  }
  EventObject* Add(uint32_t code, uint8_t kind, std::vector<uint32_t> data, std::string text) {
    // Subject, kind and flags get values other than zero so that a field lost in the round trip
    // shows up.
    auto* e = new EventObject(code, 0x80000011u, kind, 0x40000001u);
    e->EventValue = 77;
    e->EventData = std::move(data);
    e->EventText = std::move(text);
    events_.push_back(e);
    return e;
  }
  // Returns the number of events or a negative code. The expected size has no effect unless
  // `check` is set.
  int Decode(const std::vector<uint8_t>& block, bool check = false, uint32_t expected = 0) {
    return DecodeEventsBlock(block.data(), block.size(), check, expected, &decoded_);
  }
  static uint32_t Word(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v;
    // `at` is a byte offset and need not be aligned for a 32-bit read, hence the copy.
    std::memcpy(&v, &b[at], 4);
    return v;
  }
  static void SetWord(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    std::memcpy(&b[at], &v, 4);
  }

  std::vector<EventObject*> events_, decoded_;
};

TEST_F(EventsBlock, MonitorEventsRoundTripAndEngineEventsAreDropped) {
  Add(5, kEventKindIpRange, {2, 10, 20}, "range");
  // Placed between the two monitor events, so that dropping it must not disturb the order or the
  // contents of its neighbours.
  Add(0, kEventKindEngine, {1, 99}, "engine");
  Add(6, kEventKindUser, {}, "");
  std::vector<uint8_t> block = EncodeEventsBlock(events_, 0x4242);
  EXPECT_EQ(Word(block, 0), 0x4242u);
  EXPECT_EQ(Word(block, 8), 0u);
  // The word at byte 12 is the size of the whole block in bytes, the one at byte 16 the length of
  // the first record.
  EXPECT_EQ(Word(block, 12), block.size());
  // 36 fixed bytes, 8 for the values 10 and 20 behind the leading 2, and 5 for the text without a
  // terminator: 49 in all.
  EXPECT_EQ(Word(block, 16), 36u + 8 + 5);

  ASSERT_EQ(Decode(block, true, static_cast<uint32_t>(block.size())), 2);
  // The engine event at index 1 was dropped, so the second decoded event is compared with the
  // third one added.
  for (auto [got, want] :
       {std::pair{decoded_[0], events_[0]}, std::pair{decoded_[1], events_[2]}}) {
    EXPECT_EQ(got->EventCode, want->EventCode);
    EXPECT_EQ(got->SubjectId, want->SubjectId);
    EXPECT_EQ(got->EventKind, want->EventKind);
    EXPECT_EQ(got->EventFlags, want->EventFlags);
    EXPECT_EQ(got->EventValue, want->EventValue);
    EXPECT_EQ(got->EventData, want->EventData);
    EXPECT_EQ(got->EventText, want->EventText);
  }
}

TEST_F(EventsBlock, RecordLengthOf38IsRead36) {
  Add(5, kEventKindIpRange, {}, "");
  Add(6, kEventKindUser, {}, "u");
  std::vector<uint8_t> block = EncodeEventsBlock(events_, 1);
  // The first event has neither data nor text, so its true length is 36. If 38 were taken at its
  // word, the second record would be looked for two bytes too late.
  SetWord(block, 16, 38);
  ASSERT_EQ(Decode(block), 2);
  EXPECT_EQ(decoded_[1]->EventCode, 6u);
  EXPECT_EQ(decoded_[1]->EventText, "u");
}

TEST_F(EventsBlock, ATwoByteTextWithoutDataIsPaddedPastTheMisreadLength) {
  Add(5, kEventKindIpRange, {}, "ab");
  Add(6, kEventKindUser, {1, 9}, "");
  std::vector<uint8_t> block = EncodeEventsBlock(events_, 1);
  EXPECT_EQ(Word(block, 16), 40u);
  EXPECT_EQ(Word(block, 16 + 32), 2u);
  ASSERT_EQ(Decode(block, true, static_cast<uint32_t>(block.size())), 2);
  EXPECT_EQ(decoded_[0]->EventText, "ab");
  EXPECT_EQ(decoded_[1]->EventData, (std::vector<uint32_t>{1, 9}));
}

TEST_F(EventsBlock, DamagedBlocks) {
  Add(5, kEventKindIpRange, {1, 3}, "text");
  std::vector<uint8_t> block = EncodeEventsBlock(events_, 1);
  const uint32_t used = static_cast<uint32_t>(block.size());

  // A size other than the expected one is reported as the negative of the actual size plus 1000,
  // so the caller can recover the size from the code.
  EXPECT_EQ(Decode(block, true, used + 4), -static_cast<int>(used + 1000));

  // Three bytes short, the block no longer holds the size it declares.
  std::vector<uint8_t> cut(block.begin(), block.end() - 3);
  EXPECT_EQ(Decode(cut), -2);
  // Ten bytes end before the size word at byte 12, so this length has to be rejected before that
  // word is read.
  EXPECT_EQ(Decode(std::vector<uint8_t>(block.begin(), block.begin() + 10)), -2);

  std::vector<uint8_t> overlong = block;
  // Raises the record's length from 44 to 108, past the end of the block, while the block's own
  // size stays correct.
  SetWord(overlong, 16, Word(block, 16) + 64);
  EXPECT_EQ(Decode(overlong), -2);
}

}  // namespace
}  // namespace vtx::engine

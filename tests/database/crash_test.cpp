// A write session on a database, interrupted at each of its writes in turn
// (power cut, failed write, short write), then checked with the real file
// system: the file must open, every header must be the one of the last clean
// close or the one of the complete session, the records of the last clean
// close must read back (updated ones old or new), and nothing appended may
// be visible unless its bytes are on the disk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/database/zdb_database.h"
#include "platform/datetime/datetime.h"
#include "tests/support/fault_fs.h"
#include "tests/support/temp_dir.h"

namespace vtx::engine {
namespace {

using vtx::testing::FaultFileSystem;
using vtx::testing::ReadFileOrEmpty;
using vtx::testing::ScopedStateDir;
using vtx::testing::TempDir;
using vtx::testing::WriteFile;
using zdb::BlockHeader;
using zdb::FileHeader;

struct Record {
  uint64_t address = 0;
  std::vector<uint8_t> bytes;    // as stored by its append
  std::vector<uint8_t> updated;  // new bytes written in place, if any
};

// What the session wrote, as the complete run saw it.
struct Model {
  std::vector<Record> before;    // records of the last clean close
  std::vector<Record> appended;  // records the session appended
};

std::vector<uint8_t> Bytes(size_t size, uint32_t seed) {
  std::vector<uint8_t> r(size);
  for (size_t i = 0; i < size; ++i) r[i] = static_cast<uint8_t>(seed * 131 + i * 7 + (i >> 8));
  return r;
}

// Positions of every block the image's sections reach.
std::set<uint64_t> BlockPositions(const std::string& image) {
  std::set<uint64_t> out;
  if (image.size() < sizeof(FileHeader)) return out;
  FileHeader fh;
  std::memcpy(&fh, image.data(), sizeof fh);
  for (uint32_t s = 0; s < fh.SectionCount && s < zdb::kMaxSections; ++s) {
    for (uint64_t pos = fh.NewestBlock[s]; pos != 0 && out.size() < 10000;) {
      if (pos + sizeof(BlockHeader) > image.size() || !out.insert(pos).second) break;
      BlockHeader h;
      std::memcpy(&h, image.data() + pos, sizeof h);
      pos = h.PreviousBlock;
    }
  }
  return out;
}

std::string Slice(const std::string& s, uint64_t pos, size_t n) {
  return pos < s.size() ? s.substr(pos, n) : std::string();
}

// Every byte of got is the one of a or of b (a torn write of b over a).
bool EachByteFrom(const std::string& got, const std::string& a, const std::string& b) {
  if (got.size() != a.size() && got.size() != b.size()) return false;
  for (size_t i = 0; i < got.size(); ++i) {
    if ((i >= a.size() || got[i] != a[i]) && (i >= b.size() || got[i] != b[i])) return false;
  }
  return true;
}

class Crash : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetClockForTesting(&clock_);
    ZDB_DataBaseEngine db;
    ASSERT_EQ(db.CreateDatabase(path_, zdb::kApplicationId, 0), 1) << db.LastErrorMessage();
    ASSERT_EQ(db.AddSection(zdb::kSectionRecordsCarryAddress, 4096, 1024, "devices"), 0);
    ASSERT_EQ(db.AddSection(0, 4096, 0, "history"), 1);
    ASSERT_EQ(db.AddSection(zdb::kSectionNoDiskCache, 2048, 512, "events"), 2);
    for (uint32_t i = 0; i < 5; ++i) Keep(&model_.before, Append(db, 0, 1024, i));
    for (uint32_t size : {100, 700, 1500, 64}) Keep(&model_.before, Append(db, 1, size, size));
    for (uint32_t i = 0; i < 4; ++i) Keep(&model_.before, Append(db, 2, 512, 50 + i));
    std::vector<uint8_t> user = Bytes(100, 9);
    ASSERT_EQ(db.WriteUserHeader(user.data(), 100), 1);
    ASSERT_EQ(db.CloseDatabase(true, false, 0), 1);
    s0_ = ReadFileOrEmpty(path_);

    // The complete session, for reference.
    FaultFileSystem fs;
    ASSERT_TRUE(Session(&fs, &model_));
    s1_ = ReadFileOrEmpty(path_);
    writes_ = fs.Writes();
    ASSERT_GT(writes_, 10u);
    ASSERT_NE(s0_, s1_);
  }
  void TearDown() override { platform::SetClockForTesting(nullptr); }

  static Record Append(ZDB_DataBaseEngine& db, uint32_t section, size_t size, uint32_t seed) {
    Record r{0, Bytes(size, seed), {}};
    int64_t a = db.AppendRecord(section, size, r.bytes.data());
    r.address = a > 0 ? static_cast<uint64_t>(a) : 0;
    return r;
  }
  static void Keep(std::vector<Record>* to, Record r) {
    ASSERT_NE(r.address, 0u);
    to->push_back(std::move(r));
  }

  // Appends to every section, starts new blocks (one for a record larger
  // than the block), adds a section, updates records in place and closes
  // with flush.  With a model, records what it wrote.  True when every
  // operation succeeded.
  bool Session(FaultFileSystem* fs, Model* model) {
    ZDB_DataBaseEngine db(fs);
    bool ok = db.OpenDatabase(path_, true) == 1;
    std::vector<Record> added;
    auto append = [&](uint32_t section, size_t size, uint32_t seed) {
      added.push_back(Append(db, section, size, seed));
      ok = ok && added.back().address != 0;
    };
    auto update = [&](Record* r, uint32_t seed) {
      std::vector<uint8_t> bytes = Bytes(r->bytes.size(), seed);
      std::memcpy(bytes.data(), r->bytes.data(), 8);  // its own address, where it carries one
      bool done = db.UpdateRecord(r->address, bytes.size(), bytes.data()) == 1;
      ok = ok && done;
      if (model) r->updated = bytes;
    };
    Model scratch = model_;
    Model& m = model ? *model : scratch;
    for (uint32_t i = 0; i < 3; ++i) append(0, 1024, 100 + i);
    update(&m.before[1], 200);  // in the oldest block of section 0
    update(&m.before[6], 201);  // section 1
    append(1, 5000, 300);       // a block of its own
    append(1, 200, 301);
    ok = ok && db.AddSection(0, 4096, 256, "added") == 3;
    append(3, 256, 400);
    append(3, 256, 401);
    for (uint32_t i = 0; i < 3; ++i) append(2, 512, 500 + i);
    // An update of a record appended in the same session: only its final
    // bytes can ever be seen.
    std::vector<uint8_t> final_bytes = Bytes(1024, 600);
    std::memcpy(final_bytes.data(), added[0].bytes.data(), 8);
    ok = db.UpdateRecord(added[0].address, 1024, final_bytes.data()) == 1 && ok;
    added[0].bytes = final_bytes;
    std::vector<uint8_t> user = Bytes(200, 10);
    ok = db.WriteUserHeader(user.data(), 200) == 1 && ok;
    ok = db.CloseDatabase(true, false, 0) == 1 && ok;
    if (model) m.appended = added;
    return ok;
  }

  // The file as the last run left it, checked with the real file system.
  void CheckConsistent() {
    std::string now = ReadFileOrEmpty(path_);
    bool header_new = Slice(now, 0, 4096) == Slice(s1_, 0, 4096);
    EXPECT_TRUE(header_new || Slice(now, 0, 4096) == Slice(s0_, 0, 4096) ||
                (torn_writes_ &&
                 EachByteFrom(Slice(now, 0, 4096), Slice(s0_, 0, 4096), Slice(s1_, 0, 4096))))
        << "file header";
    std::set<uint64_t> blocks = BlockPositions(s0_);
    blocks.merge(BlockPositions(s1_));
    for (uint64_t pos : blocks) {
      std::string h = Slice(now, pos, 256);
      bool none_before = pos >= s0_.size() && h.find_first_not_of('\0') == std::string::npos;
      std::string before = Slice(s0_, pos, 256), after = Slice(s1_, pos, 256);
      before.resize(256, '\0');  // a block not yet allocated reads as zeros
      EXPECT_TRUE(h == before || h == after || none_before ||
                  (torn_writes_ && EachByteFrom(h, before, after)))
          << "block header at " << pos;
    }

    ZDB_DataBaseEngine db;
    ASSERT_EQ(db.OpenDatabase(path_, false), 1) << db.LastErrorMessage();
    for (const Record& r : model_.before) {
      std::vector<uint8_t> got(r.bytes.size());
      ASSERT_EQ(db.ReadRecord(r.address, got.data(), got.size()), 1) << db.LastErrorMessage();
      // An update in place is not atomic: a short write leaves it torn,
      // but every byte is the old or the new one.
      bool each_old_or_new = got == r.bytes;
      for (size_t i = 0; !each_old_or_new && !r.updated.empty() && i < got.size(); ++i) {
        if (got[i] != r.bytes[i] && got[i] != r.updated[i]) break;
        each_old_or_new = i + 1 == got.size();
      }
      EXPECT_TRUE(each_old_or_new) << "record " << r.address << " of the last clean close";
    }
    for (const Record& r : model_.appended) {
      std::vector<uint8_t> got(r.bytes.size());
      int rc = db.ReadRecord(r.address, got.data(), got.size());
      if (header_new) {
        EXPECT_EQ(rc, 1) << "record " << r.address << " of a complete session";
      }
      if (rc >= 0) {
        EXPECT_TRUE(got == r.bytes)
            << "a header names record " << r.address << " but its bytes differ";
      }
    }
    for (uint32_t s = 0; s < db.Info()->SectionCount; ++s) {
      uint32_t seq = 0xFFFFFFFF;
      for (int steps = 0; steps < 100; ++steps) {
        uint8_t* block = nullptr;
        int rc = db.ReadBlock(s, &seq, &block);
        ASSERT_GE(rc, 0) << "walking section " << s << " at block " << seq;
        if (rc == 0) break;
        EXPECT_EQ(db.FreeBlock(block), 1);
        if (seq-- == 0) break;
      }
    }
    db.CloseDatabase(true, false, 0);

    // A writer carries on from there.
    ASSERT_EQ(db.OpenDatabase(path_, true), 1) << db.LastErrorMessage();
    std::vector<uint8_t> more = Bytes(1024, 999);
    int64_t a = db.AppendRecord(0, 1024, more.data());
    ASSERT_GT(a, 0) << db.LastErrorMessage();
    ASSERT_EQ(db.CloseDatabase(true, false, 0), 1) << db.LastErrorMessage();
    ASSERT_EQ(db.OpenDatabase(path_, false), 1);
    std::vector<uint8_t> got(1024);
    EXPECT_EQ(db.ReadRecord(static_cast<uint64_t>(a), got.data(), got.size()), 1);
    EXPECT_TRUE(got == more);
  }

  // Runs the session from the last clean close once per write, with the
  // fault that arm() sets up at that write, until a run injects none.
  void ForEachWrite(const char* what, const std::function<void(FaultFileSystem&, uint64_t)>& arm,
                    const std::function<void(FaultFileSystem&)>& after = {}) {
    for (uint64_t n = 1;; ++n) {
      SCOPED_TRACE(std::string(what) + " at write " + std::to_string(n));
      ASSERT_LT(n, writes_ + 2) << "a run past the last write still injected a fault";
      WriteFile(path_, s0_);
      FaultFileSystem fs;
      arm(fs, n);
      bool ok = Session(&fs, nullptr);
      if (fs.InjectedFaults() == 0) {
        EXPECT_TRUE(ok);
        EXPECT_TRUE(ReadFileOrEmpty(path_) == s1_) << "a run without a fault is the reference run";
        EXPECT_EQ(n, writes_ + 1);
        return;
      }
      EXPECT_FALSE(ok) << "the engine reported success despite a failed write";
      if (after) after(fs);
      CheckConsistent();
      if (HasFailure()) return;
    }
  }

  ScopedStateDir state_;
  TempDir dir_;
  std::string path_ = dir_.File("crash.zdb");
  platform::FixedClock clock_{46000.5};
  Model model_;
  std::string s0_, s1_;
  uint64_t writes_ = 0;
  bool torn_writes_ = false;  // a short write may leave one header half new
};

// Which unsynced writes still reach the disk when the power goes.
const struct {
  const char* name;
  std::function<bool(const FaultFileSystem::UnsyncedWrite&)> survives;
} kLosses[] = {
    {"all unsynced writes lost", {}},
    {"odd writes survive", [](const auto& w) { return w.number % 2 == 1; }},
    {"even writes survive", [](const auto& w) { return w.number % 2 == 0; }},
};

TEST_F(Crash, PowerCutAtEveryWrite) {
  for (const auto& loss : kLosses) {
    ForEachWrite(
        loss.name, [](FaultFileSystem& fs, uint64_t n) { fs.CutPowerAtWrite(n); },
        [&](FaultFileSystem& fs) {
          EXPECT_TRUE(fs.PowerIsCut());
          ASSERT_EQ(fs.DropUnsyncedData(loss.survives), 0);
        });
    if (HasFailure()) return;
  }
}

TEST_F(Crash, FailedWriteAtEveryWrite) {
  using Failure = FaultFileSystem::WriteFailure;
  for (Failure how : {Failure::kError, Failure::kShortWrite}) {
    torn_writes_ = how == Failure::kShortWrite;
    ForEachWrite(how == Failure::kError ? "write error" : "short write",
                 [how](FaultFileSystem& fs, uint64_t n) { fs.FailWrite(n, how); });
    if (HasFailure()) return;
  }
}

TEST_F(Crash, FailedSyncKeepsTheLastCleanClose) {
  WriteFile(path_, s0_);
  FaultFileSystem fs;
  fs.SetSyncFails(true);
  EXPECT_FALSE(Session(&fs, nullptr));
  std::string now = ReadFileOrEmpty(path_);
  EXPECT_TRUE(Slice(now, 0, 4096) == Slice(s0_, 0, 4096)) << "no header after a failed sync";
  ASSERT_EQ(fs.DropUnsyncedData(), 0);
  EXPECT_TRUE(ReadFileOrEmpty(path_) == s0_);
  CheckConsistent();
}

TEST_F(Crash, RefusalsAfterAFailedWriteNameItsCause) {
  // The first append of a session fails; everything refused afterwards says
  // why, so the fatal line of the cycle is not a bare "not writable".
  WriteFile(path_, s0_);
  FaultFileSystem fs;
  fs.FailWrite(1);
  ZDB_DataBaseEngine db(&fs);
  ASSERT_GE(db.OpenDatabase(path_, true), 0) << db.LastErrorMessage();
  std::vector<uint8_t> record(1024, 7);
  const int section = db.FindSection("devices");
  ASSERT_GE(section, 0);
  EXPECT_EQ(db.AppendRecord(section, record.size(), record.data()), -73);
  EXPECT_THAT(db.LastErrorMessage(), ::testing::HasSubstr("Input/output error"));
  EXPECT_EQ(db.WriteUserHeader(record.data(), 1024), -130);
  EXPECT_THAT(db.LastErrorMessage(), ::testing::HasSubstr("not writable since a write failed"));
  EXPECT_THAT(db.LastErrorMessage(), ::testing::HasSubstr("Input/output error"));
  EXPECT_EQ(db.AppendRecord(section, record.size(), record.data()), -101);
  EXPECT_THAT(db.LastErrorMessage(), ::testing::HasSubstr("Input/output error"));
}

}  // namespace
}  // namespace vtx::engine

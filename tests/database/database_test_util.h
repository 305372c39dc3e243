// Helpers shared by the database engine tests: a fixture with its own state
// folder and database path, byte access to stored fields, and a file layer
// that records (and can fail) what the engine does to its file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/database/zdb_database.h"
#include "engine/database/zdb_format.h"
#include "platform/files/files.h"
#include "tests/support/forwarding_fs.h"
#include "tests/support/temp_dir.h"

namespace vtx::engine::dbtest {

template <typename T>
T Get(const std::string& bytes, uint64_t offset) {
  T v{};
  if (offset + sizeof v <= bytes.size()) std::memcpy(&v, bytes.data() + offset, sizeof v);
  return v;
}

template <typename T>
void Put(std::string* bytes, uint64_t offset, T v) {
  if (offset + sizeof v > bytes->size()) bytes->resize(offset + sizeof v);
  std::memcpy(bytes->data() + offset, &v, sizeof v);
}

// A record whose bytes tell which record it is.
inline std::vector<uint8_t> Pattern(uint64_t size, uint32_t seed) {
  std::vector<uint8_t> r(size);
  for (uint64_t i = 0; i < size; ++i) r[i] = static_cast<uint8_t>(seed * 131 + i * 7 + (i >> 8));
  return r;
}

class DatabaseTest : public ::testing::Test {
 protected:
  std::string Path() const { return dir_.File("test.zdb"); }
  std::string Bytes() const { return testing::ReadFileOrEmpty(Path()); }

  // A new database open for writing in db_.
  void Create(uint32_t flags = 0) {
    ASSERT_EQ(db_.CreateDatabase(Path(), zdb::kApplicationId, flags), 1) << db_.LastErrorMessage();
  }
  int Reopen(bool for_writing) {
    db_.CloseDatabase(true, false, 0);
    return db_.OpenDatabase(Path(), for_writing);
  }

  testing::ScopedStateDir state_;  // the cache reads its settings from here
  testing::TempDir dir_;
  ZDB_DataBaseEngine db_;
};

// Records every write and sync on the files it opens; optionally fails the
// write numbered fail_write (1 = the first write after arming).
class RecordingFs final : public vtx::testing::ForwardingFileSystem {
 public:
  struct Op {
    char kind;  // 'w' write, 's' sync
    int64_t position;
    size_t size;
  };

  int Open(const std::string& path, platform::Disposition d, unsigned flags,
           std::unique_ptr<platform::File>* out) override {
    std::unique_ptr<platform::File> inner;
    int rc = base().Open(path, d, flags, &inner);
    if (rc == 0) *out = std::make_unique<RecordingFile>(this, std::move(inner));
    return rc;
  }

  std::vector<Op> ops;
  int fail_write = 0;    // 0: never
  int64_t short_by = 0;  // > 0: the failing write is short by this much, else -EIO

 private:
  class RecordingFile final : public vtx::testing::ForwardingFile {
   public:
    RecordingFile(RecordingFs* fs, std::unique_ptr<platform::File> inner)
        : ForwardingFile(std::move(inner)), fs_(fs) {}
    int64_t WriteAt(const void* d, size_t s, int64_t o) override {
      fs_->ops.push_back({'w', o, s});
      if (fs_->fail_write > 0 && --fs_->fail_write == 0) {
        if (fs_->short_by <= 0 || static_cast<size_t>(fs_->short_by) > s) return -5;
        return inner().WriteAt(d, s - static_cast<size_t>(fs_->short_by), o);
      }
      return inner().WriteAt(d, s, o);
    }
    int Sync() override {
      fs_->ops.push_back({'s', 0, 0});
      return inner().Sync();
    }

   private:
    RecordingFs* fs_;
  };
};

}  // namespace vtx::engine::dbtest

namespace vtx::engine::dbtest {

inline zdb::BlockHeader HeaderAt(const std::string& bytes, uint64_t position) {
  return Get<zdb::BlockHeader>(bytes, position);
}

// Block positions of every section by sequence, followed through the file.
inline std::vector<std::vector<uint64_t>> Chains(const std::string& bytes) {
  auto fh = Get<zdb::FileHeader>(bytes, 0);
  std::vector<std::vector<uint64_t>> chains(fh.SectionCount);
  for (uint32_t s = 0; s < fh.SectionCount && s < 64; ++s) {
    uint64_t p = fh.NewestBlock[s];
    while (p != 0 && chains[s].size() < 1000) {
      chains[s].insert(chains[s].begin(), p);
      p = HeaderAt(bytes, p).PreviousBlock;
    }
  }
  return chains;
}

// Starts a new, empty newest block of `section` the way the engine would
// have written it: a legal file no sequence of appends leaves behind.
inline void AddEmptyBlock(std::string* bytes, uint32_t section) {
  auto fh = Get<zdb::FileHeader>(*bytes, 0);
  uint64_t p = fh.NewestBlock[section], q = fh.EndOfFile;
  zdb::BlockHeader old = HeaderAt(*bytes, p), next = old;
  ++next.Sequence;
  next.Position = q;
  next.Used = zdb::kBlockHeaderSize;
  next.RecordCount = 0;
  next.PreviousBlock = p;
  next.NextBlock = 0;
  old.NextBlock = q;
  Put(bytes, p, old);
  if (bytes->size() < q) bytes->resize(q);
  Put(bytes, q, next);
  fh.NewestBlock[section] = q;
  fh.EndOfFile = q + next.BlockSize;
  Put(bytes, 0, fh);
}

}  // namespace vtx::engine::dbtest

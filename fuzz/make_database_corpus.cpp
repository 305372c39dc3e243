// Writes the seed corpus of fuzz_database: a few small valid databases made
// by the engine, with blocks of 512 bytes so that each file stays a few KB.
//
//   build-fuzz/bin/make_database_corpus fuzz/corpus/database
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/database/zdb_database.h"
#include "platform/datetime/datetime.h"

using vtx::engine::ZDB_DataBaseEngine;
namespace zdb = vtx::engine::zdb;

namespace {

void Check(bool ok, const char* what, const ZDB_DataBaseEngine& db) {
  if (ok) return;
  std::fprintf(stderr, "make_database_corpus: %s: %s\n", what, db.LastErrorMessage().c_str());
  std::exit(1);
}

void Append(ZDB_DataBaseEngine* db, int section, size_t size, int fill) {
  std::vector<unsigned char> record(size, static_cast<unsigned char>(fill));
  Check(db->AppendRecord(section, size, record.data()) > 0, "append", *db);
}

using Fill = void (*)(ZDB_DataBaseEngine*);

struct Seed {
  const char* name;
  uint32_t creation_flags;
  Fill fill;
};

const Seed kSeeds[] = {
    {"empty.zdb", 0, [](ZDB_DataBaseEngine*) {}},
    {"fixed.zdb", 0,
     [](ZDB_DataBaseEngine* db) {
       int s = db->AddSection(zdb::kSectionRecordsCarryAddress, 512, 64, "Fixed");
       for (int i = 0; i < 9; ++i) Append(db, s, 64, 0x10 + i);  // three blocks
     }},
    {"mixed.zdb", 0,
     [](ZDB_DataBaseEngine* db) {
       int a = db->AddSection(0, 512, 0, "Any size");
       int b = db->AddSection(zdb::kSectionNoDiskCache, 512, 128, "Fixed 128");
       Append(db, a, 100, 0xA1);
       Append(db, b, 128, 0xB1);
       Append(db, a, 200, 0xA2);
       Append(db, a, 700, 0xA3);  // larger than a block: a block of its own
       Append(db, b, 128, 0xB2);
       Append(db, a, 1, 0xA4);
       const char user[] = "user header";
       db->WriteUserHeader(user, sizeof user);
     }},
    {"offset8192.zdb", zdb::kCreateFirstBlockAt8192,
     [](ZDB_DataBaseEngine* db) {
       int s = db->AddSection(0, 512, 0, "Late start");
       Append(db, s, 64, 0xC1);
     }},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_database_corpus FOLDER\n");
    return 2;
  }
  // The block cache reads its sizes from the registry: keep it out of the
  // machine's state folder.
  char state[] = "/tmp/make_database_corpus.XXXXXX";
  if (!mkdtemp(state)) return 1;
  setenv("VTX_STATE_DIR", state, 1);
  vtx::platform::FixedClock clock(vtx::platform::EncodeDateTime(2025, 1, 1, 12, 0, 0));
  vtx::platform::SetClockForTesting(&clock);
  for (const Seed& seed : kSeeds) {
    std::string path = std::string(argv[1]) + "/" + seed.name;
    std::remove(path.c_str());
    ZDB_DataBaseEngine db;
    Check(db.CreateDatabase(path, zdb::kApplicationId, seed.creation_flags) >= 0, "create", db);
    seed.fill(&db);
    Check(db.CloseDatabase(true, false, 0) == 1, "close", db);
  }
  return 0;
}

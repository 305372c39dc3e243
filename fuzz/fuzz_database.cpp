// Any bytes as a database file.  Opening, walking every section block by
// block and reading records at a few addresses must neither crash nor hang,
// whether the file is opened for reading or for writing, and opening for
// writing and closing without a flush must leave every byte as it was.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/database/zdb_database.h"
#include "platform/files/files.h"

using vtx::engine::ZDB_DataBaseEngine;
namespace zdb = vtx::engine::zdb;
namespace platform = vtx::platform;

namespace {

std::string g_dir;

[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "database fuzz: %s\n", what);
  std::abort();
}

void WriteWhole(const std::string& path, const uint8_t* data, size_t size) {
  std::unique_ptr<platform::File> f;
  if (platform::DefaultFileSystem().Open(path, platform::Disposition::kCreateAlways,
                                         platform::kFileRead | platform::kFileWrite, &f) != 0 ||
      (size > 0 && f->WriteAt(data, size, 0) != static_cast<int64_t>(size))) {
    Broken("cannot write the input file");
  }
}

std::vector<uint8_t> ReadWhole(const std::string& path) {
  std::unique_ptr<platform::File> f;
  if (platform::DefaultFileSystem().Open(path, platform::Disposition::kOpenExisting,
                                         platform::kFileRead, &f) != 0) {
    Broken("cannot reopen the input file");
  }
  int64_t size = f->Size();
  std::vector<uint8_t> bytes(static_cast<size_t>(size < 0 ? 0 : size));
  if (!bytes.empty() && f->ReadAt(bytes.data(), bytes.size(), 0) != size) {
    Broken("cannot read the input file back");
  }
  return bytes;
}

// Reads every block of every section, newest first, as the layer above does,
// then records at addresses the file suggests and at one the input names.
void Walk(ZDB_DataBaseEngine* db, const uint8_t* data, size_t size) {
  uint32_t sections = db->Info() ? db->Info()->SectionCount : 0;
  std::vector<uint8_t> record(2048);
  for (uint32_t s = 0; s < sections && s < zdb::kMaxSections; ++s) {
    uint32_t sequence = 0xFFFFFFFF;
    for (;;) {
      uint8_t* block = nullptr;
      uint64_t got = 0;
      if (db->ReadBlock(s, &sequence, &block, &got) != 1) break;
      if (got < zdb::kBlockHeaderSize) Broken("a block shorter than its header was handed out");
      // Touch the whole buffer so that ASan sees it has the size reported.
      volatile uint8_t sink = 0;
      for (uint64_t i = 0; i < got; i += 64) sink = sink ^ block[i];
      sink = sink ^ block[got - 1];
      if (db->FreeBlock(block) != 1) Broken("FreeBlock refused a buffer ReadBlock gave");
      if (sequence == 0) break;
      --sequence;
    }
    uint32_t newest = db->SectionHeader(static_cast<int>(s)).Sequence;
    for (uint64_t offset : {uint64_t{256}, uint64_t{320}, uint64_t{1024}}) {
      db->ReadRecord(zdb::PackAddress(s, newest, offset), record.data(), 64);
      db->ReadRecord(zdb::PackAddress(s, 0, offset), record.data(), 1024);
    }
  }
  if (size >= 8) {
    uint64_t address = 0;
    std::memcpy(&address, data + size - 8, 8);
    db->ReadRecord(address, record.data(), 16 + (data[0] & 0x3F) * 16);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/fuzz_database.XXXXXX";
  if (!mkdtemp(pattern)) Broken("mkdtemp failed");
  g_dir = pattern;
  // The block cache reads its sizes from the registry: keep it in here.
  setenv("VTX_STATE_DIR", g_dir.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string read_path = g_dir + "/read.zdb";
  const std::string write_path = g_dir + "/write.zdb";
  WriteWhole(read_path, data, size);
  WriteWhole(write_path, data, size);
  {
    ZDB_DataBaseEngine db;
    if (db.OpenDatabase(read_path, false) >= 0) {
      Walk(&db, data, size);
      db.CloseDatabase(true, false, 0);
    }
  }
  {
    ZDB_DataBaseEngine db;
    if (db.OpenDatabase(write_path, true) >= 0) {
      Walk(&db, data, size);
      db.CloseDatabase(true, true, 0);
    }
  }
  for (const std::string* path : {&read_path, &write_path}) {
    std::vector<uint8_t> after = ReadWhole(*path);
    if (after.size() != size || (size > 0 && std::memcmp(after.data(), data, size) != 0)) {
      Broken(path == &read_path
                 ? "opening for reading changed the file"
                 : "opening for writing and closing without a flush changed the file");
    }
  }
  return 0;
}

// vtx-db engine: the engine's header, kept in the first 1024 bytes of the
// database's user header area, shown field by field.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "engine/database/zdb_database.h"
#include "engine/model/engine_data_store.h"

namespace vtx::tools {

// The engine header of an open database; a negative result with *error set
// when the user header cannot be read.
int ReadEngineHeader(engine::ZDB_DataBaseEngine* db, engine::EngineDataStore* store,
                     std::string* error);

// "yyyy-mm-dd hh:nn:ss" of a packed time (minute resolution), "---" for 0,
// "(not a packed time)" for a minute of the day beyond 24:00.
std::string PackedTimeText(uint32_t packed);

// "0x" and 16 hex digits.
std::string Hex16(uint64_t v);

int PrintEngineHeader(engine::ZDB_DataBaseEngine* db, bool json, std::ostream& out,
                      std::string* error);

}  // namespace vtx::tools

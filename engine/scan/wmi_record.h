// The WMI record a worker exchanges with the connector: its creation, its
// query text, and its release with everything the library left in it.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/scan/connector_binding.h"
#include "engine/scan/connector_records.h"

namespace vtx::engine {

// The engine's token in every record (seven characters).
inline constexpr const char* kCallerToken = "VTXSCAN";

// A zero-filled record for the device name at address (first octet in the
// most significant byte): the caller token and the namespace path
// "\\" + name + "\root\cimv2" (cut to its buffer).  None when memory runs
// out.
connector::WMI_Interface* NewWmiRecord(std::string_view name, uint32_t address);

// Puts text (at most 1023 characters) into the record's query buffer,
// allocated when missing.  1, or -1 when memory runs out.
int SetWmiQuery(connector::WMI_Interface* rec, std::string_view text);

// Frees the record and every buffer it points to: the caller token, the
// query text, the library's buffers, the result block with its row lists
// and texts, the rows of the last query.  The interface objects are the
// library's: only CleanMemory releases them, so they are left alone.
void ReleaseWmiRecord(connector::WMI_Interface* rec);

// The end of a worker's WMI use: CleanMemory(*rec, true, true).  When the
// library refuses (a negative result), the record's interface pointers are
// cleared and the record is abandoned: neither released nor *rec changed,
// and the library stays loaded.  Otherwise the library is unloaded, the
// record released and *rec set to none.  Returns CleanMemory's result;
// nothing is done (0) when there is no record or no library.
int EndWmi(ConnectorLibrary* library, connector::WMI_Interface** rec);

}  // namespace vtx::engine

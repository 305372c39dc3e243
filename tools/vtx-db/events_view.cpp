/*
 * Shows the events block named by the engine header as a table or as JSON. The names of domains,
 * stored records and monitors are read first, then the block is fetched, decoded and checked
 * against the header, and each event is joined with those names by id. A damaged block does not
 * stop the output: the events decoded before the damage are shown and the problem is reported with
 * them. Broken section chains are reported last, and only if the block itself raised no problem.
 */
#include "tools/vtx-db/events_view.h"

#include <map>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/database/mount.h"
#include "engine/model/address_text.h"
#include "engine/model/ansi_utf8.h"
#include "engine/model/dynamic_data.h"
#include "engine/model/engine_data_store.h"
#include "engine/model/event_object.h"
#include "engine/model/monitor_object.h"
#include "engine/monitors/monitor_lookups.h"
#include "tools/vtx-db/devices_view.h"
#include "tools/vtx-db/engine_view.h"
#include "tools/vtx-db/event_records.h"
#include "tools/vtx-db/monitor_names.h"
#include "tools/vtx-db/record_chain.h"
#include "tools/vtx-db/record_text.h"
#include "tools/vtx-db/stored_records.h"
#include "tools/vtx-db/text_table.h"

namespace vtx::tools {
namespace {

using Json = nlohmann::ordered_json;
using engine::DynamicDataRecord;
using engine::MonitorObjectRecord;

// No cycle stores anywhere near this much; a larger size is a damaged
// header, refused before anything is allocated.
constexpr uint32_t kMaxEventsBlock = 64u << 20;
// A domain event's subject: the DomainId, sign-extended, with bit 31 set.
constexpr uint32_t kDomainSubject = 0x80000000u;
// The monitor kind whose port probes end their data with the address.
constexpr uint8_t kPortProbeKind = 2;

// Monitors leave name empty, as they are shown by their kind alone.
struct Named {
  std::string name;  // UTF-8
  uint8_t kind = 0;  // DeviceType or MonitorKind
  bool deleted = false;
};

// Lookup tables for the ids in events. The three section indexes are filled while reading and used
// at the end of PrintEvents to report a broken chain.
struct Names {
  std::map<uint32_t, Named> records, monitors;  // a live record wins
  std::map<int16_t, std::string> domains;
  int dynamic_index = -1, domain_index = -1, monitor_index = -1;
};

// Files a record under its id when several share it: the first one stays, unless it is deleted and
// a live one follows. A deleted "A" then a live "B" gives "B"; a second live one changes nothing.
// emplace is given a copy of n, so n is still whole for the move.
void Keep(std::map<uint32_t, Named>* map, uint32_t id, Named n) {
  auto [it, added] = map->emplace(id, n);
  if (!added && it->second.deleted && !n.deleted) it->second = std::move(n);
}

// Stops at the first section that cannot be read. The indexes set up to then stay in names.
int ReadNames(engine::ZDB_DataBaseEngine* db, const DbSummary& summary, Names* names,
              std::string* error) {
  int rc = ReadDomainNames(db, summary, &names->domain_index, &names->domains, error);
  if (rc < 0) return rc;
  rc = ForEachStored<DynamicDataRecord>(
      db, summary, engine::kDynamicTitle, &names->dynamic_index,
      [&](const StoredRecord<DynamicDataRecord>& s) {
        const DynamicDataRecord& r = s.record;
        Keep(&names->records, r.DeviceId,
             {AnsiFieldText(r.Name, sizeof r.Name), r.DeviceType(), r.IsDeleted()});
      },
      error);
  if (rc < 0) return rc;
  return ForEachStored<MonitorObjectRecord>(
      db, summary, engine::kMonitorTitle, &names->monitor_index,
      [&](const StoredRecord<MonitorObjectRecord>& s) {
        const MonitorObjectRecord& r = s.record;
        Keep(&names->monitors, r.MonitorId, {{}, r.MonitorKind, r.IsDeleted()});
      },
      error);
}

// name points into the Names it was looked up in, so that object must outlive this one. name is
// set whenever type is, which EventRow relies on when it reads *s.name.
struct Subject {
  const char* type = nullptr;  // "device", "user", "domain"; null: not stored
  int64_t id = 0;
  const std::string* name = nullptr;
  bool deleted = false;
};

// Bit 31 tells a domain from a stored record. 0xFFFFFFFE has it set and its low 16 bits are
// 0xFFFE, so it means domain -2; 0x80000003 means domain 3. An id that is not found is still
// returned, with type null.
Subject FindSubject(const Names& names, uint32_t subject) {
  Subject s;
  if (subject & kDomainSubject) {
    const int16_t id = static_cast<int16_t>(subject & 0xFFFF);
    s.id = id;
    auto it = names.domains.find(id);
    if (it != names.domains.end()) {
      s.type = "domain";
      s.name = &it->second;
    }
    return s;
  }
  s.id = subject;
  auto it = names.records.find(subject);
  if (it != names.records.end()) {
    // Users and devices share one section and one id space; type 0 marks a user.
    s.type = it->second.kind == 0 ? "user" : "device";
    s.name = &it->second.name;
    s.deleted = it->second.deleted;
  }
  return s;
}

// Port probes list the ports that refused; an IP range monitor's events end
// with the address probed, also when no port refused.
struct EventData {
  std::vector<uint32_t> ports;
  bool has_address = false;
  uint32_t address = 0;
};

// Splits the data values by kind: an IP range event with the values 80, 443 and X gives the ports
// 80 and 443 and the address X, and with X alone it gives no ports. For other kinds than these two
// the result stays empty and the callers fall back on the raw values.
EventData DecodeData(const EventRecord& e) {
  EventData d;
  if (e.kind == engine::kEventKindIpRange && !e.data.empty()) {
    d.ports.assign(e.data.begin(), e.data.end() - 1);
    d.has_address = true;
    d.address = e.data.back();
  } else if (e.kind == kPortProbeKind) {
    d.ports = e.data;
  }
  return d;
}

// An engine event's code is not a monitor id, so it must not be looked up as one.
bool HasMonitor(const EventRecord& e) {
  return e.kind != engine::kEventKindEngine;
}

// Gives the stored numbers beside what they were resolved to, so an unknown id or kind can still
// be read. What could not be resolved is null.
Json EventJson(const EventRecord& e, const Names& names) {
  const Subject s = FindSubject(names, e.subject);
  const EventData d = DecodeData(e);
  const char* kind_name = EventKindName(e.kind);
  Json j;
  j["offset"] = e.offset;
  j["length"] = e.length;
  j["code"] = e.code;
  j["kind"] = e.kind;
  j["kind_name"] = kind_name ? Json(kind_name) : Json();
  j["flags"] = e.flags;
  j["flag_names"] = EventFlagNames(e.kind, e.flags);
  j["subject_id"] = e.subject;
  // Subject 0 means none and gives null; an id that is not stored gives an object with its id but
  // a null type and name.
  j["subject"] = e.subject == 0 ? Json()
                                : Json{{"type", s.type ? Json(s.type) : Json()},
                                       {"id", s.id},
                                       {"name", s.name ? Json(*s.name) : Json()},
                                       {"deleted", s.deleted}};
  // Stays null for an engine event.
  Json monitor;
  if (HasMonitor(e)) {
    auto it = names.monitors.find(e.code);
    const bool stored = it != names.monitors.end();
    monitor = {{"id", e.code},
               {"kind", stored ? Json(it->second.kind) : Json()},
               {"kind_name", stored ? Json(engine::MonitorKindName(it->second.kind)) : Json()},
               {"deleted", stored ? Json(it->second.deleted) : Json()}};
  }
  j["monitor"] = monitor;
  j["value"] = e.value;
  j["data"] = e.data;
  j["ports"] = d.ports;
  j["address"] = d.has_address ? Json(engine::DottedIPv4(d.address)) : Json();
  j["text"] = engine::AnsiToUtf8(e.text);
  return j;
}

std::string Join(const std::vector<uint32_t>& values) {
  std::string out;
  for (uint32_t v : values) out += (out.empty() ? "" : ",") + std::to_string(v);
  return out;
}

// The cells must keep the order of the column titles in PrintEvents.
std::vector<std::string> EventRow(const EventRecord& e, const Names& names) {
  const char* kind_name = EventKindName(e.kind);
  std::string subject = "-";
  if (e.subject != 0) {
    const Subject s = FindSubject(names, e.subject);
    subject = s.type ? std::string(s.type) + " " + std::to_string(s.id) + " " +
                           OrDash(Printable(*s.name)) + (s.deleted ? " (deleted)" : "")
                     : std::to_string(s.id) + " (not stored)";
  }
  std::string monitor = "-";
  if (HasMonitor(e)) {
    auto it = names.monitors.find(e.code);
    monitor = std::to_string(e.code) + " " +
              (it == names.monitors.end() ? std::string("(not stored)")
                                          : std::string(engine::MonitorKindName(it->second.kind)) +
                                                (it->second.deleted ? " (deleted)" : ""));
  }
  const EventData d = DecodeData(e);
  std::string data;
  if (!d.ports.empty()) data = "ports " + Join(d.ports);
  if (d.has_address)
    data += (data.empty() ? "" : " ") + ("address " + engine::DottedIPv4(d.address));
  // Raw values appear only if neither ports nor an address came out of them, so no data is shown
  // twice or lost.
  if (data.empty() && !e.data.empty()) data = "values " + Join(e.data);
  return {std::to_string(e.offset),
          std::to_string(e.kind) + (kind_name ? std::string(" ") + kind_name : ""),
          FlagsCell(e.flags, EventFlagNames(e.kind, e.flags), UnnamedEventFlags(e.kind, e.flags)),
          subject,
          monitor,
          Hex32(e.value),
          OrDash(data),
          OrDash(Printable(engine::AnsiToUtf8(e.text)))};
}

// Reads and decodes the block; what is wrong with it, or empty.
std::string ReadBlock(engine::ZDB_DataBaseEngine* db, const DbSummary& summary,
                      const engine::EngineDataStore& store, EventsBlock* block) {
  // The checks run from the cheapest to the last: section, address, size, reading, decoding, and
  // then whether the block agrees with the header. Once decoding has begun, *block may hold events
  // even if a problem is returned.
  const uint64_t address = store.EventsAddress;
  const uint32_t size = store.EventsBlockSize;
  const int index = db->FindSection(engine::kEventTitle);
  if (index < 0 || index >= static_cast<int>(summary.sections.size())) {
    return "the file has no section \"" + std::string(engine::kEventTitle) + "\" to hold it";
  }
  // Bit 63 must be clear; the six bits below it are the section index. 0x0600000000000000 >> 57 is
  // 3, so that address lies in section 3.
  if ((address >> 63) != 0 || (address >> 57) != static_cast<uint64_t>(index)) {
    return "EventsAddress points outside " + SectionName(summary, index) + " (into section " +
           std::to_string(address >> 57) + ")";
  }
  // The size comes from the file and decides the allocation below, so it is limited first.
  if (size < kEventsHeadSize || size > kMaxEventsBlock) {
    return "EventsBlockSize " + std::to_string(size) + " is not the size of an events block";
  }
  std::vector<uint8_t> bytes(size);
  int rc = db->ReadRecord(address, bytes.data(), size);
  if (rc < 0) return "cannot be read: " + DescribeResult(rc, *db);
  std::string problem = DecodeEvents(bytes.data(), size, block);
  // A block begins with its own address. Another value there means that the header leads to some
  // other data, even if it happens to decode.
  if (problem.empty() && block->own_address != address) {
    problem = "it holds the address " + Hex16(block->own_address) + ": not the block stored there";
  }
  // Only a used length below size can get here, since DecodeEvents has already reported a longer
  // one.
  if (problem.empty() && block->used != size) {
    problem = "its used length " + std::to_string(block->used) +
              " is not the engine header's EventsBlockSize " + std::to_string(size);
  }
  return problem;
}

}  // namespace

int PrintEvents(engine::ZDB_DataBaseEngine* db, const DbSummary& summary, bool json,
                std::ostream& out, std::string* error) {
  engine::EngineDataStore store{};
  int rc = ReadEngineHeader(db, &store, error);
  if (rc < 0) return rc;
  Names names;
  if (ReadNames(db, summary, &names, error) < 0) return -1;
  EventsBlock block;
  std::string problem;
  bool read = false;
  if (store.EventsAddress != 0) {
    problem = ReadBlock(db, summary, store, &block);
    // used stays 0 if the block was refused before decoding; JSON then gives null for the used
    // length.
    read = block.used != 0;
    if (!problem.empty())
      problem = "events block at " + Hex16(store.EventsAddress) + ": " + problem;
  }
  if (json) {
    Json events = Json::array();
    for (const EventRecord& e : block.events) events.push_back(EventJson(e, names));
    Json j;
    j["events_address"] = store.EventsAddress ? Json(Hex16(store.EventsAddress)) : Json();
    j["events_block_size"] = store.EventsBlockSize;
    j["used_length"] = read ? Json(block.used) : Json();
    j["fixed_time"] = store.EventsFixedTime ? Json(PackedTimeText(store.EventsFixedTime)) : Json();
    j["fixed_time_packed"] = store.EventsFixedTime;
    j["events"] = events;
    j["error"] = problem.empty() ? Json() : Json(problem);
    // Names and texts come from the file and need not be UTF-8.
    out << j.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
  } else if (store.EventsAddress == 0) {
    // Having no block is a normal state and sets no problem.
    out << "no events block stored\n";
  } else {
    out << "events block " << Hex16(store.EventsAddress) << ", " << store.EventsBlockSize
        << " bytes, stored " << OrDash(PackedTimeOrEmpty(store.EventsFixedTime)) << ", "
        << block.events.size() << " event(s)\n";
    TextTable table({"offset", "kind", "flags", "subject", "monitor", "value", "data", "text"});
    for (const EventRecord& e : block.events) table.AddRow(EventRow(e, names));
    if (!table.empty()) table.Print(out);
    if (!problem.empty()) out << problem << "\n";
  }
  *error = problem;
  // The first problem wins: the block's own, then the chains of the stored records, the domains
  // and the monitors. By now the output is written, so a result of -1 can come with a full
  // listing.
  for (int index : {names.dynamic_index, names.domain_index, names.monitor_index}) {
    if (error->empty()) *error = ChainProblem(summary, index);
  }
  return error->empty() ? 0 : -1;
}

}  // namespace vtx::tools

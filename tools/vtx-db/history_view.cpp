/*
 * Shows how a device's state changed over time, from two linked chains of older states. BasicChain
 * and PlusChain start with the copy inside the device record and follow its previous-state
 * addresses, collecting decoded fields newest first. ChainJson and PrintChain then compare each
 * older state with its newer neighbour. PrintHistory looks the device up by text and hands it to
 * PrintHistoryOf, which prints both chains before it reports what went wrong in them.
 */
#include "tools/vtx-db/history_view.h"

#include <cstdio>
#include <vector>

#include "engine/database/mount.h"
#include "tools/vtx-db/engine_view.h"
#include "tools/vtx-db/record_chain.h"
#include "tools/vtx-db/record_text.h"
#include "tools/vtx-db/state_fields.h"

namespace vtx::tools {
namespace {

using Json = nlohmann::ordered_json;
using engine::DynamicDataBasic;
using engine::DynamicDataPlus;
using engine::DynamicDataRecord;

// Fields are decoded once, when the chain is read, and serve both for display and for comparison.
struct State {
  uint64_t address = 0;  // 0: the stored record's own state
  uint32_t state_time = 0, confirmed_time = 0;
  std::vector<StateField> fields;
};

// states holds at least the current state, because the walks store a state before they follow its
// link.
struct Chain {
  const char* label;  // "basic", "extended"
  bool has_confirmed;
  std::vector<State> states;  // newest first
  std::string error;          // why the chain ended early
};

// b is a working copy that links.Next overwrites with the next older state. A state is stored at
// the top of the next round, after its owner was checked, so one belonging to another device ends
// the chain without being shown.
Chain BasicChain(engine::ZDB_DataBaseEngine* db, const DbSummary& summary,
                 const DynamicDataRecord& device, const StoredNames& names) {
  Chain c{"basic", true, {}, {}};
  RecordChain links(db, summary, engine::kTrackingTitle);
  DynamicDataBasic b = device.Basic;
  uint64_t address = 0;
  for (;;) {
    c.states.push_back({address, b.StateTime, b.ConfirmedTime, BasicFields(b, names)});
    address = b.PreviousBasic;
    // Zero or a negative result ends the walk. The result itself is dropped; c.error alone tells
    // later code whether the chain broke.
    if (links.Next(address, &b, &c.error) <= 0) break;
    // A state stored before the device's first scan has no owner yet.
    if (b.OwnerId != 0 && b.OwnerId != device.DeviceId) {
      c.error = "address " + Hex16(address) + ": the record is a state of device " +
                std::to_string(b.OwnerId) + ", not of " + std::to_string(device.DeviceId);
      break;
    }
  }
  return c;
}

// Works like BasicChain on the other section, but without an owner check. The confirmed time is
// stored as 0 and not printed, since has_confirmed is false.
Chain PlusChain(engine::ZDB_DataBaseEngine* db, const DbSummary& summary,
                const DynamicDataRecord& device) {
  Chain c{"extended", false, {}, {}};
  RecordChain links(db, summary, engine::kMetaTitle);
  DynamicDataPlus p = device.Plus;
  uint64_t address = 0;
  for (;;) {
    c.states.push_back({address, p.StateTime, 0, PlusFields(p)});
    address = p.PreviousPlus;
    if (links.Next(address, &p, &c.error) <= 0) break;
  }
  return c;
}

// The changes of a state are those that led from it to the next newer one. With states A
// (current), B and C, B lists B to A, C lists C to B, and A has an empty array.
Json ChainJson(const Chain& c) {
  Json states = Json::array();
  for (size_t i = 0; i < c.states.size(); ++i) {
    const State& s = c.states[i];
    Json j;
    j["address"] = s.address ? Json(Hex16(s.address)) : Json();
    j["current"] = s.address == 0;
    PutTime(j, "state_time", s.state_time);
    if (c.has_confirmed) PutTime(j, "confirmed_time", s.confirmed_time);
    Json fields;
    for (const StateField& f : s.fields) fields[f.name] = f.json;
    j["fields"] = fields;
    Json changes = Json::array();
    if (i > 0) {
      for (const FieldChange& d : Differences(s.fields, c.states[i - 1].fields)) {
        changes.push_back(
            {{"field", d.older->name}, {"old", d.older->json}, {"new", d.newer->json}});
      }
    }
    j["changes"] = changes;
    states.push_back(j);
  }
  // Each inner pair starts with a string, so the JSON library builds an object here, not an array
  // of arrays.
  return {{"states", states}, {"error", c.error.empty() ? Json() : Json(c.error)}};
}

// The newest state is printed with all its fields and the older ones only with what differs, so an
// older value is found by reading down from the top.
void PrintChain(const Chain& c, std::ostream& out) {
  out << c.label << " state, newest first\n";
  for (size_t i = 0; i < c.states.size(); ++i) {
    const State& s = c.states[i];
    // "current" is padded to the 18 characters of a Hex16 address, which keeps the time columns
    // aligned.
    std::string line = "  " + (s.address ? Hex16(s.address) : std::string("current           "));
    line += "  state " + TimeCell(s.state_time);
    if (c.has_confirmed) line += "  confirmed " + TimeCell(s.confirmed_time);
    out << line << "\n";
    if (i == 0) {
      for (const StateField& f : s.fields) {
        char label[24];
        // Four blanks and a name padded to 18 make 22 characters, where the values line up.
        // snprintf cuts a name longer than 19 to fit the buffer.
        std::snprintf(label, sizeof label, "    %-18s", f.name);
        out << label << f.text << "\n";
      }
      continue;
    }
    const std::vector<FieldChange> changes = Differences(s.fields, c.states[i - 1].fields);
    if (changes.empty()) out << "    (no field differs)\n";
    for (const FieldChange& d : changes) {
      out << "    " << d.older->name << " " << d.older->text << " → " << d.newer->text << "\n";
    }
  }
}

}  // namespace

int PrintHistory(engine::ZDB_DataBaseEngine* db, const DbSummary& summary,
                 const std::string& device, bool json, std::ostream& out, std::string* error) {
  StoredRecord<DynamicDataRecord> s;
  StoredNames names;
  if (FindSubject(db, summary, device, false, &s, &names, error) < 0) return -1;
  return PrintHistoryOf(db, summary, s, names, json, out, error);
}

// Takes a record and names already looked up, so a caller that has them needs no second search.
int PrintHistoryOf(engine::ZDB_DataBaseEngine* db, const DbSummary& summary,
                   const StoredRecord<DynamicDataRecord>& s, const StoredNames& names, bool json,
                   std::ostream& out, std::string* error) {
  const DynamicDataRecord& r = s.record;
  // Both chains are read in full before any output. The order matters: the JSON branch picks them
  // by index, 0 for basic and 1 for extended.
  const Chain chains[] = {BasicChain(db, summary, r, names), PlusChain(db, summary, r)};
  const std::string name = AnsiFieldText(r.Name, sizeof r.Name);
  if (json) {
    Json j;
    j["device"] = {{"record_address", Hex16(s.address)},
                   {"name", name},
                   {"device_id", r.DeviceId},
                   {"type", r.DeviceType()},
                   {"type_name", engine::DeviceTypeName(r.DeviceType())},
                   {"history_count", r.HistoryCount},
                   {"deleted", r.IsDeleted()}};
    j["basic"] = ChainJson(chains[0]);
    j["extended"] = ChainJson(chains[1]);
    out << j.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
  } else {
    out << "device " << OrDash(Printable(name)) << ", id " << r.DeviceId << ", "
        << static_cast<int>(r.DeviceType()) << " " << engine::DeviceTypeName(r.DeviceType())
        << ", record " << Hex16(s.address) << (r.IsDeleted() ? ", deleted" : "") << "\n";
    for (const Chain& c : chains) PrintChain(c, out);
  }
  // Cleared because the loop appends to it. Two broken chains give one message joined by "; ".
  error->clear();
  for (const Chain& c : chains) {
    if (c.error.empty()) continue;
    if (!error->empty()) *error += "; ";
    *error += "history of device '" + name + "', " + c.label + " chain: " + c.error;
  }
  // A problem with the names is reported only when both chains are intact. Either kind makes the
  // result -1, although the history has been printed.
  if (error->empty()) *error = NamesProblem(summary, names);
  return error->empty() ? 0 : -1;
}

}  // namespace vtx::tools

#include "tools/vtx-db/usage_view.h"

#include <cstring>
#include <map>
#include <vector>

#include "engine/database/mount.h"
#include "tools/vtx-db/engine_view.h"
#include "tools/vtx-db/record_chain.h"
#include "tools/vtx-db/record_text.h"
#include "tools/vtx-db/state_fields.h"
#include "tools/vtx-db/text_table.h"

namespace vtx::tools {
namespace {

using Json = nlohmann::ordered_json;
using engine::DynamicDataBasic;
using engine::DynamicDataRecord;

// A usage block: the previous block's address, then 14 device ids (0 free).
struct UsageBlock {
  uint64_t previous;
  uint32_t slots[14];
};
// Blocks are copied in as raw bytes, so the struct must fill a chain record exactly: 8 + 14 * 4 =
// 64 bytes, with no padding.
static_assert(sizeof(UsageBlock) == kChainRecordSize);

// One occupied slot. A device can occur more than once, as repeats are not merged.
struct Seen {
  uint32_t device_id;
  uint64_t block;  // 0: the newest block, kept in the user's record
  int slot;
};

// A state copied out of its chain, with the address it was read from.
struct LinkedState {
  uint64_t address;
  DynamicDataBasic basic;
};

// Newest first: the newest block's slots from the last to the first, then
// each older block's likewise.
std::vector<Seen> ReadUsage(engine::ZDB_DataBaseEngine* db, const DbSummary& summary,
                            const DynamicDataRecord& user, std::string* error) {
  std::vector<Seen> seen;
  RecordChain links(db, summary, engine::kMetaTitle);
  UsageBlock block;
  // The newest block sits inside the user's record in the same layout, so the first round needs no
  // chain read.
  std::memcpy(&block, &user.Plus, sizeof block);
  uint64_t address = 0;
  for (;;) {
    for (int slot = 13; slot >= 0; --slot) {
      if (block.slots[slot] != 0) seen.push_back({block.slots[slot], address, slot});
    }
    // The link must be saved before Next overwrites block. It then labels the slots of the block
    // just read, while the first round ran with address 0.
    address = block.previous;
    // Zero or a negative result ends the walk; the devices gathered so far are still returned.
    if (links.Next(address, &block, error) <= 0) break;
  }
  return seen;
}

std::vector<LinkedState> ReadLinked(engine::ZDB_DataBaseEngine* db, const DbSummary& summary,
                                    const DynamicDataRecord& user, std::string* error) {
  std::vector<LinkedState> states;
  RecordChain links(db, summary, engine::kTrackingTitle);
  // s is the cursor as well as the record: its address is the link to follow, and Next fills its
  // basic part.
  LinkedState s{user.Basic.UserChain, {}};
  while (links.Next(s.address, &s.basic, error) > 0) {
    // A linked state is the user's, or the state the user's arrival
    // replaced (it had no user yet).
    const uint32_t owner = s.basic.UserId & kUserIdMask;
    // In the chain of user 7, a state of user 9 stops the walk before it is stored, so the result
    // holds only states of user 7 or of no user. The mask drops the bits of UserId that are not
    // part of the id.
    if (owner != 0 && owner != user.DeviceId) {
      *error = "address " + Hex16(s.address) + ": the record is a state of user " +
               std::to_string(owner) + ", not of " + std::to_string(user.DeviceId);
      break;
    }
    // push_back copies s, so the cursor can move on to the next link without changing the stored
    // state.
    states.push_back(s);
    s.address = s.basic.UserChain;
  }
  return states;
}

// The newest state known of the user on the device: its current state when
// the user is logged on there, else the newest linked state with the user.
struct Latest {
  // Doubles as the flag for a result: null means that no state of the user on the device is known.
  const char* where = nullptr;  // "current", "history" or none
  // Stays 0 for a current state, which is taken from the device's own record and not from a
  // chained one.
  uint64_t address = 0;
  uint32_t state_time = 0, confirmed_time = 0;
};

// The newest linked state with the user, by device: one pass over the chain.
std::map<uint32_t, const LinkedState*> NewestWithUser(uint32_t user,
                                                      const std::vector<LinkedState>& states) {
  std::map<uint32_t, const LinkedState*> newest;
  for (const LinkedState& s : states) {
    // The states run newest first and emplace ignores a key it already has, so the first state met
    // for a device stays. States without a user are skipped. The map points into the vector, which
    // must outlive it and not grow meanwhile.
    if ((s.basic.UserId & kUserIdMask) == user) newest.emplace(s.basic.OwnerId, &s);
  }
  return newest;
}

Latest LatestOn(uint32_t device, uint32_t user, const StoredNames& names,
                const std::map<uint32_t, const LinkedState*>& newest) {
  auto it = names.records.find(device);
  // The device's own record is tried first, since a user still logged on there has a state newer
  // than any linked one.
  if (it != names.records.end() && (it->second.basic.UserId & kUserIdMask) == user) {
    return {"current", 0, it->second.basic.StateTime, it->second.basic.ConfirmedTime};
  }
  auto found = newest.find(device);
  if (found == newest.end()) return {};
  const LinkedState& s = *found->second;
  return {"history", s.address, s.basic.StateTime, s.basic.ConfirmedTime};
}

Json Output(const StoredRecord<DynamicDataRecord>& u, const StoredNames& names,
            const std::vector<Seen>& seen, const std::vector<LinkedState>& states,
            const std::string& usage_error, const std::string& linked_error) {
  const DynamicDataRecord& r = u.record;
  Json j;
  j["user"] = {{"record_address", Hex16(u.address)},
               {"name", AnsiFieldText(r.Name, sizeof r.Name)},
               {"device_id", r.DeviceId},
               {"domain_id", r.DomainId()},
               {"domain_name", names.DomainOf(r.DomainId())},
               {"usage_count", r.UsageCount()},
               {"history_count", r.HistoryCount},
               {"deleted", r.IsDeleted()}};
  Json devices = Json::array();
  // Built once for all rows, so that each row costs a map lookup and not another pass over the
  // states.
  const auto newest = NewestWithUser(r.DeviceId, states);
  for (const Seen& s : seen) {
    Json d;
    d["device_id"] = s.device_id;
    d["name"] = names.NameOf(s.device_id);
    // Address 0 stands for the user's record, and becomes null here so that it is not mistaken for
    // a real block address.
    d["block_address"] = s.block ? Json(Hex16(s.block)) : Json();
    d["slot"] = s.slot;
    const Latest l = LatestOn(s.device_id, r.DeviceId, names, newest);
    d["state"] = l.where ? Json(l.where) : Json();
    d["state_address"] = l.address ? Json(Hex16(l.address)) : Json();
    PutTime(d, "state_time", l.state_time);
    PutTime(d, "confirmed_time", l.confirmed_time);
    devices.push_back(d);
  }
  j["devices"] = devices;
  Json linked = Json::array();
  for (const LinkedState& s : states) {
    Json d;
    d["address"] = Hex16(s.address);
    d["device_id"] = s.basic.OwnerId;
    d["device_name"] = names.NameOf(s.basic.OwnerId);
    // Can be 0 here, for a state that the user's arrival replaced.
    d["user_id"] = s.basic.UserId & kUserIdMask;
    PutTime(d, "state_time", s.basic.StateTime);
    PutTime(d, "confirmed_time", s.basic.ConfirmedTime);
    linked.push_back(d);
  }
  j["states"] = linked;
  // Both error keys are present in either case, null when the walk reported nothing, so a reader
  // of the JSON can tell a complete list from one cut short.
  j["usage_error"] = usage_error.empty() ? Json() : Json(usage_error);
  j["states_error"] = linked_error.empty() ? Json() : Json(linked_error);
  return j;
}

void PrintText(const Json& j, std::ostream& out) {
  const Json& u = j["user"];
  out << "user " << OrDash(Printable(u["name"].get<std::string>())) << ", id " << u["device_id"]
      << ", domain " << u["domain_id"] << " " << Printable(u["domain_name"].get<std::string>())
      << ", usage count " << u["usage_count"] << ", history count " << u["history_count"]
      << (u["deleted"].get<bool>() ? ", deleted" : "") << "\n";
  // Turns the nulls set by Output into "-"; get<std::string>() would throw on them.
  auto text = [](const Json& v) { return v.is_null() ? std::string("-") : v.get<std::string>(); };
  out << "devices, newest first\n";
  TextTable devices(
      {"  device-id", "device", "block", "slot", "state", "state-time", "confirmed-time"});
  for (const Json& d : j["devices"]) {
    // The state column packs two fields: "-" without a known state, the word "current" when there
    // is no address, and otherwise the address of the linked state.
    devices.AddRow({"  " + std::to_string(d["device_id"].get<uint32_t>()),
                    Printable(d["name"].get<std::string>()),
                    d["block_address"].is_null() ? "user record" : text(d["block_address"]),
                    std::to_string(d["slot"].get<int>()),
                    d["state"].is_null()           ? "-"
                    : d["state_address"].is_null() ? text(d["state"])
                                                   : text(d["state_address"]),
                    text(d["state_time"]), text(d["confirmed_time"])});
  }
  devices.Print(out);
  out << "states linked to the user, newest first\n";
  TextTable states({"  address", "device-id", "device", "user-id", "state-time", "confirmed-time"});
  for (const Json& d : j["states"]) {
    states.AddRow({"  " + text(d["address"]), std::to_string(d["device_id"].get<uint32_t>()),
                   Printable(d["device_name"].get<std::string>()),
                   std::to_string(d["user_id"].get<uint32_t>()), text(d["state_time"]),
                   text(d["confirmed_time"])});
  }
  states.Print(out);
}

}  // namespace

int PrintUsage(engine::ZDB_DataBaseEngine* db, const DbSummary& summary, const std::string& user,
               bool json, std::ostream& out, std::string* error) {
  StoredRecord<DynamicDataRecord> u;
  StoredNames names;
  if (FindSubject(db, summary, user, true, &u, &names, error) < 0) return -1;
  return PrintUsageOf(db, summary, u, names, json, out, error);
}

int PrintUsageOf(engine::ZDB_DataBaseEngine* db, const DbSummary& summary,
                 const StoredRecord<DynamicDataRecord>& u, const StoredNames& names, bool json,
                 std::ostream& out, std::string* error) {
  std::string usage_error, linked_error;
  const std::vector<Seen> seen = ReadUsage(db, summary, u.record, &usage_error);
  const std::vector<LinkedState> states = ReadLinked(db, summary, u.record, &linked_error);
  const Json j = Output(u, names, seen, states, usage_error, linked_error);
  if (json) {
    out << j.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
  } else {
    PrintText(j, out);
  }
  const std::string name = "usage of user '" + j["user"]["name"].get<std::string>() + "', ";
  error->clear();
  if (!usage_error.empty()) *error = name + "usage blocks: " + usage_error;
  if (!linked_error.empty()) {
    *error += (error->empty() ? name : "; " + name) + "linked states: " + linked_error;
  }
  if (error->empty()) *error = NamesProblem(summary, names);
  return error->empty() ? 0 : -1;
}

}  // namespace vtx::tools

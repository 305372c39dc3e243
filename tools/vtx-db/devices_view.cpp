/*
 * Turns the stored dynamic-data records into a table or a JSON array, showing either the users or
 * the devices of the same section. PrintDevices first has ReadDomainNames build a map from domain
 * id to name, then walks the records and looks up the domain of those it keeps. ToJson and Row
 * format one record for the two outputs, and Header supplies the column titles that Row's cells
 * must match. Damage to a section's chain is reported after the output, so the readable records
 * still appear.
 */
#include "tools/vtx-db/devices_view.h"

#include <iterator>
#include <map>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/database/mount.h"
#include "engine/model/address_text.h"
#include "engine/model/domain_work_group.h"
#include "engine/model/dynamic_data.h"
#include "tools/vtx-db/engine_view.h"
#include "tools/vtx-db/record_text.h"
#include "tools/vtx-db/stored_records.h"
#include "tools/vtx-db/text_table.h"

namespace vtx::tools {
namespace {

using Json = nlohmann::ordered_json;
using engine::DomainWorkGroupRecord;
using engine::DynamicDataRecord;

// An empty text becomes JSON null, so a reader can tell a missing time from a string.
Json TimeJson(const std::string& text) {
  return text.empty() ? Json() : Json(text);
}

// A null domain means the id was not found and gives a null domain_name. Times appear both as text
// and as the packed number, which keeps the stored value visible when the text is null. The two
// usage keys exist only for users.
Json ToJson(const StoredRecord<DynamicDataRecord>& s, const std::string* domain, bool users) {
  const DynamicDataRecord& r = s.record;
  const uint32_t address = r.Plus.Address;
  Json j;
  j["record_address"] = Hex16(s.address);
  j["name"] = AnsiFieldText(r.Name, sizeof r.Name);
  j["description"] = WideFieldText(r.Description, std::size(r.Description));
  j["device_id"] = r.DeviceId;
  j["type"] = r.DeviceType();
  j["type_name"] = engine::DeviceTypeName(r.DeviceType());
  j["domain_id"] = r.DomainId();
  j["domain_name"] = domain ? Json(*domain) : Json();
  j["device_flags"] = r.DeviceFlags;
  // Address 0 counts as no address: null here, "<N/A>" in the table.
  j["address"] = address ? Json(engine::DottedIPv4(address)) : Json();
  j["reach_status"] = r.ReachStatus();
  j["presence_alert"] = r.PresenceAlert();
  j["online_seconds"] = r.OnlineSeconds;
  j["offline_seconds"] = r.OfflineSeconds;
  j["created_date"] = TimeJson(PackedTimeOrEmpty(r.CreatedDate));
  j["created_date_packed"] = r.CreatedDate;
  j["last_online_time"] = TimeJson(PackedTimeOrEmpty(r.LastOnlineTime));
  j["last_online_time_packed"] = r.LastOnlineTime;
  j["confirmed_time"] = TimeJson(PackedTimeOrEmpty(r.Basic.ConfirmedTime));
  j["confirmed_time_packed"] = r.Basic.ConfirmedTime;
  if (users) {
    j["cycle_uses"] = r.CycleUses;
    j["usage_count"] = r.UsageCount();
  }
  j["deleted"] = r.IsDeleted();
  return j;
}

// Cells are matched to titles by position alone, so a change here needs the same change in Header.
// With users set, both put the two usage columns just before the deleted mark, giving 16 columns
// instead of 14.
std::vector<std::string> Row(const DynamicDataRecord& r, const std::string* domain, bool users) {
  const uint32_t address = r.Plus.Address;
  std::vector<std::string> cells = {
      OrDash(Printable(AnsiFieldText(r.Name, sizeof r.Name))),
      std::to_string(r.DeviceId),
      std::to_string(r.DeviceType()) + " " + engine::DeviceTypeName(r.DeviceType()),
      std::to_string(r.DomainId()) + " " + (domain ? Printable(*domain) : "(unknown)"),
      Hex32(r.DeviceFlags),
      address ? engine::DottedIPv4(address) : "<N/A>",
      Hex32(r.ReachStatus()),
      std::to_string(r.PresenceAlert()),
      std::to_string(r.OnlineSeconds),
      std::to_string(r.OfflineSeconds),
      OrDash(PackedTimeOrEmpty(r.CreatedDate)),
      OrDash(PackedTimeOrEmpty(r.LastOnlineTime)),
      OrDash(PackedTimeOrEmpty(r.Basic.ConfirmedTime)),
  };
  if (users) {
    cells.push_back(std::to_string(r.CycleUses));
    cells.push_back(std::to_string(r.UsageCount()));
  }
  cells.push_back(r.IsDeleted() ? "deleted" : "");
  return cells;
}

std::vector<std::string> Header(bool users) {
  std::vector<std::string> h = {"name",    "id",          "type",     "domain",      "flags",
                                "address", "reach",       "alert",    "online-secs", "offline-secs",
                                "created", "last-online", "confirmed"};
  if (users) {
    h.push_back("cycle-uses");
    h.push_back("usage");
  }
  h.push_back("deleted");
  return h;
}

}  // namespace

// Domain names by id.  A live record's name wins over a deleted one's, which
// is still worth showing for the members it left behind.
int ReadDomainNames(engine::ZDB_DataBaseEngine* db, const DbSummary& summary, int* index,
                    std::map<int16_t, std::string>* out, std::string* error) {
  std::map<int16_t, std::string> deleted;
  int rc = ForEachStored<DomainWorkGroupRecord>(
      db, summary, engine::kDomainTitle, index,
      [&](const StoredRecord<DomainWorkGroupRecord>& d) {
        auto& names = d.record.IsDeleted() ? deleted : *out;
        const int16_t id = d.record.DomainId;  // a copy: the field is packed
        // emplace keeps the first name met for an id, so a later record with the same id and the
        // same deleted state changes nothing.
        names.emplace(id, AnsiFieldText(d.record.Name, sizeof d.record.Name));
      },
      error);
  // This has to wait until the walk is over, when the live names are known. If id 3 has a live
  // "Office" and a deleted "Old", emplace leaves "Office"; if id 4 has only a deleted "Lab", it
  // becomes "Lab (deleted)".
  for (auto& [id, name] : deleted) out->emplace(id, name + " (deleted)");
  return rc;
}

int PrintDevices(engine::ZDB_DataBaseEngine* db, const DbSummary& summary, bool users, bool json,
                 std::ostream& out, std::string* error) {
  int domain_index = -1, dynamic_index = -1;
  std::map<int16_t, std::string> names;
  int rc = ReadDomainNames(db, summary, &domain_index, &names, error);
  if (rc < 0) return rc;
  Json list = Json::array();
  TextTable table(Header(users));
  rc = ForEachStored<DynamicDataRecord>(
      db, summary, engine::kDynamicTitle, &dynamic_index,
      [&](const StoredRecord<DynamicDataRecord>& s) {
        // Users and devices share one section, so the other sort is skipped here.
        if (s.record.IsUser() != users) return;
        auto found = names.find(s.record.DomainId());
        // The pointer refers into names, which stays unchanged during the walk.
        const std::string* domain = found == names.end() ? nullptr : &found->second;
        if (json) {
          list.push_back(ToJson(s, domain, users));
        } else {
          table.AddRow(Row(s.record, domain, users));
        }
      },
      error);
  if (rc < 0) return rc;
  if (json) {
    // With the replace handler, bytes that are not valid UTF-8 come out as a replacement
    // character; the default handler would throw. An empty list prints as [], without the message
    // the text form gives.
    out << list.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
  } else if (table.empty()) {
    out << (users ? "no users stored\n" : "no devices stored\n");
  } else {
    table.Print(out);
  }
  // Checked after printing, the records' section before the domains'. The first problem found
  // stays in *error and makes the result -1; on success the loop leaves *error empty.
  for (int index : {dynamic_index, domain_index}) {
    *error = ChainProblem(summary, index);
    if (!error->empty()) return -1;
  }
  return 0;
}

}  // namespace vtx::tools

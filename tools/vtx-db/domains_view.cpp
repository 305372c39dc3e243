/*
 * Shows the stored domain records, deleted ones included, as a table or a JSON array. A single
 * walk over the domain section turns each record into a table row or a JSON object, and the output
 * is written once the walk has succeeded. A broken chain is reported after that, so the records
 * that could be reached are still shown.
 */
#include "tools/vtx-db/domains_view.h"

#include <vector>

#include <nlohmann/json.hpp>

#include "engine/database/mount.h"
#include "engine/model/domain_work_group.h"
#include "tools/vtx-db/engine_view.h"
#include "tools/vtx-db/record_text.h"
#include "tools/vtx-db/stored_records.h"
#include "tools/vtx-db/text_table.h"

namespace vtx::tools {
namespace {

using Json = nlohmann::ordered_json;
using engine::DomainWorkGroupRecord;

// Gives null where the packed value has no text; the caller writes the packed number beside it, so
// the stored value stays visible.
Json TimeJson(double packed) {
  const std::string text = PackedTimeOrEmpty(packed);
  return text.empty() ? Json() : Json(text);
}

Json ToJson(const StoredRecord<DomainWorkGroupRecord>& s) {
  const DomainWorkGroupRecord& r = s.record;
  Json j;
  j["record_address"] = Hex16(s.address);
  j["name"] = AnsiFieldText(r.Name, sizeof r.Name);
  j["dns_suffix"] = AnsiFieldText(r.DnsSuffix, sizeof r.DnsSuffix);
  j["domain_id"] = r.DomainId;
  j["domain_flags"] = r.DomainFlags;
  j["created_date"] = TimeJson(r.CreatedDate);
  j["created_date_packed"] = r.CreatedDate;
  j["last_seen_time"] = TimeJson(r.LastSeenTime);
  j["last_seen_time_packed"] = r.LastSeenTime;
  j["active_seconds"] = r.ActiveSeconds;
  j["inactive_seconds"] = r.InactiveSeconds;
  j["deleted"] = r.IsDeleted();
  return j;
}

// The nine cells must stay in the order of the column titles given to the table in PrintDomains.
// Empty names and times are passed through OrDash, while the last cell is left blank for a live
// record.
std::vector<std::string> Row(const DomainWorkGroupRecord& r) {
  return {OrDash(Printable(AnsiFieldText(r.Name, sizeof r.Name))),
          OrDash(Printable(AnsiFieldText(r.DnsSuffix, sizeof r.DnsSuffix))),
          std::to_string(r.DomainId),
          Hex32(r.DomainFlags),
          OrDash(PackedTimeOrEmpty(r.CreatedDate)),
          OrDash(PackedTimeOrEmpty(r.LastSeenTime)),
          std::to_string(r.ActiveSeconds),
          std::to_string(r.InactiveSeconds),
          r.IsDeleted() ? "deleted" : ""};
}

}  // namespace

int PrintDomains(engine::ZDB_DataBaseEngine* db, const DbSummary& summary, bool json,
                 std::ostream& out, std::string* error) {
  int index = -1;
  Json list = Json::array();
  TextTable table({"name", "dns-suffix", "id", "flags", "created", "last-seen", "active-secs",
                   "inactive-secs", "deleted"});
  int rc = ForEachStored<DomainWorkGroupRecord>(
      db, summary, engine::kDomainTitle, &index,
      [&](const StoredRecord<DomainWorkGroupRecord>& s) {
        if (json) {
          list.push_back(ToJson(s));
        } else {
          table.AddRow(Row(s.record));
        }
      },
      error);
  // Nothing has been written at this point, so a failed walk leaves out untouched in both forms.
  if (rc < 0) return rc;
  if (json) {
    // Names are raw bytes from the file; replace keeps the dump from throwing on those that are
    // not UTF-8.
    out << list.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
  } else if (table.empty()) {
    out << "no domains stored\n";
  } else {
    table.Print(out);
  }
  *error = ChainProblem(summary, index);
  // A negative result here comes after complete output and means that the list may lack the
  // records of older blocks.
  return error->empty() ? 0 : -1;
}

}  // namespace vtx::tools

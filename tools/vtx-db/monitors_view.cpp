/*
 * Lists the stored monitor records as a table or as JSON. PrintMonitors finds the section and
 * checks its record size, then lets WalkSection hand over the records, which Row or ToJson turns
 * into output through the shared helpers Ports and Excluded. Damage inside a block does not stop
 * the listing: the first such problem is remembered, the output is written, and only then is the
 * problem returned as the error.
 */
#include "tools/vtx-db/monitors_view.h"

#include <cstring>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/database/mount.h"
#include "engine/database/zdb_format.h"
#include "engine/model/address_text.h"
#include "engine/model/monitor_object.h"
#include "engine/monitors/monitor_lookups.h"
#include "tools/vtx-db/engine_view.h"
#include "tools/vtx-db/monitor_names.h"
#include "tools/vtx-db/record_chain.h"
#include "tools/vtx-db/record_text.h"
#include "tools/vtx-db/section_walk.h"
#include "tools/vtx-db/stored_records.h"
#include "tools/vtx-db/text_table.h"

namespace vtx::tools {
namespace {

using Json = nlohmann::ordered_json;
using engine::MonitorObjectRecord;

// Keeps the low 14 bits of ProbeBudget for both outputs, so a stored 0x401E is shown as 30.
constexpr uint32_t kBudgetMask = 0x3FFF;

// The list ends at the first entry of PortEnabled that is zero; a port stored after such a gap is
// not shown.
std::vector<uint16_t> Ports(const MonitorObjectRecord& r) {
  std::vector<uint16_t> ports;
  for (size_t i = 0; i < sizeof r.PortEnabled && r.PortEnabled[i] != 0; ++i) {
    ports.push_back(r.Ports[i]);
  }
  return ports;
}

// The addresses of the range whose exclusion entry is set; entries beyond
// the range's end exclude nothing.
std::vector<uint32_t> Excluded(const MonitorObjectRecord& r) {
  std::vector<uint32_t> out;
  const uint32_t first = r.RangeFirst, last = r.RangeLast;
  for (uint32_t i = 0; i < sizeof r.RangeExcluded; ++i) {
    if (last < first || i > last - first) break;
    if (r.RangeExcluded[i] & 1) out.push_back(first + i);
  }
  return out;
}

// "10.0.0.2,10.0.0.5-10.0.0.9": consecutive addresses as one run.
std::string RunsCell(const std::vector<uint32_t>& addresses) {
  std::string cell;
  // i stands at the start of a run and j moves to its last address, so the next round begins at j
  // + 1. This relies on the ascending order in which Excluded fills the list. A run of two is
  // already written with a dash.
  for (size_t i = 0; i < addresses.size();) {
    size_t j = i;
    while (j + 1 < addresses.size() && addresses[j + 1] == addresses[j] + 1) ++j;
    if (!cell.empty()) cell += ",";
    cell += engine::DottedIPv4(addresses[i]);
    if (j > i) cell += "-" + engine::DottedIPv4(addresses[j]);
    i = j + 1;
  }
  return OrDash(cell);
}

// address is where the walk found the record, not the address the record holds, so a mismatch does
// not hide its real place. Flag bits without a name appear only in the number monitor_flags.
Json ToJson(uint64_t address, const MonitorObjectRecord& r) {
  Json excluded = Json::array(), ports = Json::array();
  for (uint32_t a : Excluded(r)) excluded.push_back(engine::DottedIPv4(a));
  for (uint16_t p : Ports(r)) ports.push_back(p);
  // A range with both ends 0 counts as no range and becomes null here, "-" in the table.
  const bool ranged = r.RangeFirst != 0 || r.RangeLast != 0;
  Json j;
  j["record_address"] = Hex16(address);
  j["monitor_id"] = r.MonitorId;
  j["kind"] = r.MonitorKind;
  j["kind_name"] = engine::MonitorKindName(r.MonitorKind);
  j["monitor_flags"] = r.MonitorFlags;
  j["flag_names"] = MonitorFlagNames(r.MonitorFlags);
  j["probe_budget"] = r.ProbeBudget & kBudgetMask;
  j["monitor_state"] = r.MonitorState;
  j["range_first"] = ranged ? Json(engine::DottedIPv4(r.RangeFirst)) : Json();
  j["range_last"] = ranged ? Json(engine::DottedIPv4(r.RangeLast)) : Json();
  j["excluded"] = excluded;
  j["ports"] = ports;
  j["deleted"] = r.IsDeleted();
  return j;
}

// The cells must stay in the order of the column titles in PrintMonitors.
std::vector<std::string> Row(const MonitorObjectRecord& r) {
  std::string ports;
  for (uint16_t p : Ports(r)) ports += (ports.empty() ? "" : ",") + std::to_string(p);
  const bool ranged = r.RangeFirst != 0 || r.RangeLast != 0;
  return {std::to_string(r.MonitorId),
          std::to_string(r.MonitorKind) + " " + engine::MonitorKindName(r.MonitorKind),
          FlagsCell(r.MonitorFlags, MonitorFlagNames(r.MonitorFlags),
                    UnnamedMonitorFlags(r.MonitorFlags)),
          std::to_string(r.ProbeBudget & kBudgetMask),
          std::to_string(r.MonitorState),
          ranged ? engine::DottedIPv4(r.RangeFirst) + "-" + engine::DottedIPv4(r.RangeLast) : "-",
          RunsCell(Excluded(r)),
          OrDash(ports),
          r.IsDeleted() ? "deleted" : ""};
}

}  // namespace

int PrintMonitors(engine::ZDB_DataBaseEngine* db, const DbSummary& summary, bool json,
                  std::ostream& out, std::string* error) {
  const int index =
      FindRecordSection(db, summary, engine::kMonitorTitle, sizeof(MonitorObjectRecord), error);
  if (index < 0) return -1;
  Json list = Json::array();
  TextTable table(
      {"id", "kind", "flags", "budget-secs", "state", "range", "excluded", "ports", "deleted"});
  std::string problem;
  // A block whose used part ends inside a record: the walk leaves that
  // tail out, and it is said so.
  auto on_block = [&](const BlockSummary& b) {
    // For a used count below the header size this subtraction wraps; the result is used only after
    // the condition below has ruled that out.
    const uint64_t body = b.used - engine::zdb::kBlockHeaderSize;
    if (problem.empty() && b.used >= engine::zdb::kBlockHeaderSize &&
        body % sizeof(MonitorObjectRecord) != 0) {
      problem = "block " + std::to_string(b.sequence) + " of " + SectionName(summary, index) +
                " ends in " + std::to_string(body % sizeof(MonitorObjectRecord)) +
                " bytes of a truncated monitor record";
    }
  };
  int rc = WalkSection(
      db, summary.sections[index], on_block,
      [&](const WalkedRecord& w) {
        MonitorObjectRecord r;
        // FindRecordSection has made sure that the section's record size equals sizeof r, and the
        // walk drops shorter tails, so this copy stays within the bytes handed out.
        std::memcpy(&r, w.bytes, sizeof r);
        const uint64_t own = r.RecordAddress;
        if (problem.empty() && own != w.address) {
          problem = "monitor record at " + Hex16(w.address) + " holds the address " + Hex16(own) +
                    ": not the record stored there";
        }
        if (json) {
          list.push_back(ToJson(w.address, r));
        } else {
          table.AddRow(Row(r));
        }
      },
      error);
  // When a block cannot be read, nothing is printed, not even the records collected so far.
  if (rc < 0) return rc;
  if (json) {
    // With the replace handler, invalid UTF-8 in a string becomes a replacement character; the
    // library's default would throw and lose the whole listing.
    out << list.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
  } else if (table.empty()) {
    out << "no monitors stored\n";
  } else {
    table.Print(out);
  }
  *error = ChainProblem(summary, index);
  // A broken chain is reported ahead of a problem inside a block. With neither, *error ends up
  // empty and the result is 0.
  if (error->empty()) *error = problem;
  return error->empty() ? 0 : -1;
}

}  // namespace vtx::tools

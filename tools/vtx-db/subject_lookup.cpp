#include "tools/vtx-db/subject_lookup.h"

#include <charconv>

#include "engine/database/mount.h"
#include "engine/model/ansi_text.h"
#include "tools/vtx-db/devices_view.h"
#include "tools/vtx-db/record_text.h"

namespace vtx::tools {
namespace {

using engine::DynamicDataRecord;

char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The command line is UTF-8 and the file Windows-1252: a name matches in
// either form, letter case ignored.
bool SameName(const DynamicDataRecord& r, const std::string& utf8, const std::string& wanted) {
  const std::string raw = FieldText(r.Name, sizeof r.Name);
  if (engine::AnsiSameText(raw, wanted)) return true;
  // Folding maps one byte to one byte, so names of different sizes cannot match.
  if (utf8.size() != wanted.size()) return false;
  for (size_t i = 0; i < utf8.size(); ++i) {
    if (AsciiLower(utf8[i]) != AsciiLower(wanted[i])) return false;
  }
  return true;
}

// from_chars takes no sign or leading space, and p == end refuses a partial number such as "12a".
// A number beyond 32 bits fails through ec.
bool ParseId(const std::string& text, uint32_t* id) {
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, *id);
  return !text.empty() && ec == std::errc() && p == end;
}

}  // namespace

std::string StoredNames::NameOf(uint32_t id) const {
  auto it = records.find(id);
  if (it == records.end()) return "(not stored)";
  const std::string name = it->second.name.empty() ? "-" : it->second.name;
  return it->second.deleted ? name + " (deleted)" : name;
}

std::string StoredNames::DomainOf(int16_t id) const {
  auto it = domains.find(id);
  return it == domains.end() ? "(unknown)" : it->second;
}

int ReadStoredNames(
    engine::ZDB_DataBaseEngine* db, const DbSummary& summary, StoredNames* names,
    const std::function<void(const StoredRecord<DynamicDataRecord>&, const KnownRecord&)>& each,
    std::string* error) {
  int rc = ReadDomainNames(db, summary, &names->domain_index, &names->domains, error);
  if (rc < 0) return rc;
  return ForEachStored<DynamicDataRecord>(
      db, summary, engine::kDynamicTitle, &names->dynamic_index,
      [&](const StoredRecord<DynamicDataRecord>& s) {
        const DynamicDataRecord& r = s.record;
        KnownRecord k;
        k.name = AnsiFieldText(r.Name, sizeof r.Name);
        k.type = r.DeviceType();
        k.deleted = r.IsDeleted();
        k.basic = r.Basic;
        if (each) each(s, k);
        names->records.emplace(r.DeviceId, std::move(k));
      },
      error);
}

int FindSubject(engine::ZDB_DataBaseEngine* db, const DbSummary& summary, const std::string& wanted,
                bool user, StoredRecord<DynamicDataRecord>* subject, StoredNames* names,
                std::string* error) {
  bool by_name = false, live = false, by_id = false;
  uint32_t id = 0;
  const bool numeric = ParseId(wanted, &id);
  const int rc = ReadStoredNames(
      db, summary, names,
      [&](const StoredRecord<DynamicDataRecord>& s, const KnownRecord& k) {
        const DynamicDataRecord& r = s.record;
        if (r.IsUser() != user || (by_name && (live || r.IsDeleted()))) return;
        if (SameName(r, k.name, wanted)) {
          *subject = s;
          by_name = true;
          live = !r.IsDeleted();
        } else if (!by_name && !by_id && numeric && r.DeviceId == id) {
          *subject = s;
          by_id = true;
        }
      },
      error);
  if (rc < 0) return rc;
  if (by_name || by_id) return 0;
  *error = std::string("no ") + (user ? "user" : "device") + " named or numbered '" + wanted +
           "' is stored";
  std::string problem = NamesProblem(summary, *names);
  if (!problem.empty()) *error += " (" + problem + ")";
  return -1;
}

std::string NamesProblem(const DbSummary& summary, const StoredNames& names) {
  for (int index : {names.dynamic_index, names.domain_index}) {
    std::string problem = ChainProblem(summary, index);
    if (!problem.empty()) return problem;
  }
  return {};
}

}  // namespace vtx::tools

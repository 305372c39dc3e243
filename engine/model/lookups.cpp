/*
 * Walks the linked lists from front to back and returns the first live match, so list order
 * decides between duplicates. Domain names compare exactly, record names without regard to case.
 * FindDomainByName can also write to the domain it returns.
 */
#include "engine/model/lookups.h"

#include "engine/model/ansi_text.h"
#include "engine/model/engine_data.h"

namespace vtx::engine {

DomainWorkGroup* EngineData::FindDomain(int16_t id) {
  for (DomainWorkGroup* d = Domains; d != nullptr; d = d->Next) {
    if (!d->IsDeleted() && d->DomainId == id) return d;
  }
  return nullptr;
}

DomainWorkGroup* EngineData::FindDomainByName(std::string_view name) {
  bool dotted = name.find('.') != std::string_view::npos;
  for (DomainWorkGroup* d = Domains; d != nullptr; d = d->Next) {
    if (d->IsDeleted()) continue;
    std::string_view own = TextOf(d->Name);
    std::string_view suffix = TextOf(d->DnsSuffix);
    bool prefixed = name.substr(0, own.size()) == own;
    if (prefixed && name.size() == own.size() + suffix.size() &&
        name.substr(own.size()) == suffix) {
      return d;
    }
    if (!dotted && name == own) return d;
    // The first dotted name fixes the suffix: "LAB.a.org" gives domain "LAB" the suffix ".a.org",
    // and "LAB.b.org" then no longer matches it.
    if (prefixed && dotted && suffix.empty()) {
      SetText(d->DnsSuffix, name.substr(name.find('.')));
      return d;
    }
  }
  return nullptr;
}

DynamicData* EngineData::FindDeviceById(DynamicData* start, uint32_t id) {
  // A given start leaves the second list null, so a walk begun in Devices never reaches Users.
  DynamicData* const lists[2] = {start != nullptr ? start : Devices,
                                 start != nullptr ? nullptr : Users};
  for (DynamicData* r : lists) {
    for (; r != nullptr; r = r->Next) {
      if (!r->IsDeleted() && r->DeviceId == id) return r;
    }
  }
  return nullptr;
}

DynamicData* FindRecordInDomain(DynamicData* start, int16_t domain_id, std::string_view name) {
  for (DynamicData* r = start; r != nullptr; r = r->Next) {
    if (r->IsDeleted()) continue;
    // The id of "[default]" doubles as the wildcard, so passing it does not restrict the search to
    // that domain.
    if (domain_id != kDefaultDomainId && r->DomainId() != domain_id) continue;
    if (AnsiSameText(TextOf(r->Name), name)) return r;
  }
  return nullptr;
}

DynamicData* FindRecordByName(DynamicData* start, std::string_view name) {
  return FindRecordInDomain(start, -1, name);
}

}  // namespace vtx::engine

// The directory synchronisation of the scan phase: when a domain is due,
// and the synchronisation through the connector's directory side.
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "engine/cycle/scanning_engine.h"
#include "engine/discovery/directory_sync.h"
#include "engine/model/ansi_text.h"
#include "engine/model/domain_work_group.h"
#include "engine/model/dynamic_data.h"
#include "engine/model/engine_data.h"
#include "engine/model/wide_text.h"
#include "engine/scan/connector_binding.h"
#include "engine/scan/connector_records.h"

namespace vtx::engine {
namespace {

constexpr int kSearchComputers = 1;
constexpr int kSearchUsers = 0;

// The structure of the two searches: the attributes the engine asks for,
// and the result text the library leaves, released with it.
class DirectorySearch final {
 public:
  DirectorySearch() {
    rec_.AttributeCount = 2;
    rec_.Attributes = names_;
  }
  ~DirectorySearch() { std::free(rec_.ResultText); }
  DirectorySearch(const DirectorySearch&) = delete;
  DirectorySearch& operator=(const DirectorySearch&) = delete;

  connector::LDAP_Structure* Record() { return &rec_; }
  std::u16string_view Result() const {
    return rec_.ResultText != nullptr ? std::u16string_view(rec_.ResultText) : u"";
  }

 private:
  char16_t cn_[3] = u"cn";
  char16_t principal_[18] = u"userPrincipalName";
  char16_t* names_[2] = {cn_, principal_};
  connector::LDAP_Structure rec_{};
};

}  // namespace

bool ScanningEngine::DirectorySyncDue(platform::DateTime last, uint16_t hours, int8_t spread) {
  // A generator seeded from the time in seconds at every call.
  std::minstd_rand random(static_cast<uint32_t>(std::time(nullptr)));
  return DirectorySyncDueAt(last, hours, spread, platform::Now(), random());
}

int ScanningEngine::SyncDirectory(DomainWorkGroup* domain) {
  if (domain == nullptr) return -1;
  DomainWorkGroup& d = *domain;
  const std::string name(TextOf(d.Name));
  const bool directory = (d.DomainFlags & kDomainDirectoryDomain) != 0;
  if (!directory) {
    d.LastSyncTime = FixedTime;
    Log(4, 0, name + ": Not a LDAP directory.");
  }
  ConnectorLibrary library;
  if (library.LoadDirectorySet(ReadConnectorDir()) != 1) {
    if (directory) Log(2, 2, "Error: Could not load the LDAP connector");
    return -2;
  }
  Log(5, 0, "LDAP Connector loaded");
  {
    DirectorySearch search;
    char16_t wide_name[sizeof d.Name + 1];
    SetWideText(wide_name, std::size(wide_name), name);
    const int connected = library.OpenLDAPObject(std::u16string(wide_name));
    if (connected <= 0) {
      Log(4, 0, name + ": Could not connect to a directory server");
    } else {
      if ((d.DomainFlags & kDomainDirectoryDomain) == 0) {
        Log(4, 5, name + ": LDAP domain");
        d.DomainFlags |= kDomainDirectoryDomain;
      }
      for (DynamicData* u = Data->Users; u != nullptr; u = u->Next) {
        if (u->DomainId() == d.DomainId) u->DeviceFlags |= kUserInDirectoryDomain;
      }
      const int computers = library.SearchLDAP(kSearchComputers, search.Record());
      if (computers > 0) d.DirectoryComputers = static_cast<uint16_t>(computers);
      Log(4, 0, name + ": " + std::to_string(computers) + " computers");
      const int users = library.SearchLDAP(kSearchUsers, search.Record());
      if (users > 0) d.DirectoryUsers = static_cast<uint16_t>(users);
      Log(4, 0, name + ": " + std::to_string(users) + " users");
      if (users > 0) ApplyDirectoryUsers(*Data, d, ReadDirectoryItems(search.Result()), FixedTime);
    }
  }
  d.LastSyncTime = FixedTime;
  Log(5, 0, "Closing LDAP connector");
  library.CloseLDAP();
  library.Unload();
  return 1;
}

}  // namespace vtx::engine

#include "engine/scan/logged_on_user.h"

#include <cctype>
#include <cstring>

#include "engine/scan/wmi_record.h"

namespace vtx::engine {

namespace {

// Gives 0 without a readable version, which the caller treats as an older system.
uint32_t ResultVersion(const WorkerRecords& w) {
  const size_t at = w.WmiResultLayout.Version;
  if (w.WmiResult == nullptr || at + sizeof(uint32_t) > w.WmiResultLayout.Size) return 0;
  uint32_t v = 0;
  std::memcpy(&v, w.WmiResult + at, sizeof v);
  return v;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Asks WMI for the shell process; true when it runs.
bool ShellRuns(const UserSearchSource& source) {
  connector::WMI_Interface* rec = source.Wmi;
  if (rec == nullptr || source.Library == nullptr) return false;
  if (SetWmiQuery(rec, kShellQuery) != 1) return false;
  rec->Options1 |= kWmiProcessQuery;
  // The option is off for this query only; its former state is put back afterwards.
  const uint32_t kept = rec->Options2 & kWmiQueryOption20;
  rec->Options2 &= ~kWmiQueryOption20;
  source.Library->QueryWMI(rec);
  rec->Options2 = (rec->Options2 & ~kWmiQueryOption20) | kept;
  return rec->Rows != nullptr;
}

}  // namespace

int FindLoggedOnUser(WorkerRecords& w, const UserSearchSource& source, std::string* unavailable) {
  w.ThreadLog += "Fix Bug #45. ";
  if ((ResultVersion(w) >> 16) > 0x0500) {
    w.ThreadLog += "OS not affected. ";
    return 0;
  }
  w.ThreadLog += "Search registry for user. ";
  if (w.WmiResultUser != nullptr && w.WmiResultUser[0] != '\0') return 0;
  if (!ShellRuns(source)) return 0;
  std::string user, domain;
  const std::string machine = "\\\\" + source.Name;
  const int found = FindRegistryUser(source.RegistryFolder, machine, &user, &domain);
  if (found <= 0) {
    if (found == -platform::kRegBadNetPath && unavailable != nullptr &&
        !platform::HasRemoteRegistry(source.RegistryFolder, machine)) {
      *unavailable = source.RegistryFolder.empty()
                         ? "no fixture folder is set"
                         : "no fixture for " + machine + " in " + source.RegistryFolder;
    }
    return -2;
  }
  w.LoggedOnUser = Lower(domain) + "\\" + Lower(user);
  w.ThreadLog += "User found in registry (" + w.LoggedOnUser + "). ";
  return 1;
}

}  // namespace vtx::engine

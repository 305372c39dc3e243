/*
 * Loads the connector as a shared library at run time and calls it through function pointers. A
 * load first drops whatever was held, opens the file, looks up a fixed set of exported names and
 * keeps the library only when the whole set resolved. The call wrappers test their own pointer
 * first, so an object without a library, or holding the other set, answers with
 * kConnectorNotLoaded or does nothing. The free functions at the end determine the folder to load
 * from.
 */
#include "engine/scan/connector_binding.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <type_traits>

#include "common/keepalive.h"
#include "engine/scan/connector_names.h"
#include "platform/files/regular_file.h"
#include "platform/registry/registry_value.h"

namespace vtx::engine {

using connector::LDAP_Structure;
using connector::WMI_Interface;

int ConnectorLibrary::Open(const std::string& folder, const char* file) {
  // The path always contains a slash, "./" for an empty folder, so dlopen opens exactly this file
  // and does not search the system's library directories.
  std::string path = (folder.empty() ? std::string(".") : folder) + "/" + file;
  // The folder is the administrator's, but a link or a FIFO planted under
  // the library's name is not loaded (nor waited on).
  int rc = platform::RegularOrMissing(path);
  if (rc < 0) {
    load_error_ = platform::FileErrorText(rc, "cannot load", path);
    return -2;
  }
  // Bound builds its message from path_ and missing_, so both are set afresh for each file that
  // gets this far.
  path_ = path;
  missing_.clear();
  // RTLD_NOW makes an unresolved dependency fail here instead of at the first call; RTLD_LOCAL
  // keeps the connector's symbols from satisfying those of libraries loaded later.
  handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = ::dlerror();
    load_error_ = why ? why : "cannot load " + path;
    return -2;
  }
  load_error_.clear();
  return 1;
}

template <typename F>
int ConnectorLibrary::Resolve(const char* name, F* slot) {
  void* p = ::dlsym(handle_, name);
  // A void* slot only records that the name exists; the other slots get the address cast to their
  // call type.
  if constexpr (std::is_same_v<F, void*>)
    *slot = p;
  else
    *slot = reinterpret_cast<F>(p);
  if (p == nullptr) missing_ += std::string(missing_.empty() ? "" : ", ") + name;
  return p != nullptr ? 1 : 0;
}

// Unload leaves path_ and missing_ alone, so the message can still be composed after it. With four
// of the five WMI names found, missing is 1: the library is freed and the result is -1.
int ConnectorLibrary::Bound(int missing) {
  if (missing == 0) return 1;
  Unload();
  load_error_ = path_ + " lacks " + std::to_string(missing) + " entry point" +
                (missing == 1 ? "" : "s") + ": " + missing_;
  return -missing;
}

int ConnectorLibrary::LoadWmiSet(const std::string& folder) {
  Unload();
  if (Open(folder, connector::kConnectorFile) < 0) return -2;
  // The results are added, not joined with &&, so every name is tried and missing_ lists all the
  // absent ones.
  int found = Resolve(connector::kBuildWMIBlockName, &build_) +
              Resolve(connector::kQueryWMIName, &query_) +
              Resolve(connector::kCleanMemoryName, &clean_) +
              Resolve(connector::kExecMethodWMIName, &exec_) +
              Resolve(connector::kLaunchWMIControlName, &launch_);
  return Bound(5 - found);
}

int ConnectorLibrary::LoadDirectorySet(const std::string& folder) {
  Unload();
  // The second file is tried only when the first cannot be opened; a first file that opens but
  // lacks names ends in Bound.
  if (Open(folder, connector::kConnectorFile) < 0 &&
      Open(folder, connector::kConnectorFileAlternative) < 0)
    return -2;
  int found = Resolve(connector::kOpenLDAPObjectName, &open_) +
              Resolve(connector::kSearchLDAPName, &search_) +
              Resolve(connector::kCloseLDAPName, &close_) +
              Resolve(connector::kDialogTypeName, &dialog_) +
              Resolve(connector::kGetPersonName, &get_person_) +
              Resolve(connector::kSetPersonName, &set_person_);
  return Bound(6 - found);
}

// The pointers are cleared with the handle because their code may be unmapped after dlclose.
// Repeated calls do no harm, and load_error_ survives for the log.
void ConnectorLibrary::Unload() {
  if (handle_ != nullptr) ::dlclose(handle_);
  handle_ = nullptr;
  build_ = query_ = launch_ = nullptr;
  clean_ = nullptr;
  exec_ = nullptr;
  open_ = nullptr;
  search_ = nullptr;
  close_ = nullptr;
  dialog_ = get_person_ = set_person_ = nullptr;
}

int ConnectorLibrary::BuildWMIBlock(WMI_Interface* rec) const {
  return build_ ? build_(rec) : kConnectorNotLoaded;
}

int ConnectorLibrary::QueryWMI(WMI_Interface* rec) const {
  return query_ ? query_(rec) : kConnectorNotLoaded;
}

int ConnectorLibrary::CleanMemory(WMI_Interface* rec, bool disconnect, bool drop_rows) const {
  return clean_ ? clean_(rec, disconnect, drop_rows) : kConnectorNotLoaded;
}

int ConnectorLibrary::OpenLDAPObject(std::u16string domain) const {
  if (!open_) return kConnectorNotLoaded;
  // The library writes into the three buffers; they start empty.
  char16_t user[256] = {}, server[256] = {}, password[256] = {};
  // domain is taken by value because the call wants a writable buffer. What the library puts into
  // the three arrays is dropped on return.
  return open_(false, user, 3, 0, domain.data(), server, password);
}

int ConnectorLibrary::SearchLDAP(int computers, LDAP_Structure* rec) const {
  return search_ ? search_(computers, nullptr, rec) : kConnectorNotLoaded;
}

void ConnectorLibrary::CloseLDAP() const {
  if (close_) close_();
}

std::string ProgramFolder() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  // readlink adds no terminator, so the length comes from n.
  if (n <= 0) return ".";
  std::string self(buf, static_cast<size_t>(n));
  size_t slash = self.rfind('/');
  if (slash == std::string::npos) return ".";
  // "/opt/x/engine" gives "/opt/x"; a program directly in the root has its slash at 0 and gives
  // "/", not an empty text.
  return slash == 0 ? "/" : self.substr(0, slash);
}

std::string ReadConnectorDir() {
  const std::string dir =
      platform::ReadTextValue(common::kServiceKey, "ConnectorDir").value_or(std::string());
  return dir.empty() ? ProgramFolder() : dir;
}

}  // namespace vtx::engine

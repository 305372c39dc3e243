// The engine's binding to the connector library "Pelmcon.dll": loading it
// from the connector folder, resolving its entry points by their decorated
// names, the calls, and unloading.
//
// Threads: one object a worker (or the directory synchronisation); an
// object is not shared between threads.  Several objects may hold the same
// library at once: the loader counts the references.
#pragma once

#include <string>

#include "engine/scan/connector_records.h"

namespace vtx::engine {

// The result of a call on an object that holds no library.
inline constexpr int kConnectorNotLoaded = -2;

class ConnectorLibrary final {
 public:
  ConnectorLibrary() = default;
  ~ConnectorLibrary() { Unload(); }
  ConnectorLibrary(const ConnectorLibrary&) = delete;
  ConnectorLibrary& operator=(const ConnectorLibrary&) = delete;

  // Loads "Pelmcon.dll" from folder and resolves the five WMI entry points.
  // 1; -2 when no library could be loaded; minus the number of names that
  // did not resolve (the library is freed again).  Anything already loaded
  // is unloaded first.
  int LoadWmiSet(const std::string& folder);
  // The same for the six directory entry points, trying "Pelmcon.exe" when
  // "Pelmcon.dll" cannot be loaded.
  int LoadDirectorySet(const std::string& folder);
  void Unload();
  bool Loaded() const { return handle_ != nullptr; }
  // Why the last load failed (the loader's text), for the log.
  const std::string& LoadError() const { return load_error_; }

  int BuildWMIBlock(connector::WMI_Interface* rec) const;
  int QueryWMI(connector::WMI_Interface* rec) const;
  int CleanMemory(connector::WMI_Interface* rec, bool disconnect, bool drop_rows) const;

  // Connects to the directory of domain (UTF-16): > 0 connected.
  int OpenLDAPObject(std::u16string domain) const;
  // Searches computers (1) or users (0); > 0 the number found.
  int SearchLDAP(int computers, connector::LDAP_Structure* rec) const;
  void CloseLDAP() const;

 private:
  using WmiCall = int (*)(connector::WMI_Interface*);
  using CleanCall = int (*)(connector::WMI_Interface*, bool, bool);
  using ExecCall = int (*)(connector::WMI_Interface*, char*, char*, char*, char**);
  using OpenCall = int (*)(bool, char16_t*, int, int, char16_t*, char16_t*, char16_t*);
  using SearchCall = int (*)(int, char16_t*, void*);
  using CloseCall = void (*)();

  // Opens folder/file: 1, or -2 with load_error_.
  int Open(const std::string& folder, const char* file);
  // Resolves name into *slot; 1, or 0 when it is missing.
  template <typename F>
  int Resolve(const char* name, F* slot);
  int Bound(int missing);

  void* handle_ = nullptr;
  std::string load_error_;
  std::string path_;     // of the library last opened
  std::string missing_;  // the names that did not resolve, ", " between them
  WmiCall build_ = nullptr;
  WmiCall query_ = nullptr;
  CleanCall clean_ = nullptr;
  ExecCall exec_ = nullptr;
  WmiCall launch_ = nullptr;
  OpenCall open_ = nullptr;
  SearchCall search_ = nullptr;
  CloseCall close_ = nullptr;
  void* dialog_ = nullptr;
  void* get_person_ = nullptr;
  void* set_person_ = nullptr;
};

// The folder of the running engine program.
std::string ProgramFolder();
// The \Service value "ConnectorDir" when it is a non-empty text, otherwise
// ProgramFolder().
std::string ReadConnectorDir();

}  // namespace vtx::engine

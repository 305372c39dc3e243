// HKEY_USERS of another machine, as the remote registry service offers it:
// the keys below it (enumerated by index, opened for reading, their last
// write time), and the account look-up of a security identifier on that
// machine.  Results are Windows error codes, as the registry calls return
// them: 0 for success, otherwise a positive code (kRegFileNotFound, ...).
//
// Linux has no remote registry.  The stand-in answers from a folder of JSON
// fixtures, one file a machine (docs/remote-registry.md).  The folder is the
// \Service value "RemoteRegistry_Fixture" (REG_SZ), overridden by the
// environment variable VTX_REMOTE_REGISTRY_FIXTURE; with neither, or without
// a file for the machine, the connection fails as for a machine that cannot
// be reached (kRegBadNetPath).  The folder is written by others: files are
// opened without following links, must be regular files, and are read up to
// kMaxRemoteFixtureSize bytes; anything else fails the connection with
// kRegInvalidData and a message that names the file.
//
// Threads: a RemoteUsers connection and its keys belong to one thread;
// different connections may be used at the same time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vtx::platform {

// Windows error codes the registry and account calls return.
inline constexpr int kRegSuccess = 0;
inline constexpr int kRegFileNotFound = 2;
inline constexpr int kRegAccessDenied = 5;
inline constexpr int kRegInvalidData = 13;
inline constexpr int kRegBadNetPath = 53;
inline constexpr int kRegInsufficientBuffer = 122;
inline constexpr int kRegNoMoreItems = 259;
inline constexpr int kRegNoneMapped = 1332;

// A machine's fixture file is read up to this size; a larger one is refused.
inline constexpr size_t kMaxRemoteFixtureSize = size_t{1} << 20;
// Levels of keys a fixture may nest below HKEY_USERS.
inline constexpr size_t kMaxRemoteKeyDepth = 32;
// Keys a fixture may hold in all, and accounts.
inline constexpr size_t kMaxRemoteKeys = 10000;
inline constexpr size_t kMaxRemoteAccounts = 10000;
// A key name component, as on Windows.
inline constexpr size_t kMaxRemoteKeyName = 255;
// The buffers of an account look-up (name and domain, with the final NUL).
inline constexpr size_t kAccountNameBuffer = 1024;

// The fixture folder the settings name: VTX_REMOTE_REGISTRY_FIXTURE when it
// is set and not empty, otherwise the \Service value
// "RemoteRegistry_Fixture" when it is a text, otherwise empty (no remote
// registry).
std::string RemoteRegistryFixtureFolder();

// A security identifier: the six bytes of its identifier authority (most
// significant first) and its sub-authorities.
struct SecurityId {
  uint8_t Authority[6] = {};
  std::vector<uint32_t> SubAuthorities;
  // The usual text form, "S-1-5-21-...": the authority in decimal when its
  // first two bytes are 0, otherwise in hexadecimal ("0x...").
  std::string Text() const;
};

struct RemoteMachine;
struct RemoteKeyNode;

// An open key of a remote machine; empty until OpenKey or Connect fills it.
class RemoteKey final {
 public:
  RemoteKey() = default;
  bool IsOpen() const { return node_ != nullptr; }
  // The name of the subkey at index (in stored order) into *name: 0, or
  // kRegNoMoreItems past the last one.
  int EnumKey(uint32_t index, std::string* name) const;
  // Opens the subkey at path ("A\B", letter case ignored) for reading into
  // *out: 0, kRegFileNotFound when a step is missing, or the error the
  // fixture gives the key (kRegAccessDenied, ...).
  int OpenKey(std::string_view path, RemoteKey* out) const;
  // The key's last write time (a FILETIME count) into *last_write: 0, or
  // the error the fixture gives the query.
  int QueryInfo(uint64_t* last_write) const;
  // Ends the use of the key (RegCloseKey).
  void Close();

 private:
  friend class RemoteUsers;
  std::shared_ptr<const RemoteMachine> machine_;
  const RemoteKeyNode* node_ = nullptr;
};

// A connection to HKEY_USERS of a remote machine.
class RemoteUsers final {
 public:
  // Connects to HKEY_USERS of machine ("\\NAME" or "NAME") through the
  // fixtures of folder: 0 with *out connected; kRegBadNetPath when there is
  // no folder, no file for the machine, or the name cannot name one; the
  // fixture's "connect_error"; kRegInvalidData for a file that is not a
  // valid fixture (with *error naming it and why).
  static int Connect(const std::string& folder, std::string_view machine, RemoteUsers* out,
                     std::string* error);
  bool IsConnected() const { return root_.IsOpen(); }
  // The key HKEY_USERS itself.
  const RemoteKey& Users() const { return root_; }
  // The account of sid on the machine (LookupAccountSid): 0 with *name and
  // *domain; kRegNoneMapped when the machine knows no such account;
  // kRegInsufficientBuffer when a text does not fit kAccountNameBuffer.
  int LookupAccountSid(const SecurityId& sid, std::string* name, std::string* domain) const;
  void Close();

 private:
  RemoteKey root_;
};

// Whether folder has something that answers for machine (a file of its
// name, valid or not): false means no remote registry backend at all for
// it, rather than a machine that refuses.
bool HasRemoteRegistry(const std::string& folder, std::string_view machine);

// Reads the fixture text of one machine (source names it in messages): 0
// with *out, or kRegInvalidData with *error.  For Connect and for tests.
int ParseRemoteFixture(std::string_view text, std::string_view source,
                       std::shared_ptr<const RemoteMachine>* out, std::string* error);

}  // namespace vtx::platform

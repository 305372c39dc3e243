// NetBrowser: the Windows network browsing calls (open an enumeration of a
// container, enumerate it into a buffer, close it, fetch the detail of an
// extended error, ask a server for its information) over a backend:
//
//   "libsmbclient"  the SMB network through Samba's libsmbclient (browsing)
//                   and libnetapi (server information);
//   "fixture"       a network described by a JSON file (docs/fixture-network.md).
//
// Results are Windows error codes (net_errors.h): 0 success, the codes the
// Windows calls document otherwise.
//
// Threads: a browser may be used from several threads; an enumeration
// belongs to the thread that opened it.  The libsmbclient backend runs all
// calls into Samba one at a time (Samba keeps process-wide state).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/netbrowse/host_info.h"
#include "platform/netbrowse/net_errors.h"
#include "platform/netbrowse/net_resource.h"

namespace vtx::platform {

// An open enumeration of one container.
class NetEnumeration {
 public:
  virtual ~NetEnumeration() = default;  // closes the enumeration when still open
  // Replaces *entries with the next entries that fit together into
  // buffer_size bytes (EntrySize each).  0 with at least one entry;
  // kErrorNoMoreItems when none is left; kErrorMoreData when the next
  // entry alone is larger than buffer_size (it stays the next); another
  // code when the enumeration failed; kErrorInvalidHandle after Close.
  virtual uint32_t Next(size_t buffer_size, std::vector<NetResource>* entries) = 0;
  // 0, or the code of a failed close.  The enumeration is closed either way.
  virtual uint32_t Close() = 0;
};

// What the provider said about its last extended error (kErrorExtendedError).
struct NetErrorDetail {
  std::string text;
  std::string provider;
};

class NetBrowser {
 public:
  virtual ~NetBrowser() = default;

  // Opens an enumeration of the resources below container; null opens the
  // top of the whole network.  scope must be kScopeGlobalNet
  // (kErrorInvalidParameter otherwise); type and usage filter the entries
  // as PassesFilter says.  0 and *out, or an error code:
  // kErrorNotContainer when container is no container, kErrorBadNetPath
  // when it is unknown, kErrorExtendedError with the detail in LastError.
  virtual uint32_t OpenEnum(uint32_t scope, uint32_t type, uint32_t usage,
                            const NetResource* container, std::unique_ptr<NetEnumeration>* out) = 0;

  // The detail of the last kErrorExtendedError a call of this browser
  // returned, like WNetGetLastError: 0 and *detail (empty texts when there
  // was none), or the failure code of the look-up itself.
  virtual uint32_t LastError(NetErrorDetail* detail) = 0;

  // The server information (level 101) of the computer `server` (a name,
  // with or without two leading backslashes).  0 or kErrorMoreData with
  // *has_data true and *info filled; 0 with *has_data false when the call
  // succeeded without returning information; otherwise the error code.
  virtual uint32_t GetServerInfo(const std::string& server, ServerInfo101* info,
                                 bool* has_data) = 0;
};

inline constexpr const char* kNetBackendSmbClient = "libsmbclient";
inline constexpr const char* kNetBackendFixture = "fixture";

struct NetBrowserConfig {
  std::string backend = kNetBackendSmbClient;
  // fixture: the JSON file of the network.
  std::string fixture_path;
  // libsmbclient: how long one connection or answer may take.
  int timeout_ms = 5000;
  // libsmbclient: the folder for its private configuration, caches and
  // locks (created when missing, mode 0700).  Empty: a fresh temporary
  // folder, removed again with the browser.
  std::string state_dir;
};

// Open failures of OpenNetBrowser.
inline constexpr int kNetBrowserUnknownBackend = -1;
inline constexpr int kNetBrowserBadFixture = -2;
inline constexpr int kNetBrowserBackendFailed = -3;

// Makes the browser config.backend names.  0 and *out, or a negative
// kNetBrowser* code with *error saying what is wrong (and *out empty).
int OpenNetBrowser(const NetBrowserConfig& config, std::unique_ptr<NetBrowser>* out,
                   std::string* error);

// Replaces *out with the entries of *pending from index *next on that fit
// together into buffer_size bytes, and advances *next past them.  0 when at
// least one was taken; kErrorMoreData when the next alone does not fit;
// kErrorNoMoreItems when none is left.  The backends share it so that both
// fill a buffer alike.
uint32_t TakeFitting(std::vector<NetResource>* pending, size_t* next, size_t buffer_size,
                     std::vector<NetResource>* out);

}  // namespace vtx::platform

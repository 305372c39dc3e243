// The libsmbclient backend of NetBrowser: the SMB network as Samba's
// libsmbclient browses it over SMB1 (browsing lists exist only there),
// logged on anonymously, and server information through libnetapi.
//
//   top of the network  smb://        the workgroups (libsmbclient has no
//                                     level of network providers: the top
//                                     lists the workgroups directly, and a
//                                     provider resource opens the top)
//   a workgroup "WG"    smb://WG      its servers, comment = server string
//   a server "\\SRV"    smb://SRV     its shares, IPC$ and the like among them
//
// Everything libsmbclient keeps (its configuration, name cache, locks) lives
// in a folder of the browser's own, so that no stale cache of another
// program slows a browse down; the machine's /etc/samba/smb.conf is read
// first when there is one.  Every call is bounded by config.timeout_ms for
// each connection and answer.  Browsing sends NetBIOS broadcasts on every
// interface: tests run it only inside network namespaces of their own.
#pragma once

#include <memory>
#include <string>

#include "platform/netbrowse/net_browser.h"

namespace vtx::platform {

// 0 and *out, or kNetBrowserBackendFailed with *error.
int OpenSmbBrowser(const NetBrowserConfig& config, std::unique_ptr<NetBrowser>* out,
                   std::string* error);

// The smb:// URL that opens resource (its locator when that is one); also
// says what the URL opens.  Exposed for the tests.
std::string SmbUrlOf(const NetResource& resource, bool* is_share);

}  // namespace vtx::platform

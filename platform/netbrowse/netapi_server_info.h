// Server information of a remote computer through Samba's libnetapi
// (NetServerGetInfo, level 101), logged on anonymously so that libnetapi
// never asks for a password.  libnetapi reads /etc/samba/smb.conf when it
// starts (without one it fails with 31) and shares Samba's process-wide
// state with libsmbclient.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/netbrowse/host_info.h"

namespace vtx::platform {

// Asks `server` (a name, leading backslashes allowed) for its information.
// The NET_API_STATUS: 0 or kErrorMoreData with *has_data and *info, 0 with
// *has_data false when no information came, otherwise the failure (also
// when libnetapi could not start).  after_start runs once right after
// libnetapi started (it reloads Samba's configuration then), with
// SambaLock held.  Takes SambaLock.
uint32_t NetapiServerInfo(const std::string& server, ServerInfo101* info, bool* has_data,
                          const std::function<void()>& after_start);

}  // namespace vtx::platform

/*
 * Asks a remote computer for its level 101 information and copies the answer into the caller's
 * ServerInfo101. The first request starts libnetapi and gives it anonymous credentials; the
 * context then stays in g_netapi for later requests. Start and query run under one hold of
 * SambaLock, with standard input and output redirected by SambaStdio.
 */
#include "platform/netbrowse/netapi_server_info.h"

// netapi.h uses the fixed-width types without including their header.
#include <cstddef>
#include <cstdint>

#include <netapi.h>

#include "platform/netbrowse/net_errors.h"
#include "platform/netbrowse/samba_process.h"

// From libsamba-credentials; its header cannot be included beside
// netapi.h (both define struct GUID).
extern "C" struct cli_credentials* cli_credentials_init_anon(void* mem_ctx);

namespace vtx::platform {
namespace {

libnetapi_ctx* g_netapi = nullptr;  // guarded by SambaLock

// Starts libnetapi once per process; 0 or its failure.
uint32_t StartNetapi(const std::function<void()>& after_start) {
  // A failed start leaves g_netapi null, so the next request tries the whole start again.
  if (g_netapi != nullptr) return 0;
  libnetapi_ctx* ctx = nullptr;
  uint32_t rc = libnetapi_init(&ctx);
  if (rc != 0) return rc;
  libnetapi_set_debuglevel(ctx, "0");
  cli_credentials* anonymous = cli_credentials_init_anon(nullptr);
  rc = anonymous ? static_cast<uint32_t>(libnetapi_set_creds(ctx, anonymous))
                 : kErrorNotEnoughMemory;
  if (rc != 0) {
    libnetapi_free(ctx);
    return rc;
  }
  g_netapi = ctx;
  // SambaLock is held here and std::mutex is not recursive, so the callback must not take it.
  if (after_start) after_start();
  return 0;
}

}  // namespace

uint32_t NetapiServerInfo(const std::string& server, ServerInfo101* info, bool* has_data,
                          const std::function<void()>& after_start) {
  *has_data = false;
  size_t skip = 0;
  while (skip < server.size() && server[skip] == '\\') ++skip;
  const std::string name = server.substr(skip);

  std::lock_guard<std::mutex> lock(SambaLock());
  // Declared after the lock and so destroyed before it: the descriptors are back in place before
  // another thread can redirect them.
  SambaStdio quiet;
  uint32_t rc = StartNetapi(after_start);
  if (rc != 0) return rc;
  uint8_t* buffer = nullptr;
  rc = NetServerGetInfo(name.c_str(), 101, &buffer);
  if (rc != kNetSuccess && rc != kErrorMoreData) {
    if (buffer) NetApiBufferFree(buffer);
    return rc;
  }
  if (buffer == nullptr) return rc;
  // s points into buffer, so its fields are copied out before NetApiBufferFree.
  const auto* s = reinterpret_cast<const SERVER_INFO_101*>(buffer);
  info->platform_id = s->sv101_platform_id;
  info->name = s->sv101_name ? s->sv101_name : "";
  info->version_major = s->sv101_version_major;
  info->version_minor = s->sv101_version_minor;
  info->type = s->sv101_type;
  info->comment = s->sv101_comment ? s->sv101_comment : "";
  NetApiBufferFree(buffer);
  *has_data = true;
  return rc;
}

}  // namespace vtx::platform

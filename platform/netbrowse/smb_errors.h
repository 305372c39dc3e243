// How a failed libsmbclient call (an errno value) turns into the Windows
// network error code the engine reports.  The one place where that happens.
#pragma once

#include <cstdint>
#include <string>

namespace vtx::platform {

// The provider name the SMB backend reports.
inline constexpr const char* kSmbProviderName = "SMB Network";

// What was being opened or read: ENOENT means "no network" at the top, "no
// such group or computer" below it and "no such share" for a share.
enum class SmbLevel { Network, Group, Server, Share };

// EACCES and EPERM 5; ENOENT by level 1222, 53 or 67; ECONNREFUSED 1225;
// EHOSTUNREACH 1232; ENETUNREACH 1231; ETIMEDOUT 121; ENOMEM 8; anything
// else (0 too) kErrorExtendedError, whose detail SmbErrorText gives.
uint32_t SmbNetError(int error, SmbLevel level);

// The text of an errno value for the extended error: strerror's, or
// "unknown failure (errno N)" when it has none (errno 0 among them).
std::string SmbErrorText(int error);

}  // namespace vtx::platform

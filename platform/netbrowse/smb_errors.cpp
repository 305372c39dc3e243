/*
 * Maps the errno of a failed libsmbclient call to a Windows code, with ENOENT alone depending on
 * the level, and puts the errno into words for extended errors.
 */
#include "platform/netbrowse/smb_errors.h"

#include <cerrno>
#include <cstring>

#include "platform/netbrowse/net_errors.h"

namespace vtx::platform {

uint32_t SmbNetError(int error, SmbLevel level) {
  switch (error) {
    case EACCES:
    case EPERM:
      return kErrorAccessDenied;
    case ENOENT:
      if (level == SmbLevel::Network) return kErrorNoNetwork;
      return level == SmbLevel::Share ? kErrorBadNetName : kErrorBadNetPath;
    case ECONNREFUSED:
      return kErrorConnectionRefused;
    case EHOSTUNREACH:
      return kErrorHostUnreachable;
    case ENETUNREACH:
      return kErrorNetworkUnreachable;
    case ETIMEDOUT:
      return kErrorSemTimeout;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    default:
      return kErrorExtendedError;
  }
}

std::string SmbErrorText(int error) {
  char buffer[256] = {};
  // The GNU strerror_r returns its text, which need not be in buffer.
  const char* text = error > 0 ? strerror_r(error, buffer, sizeof buffer) : nullptr;
  // 13 is the length of "Unknown error": only that prefix is compared, so the number strerror_r
  // adds, as in "Unknown error 9999", does not matter.
  if (text == nullptr || std::strncmp(text, "Unknown error", 13) == 0)
    return "unknown failure (errno " + std::to_string(error) + ")";
  return text;
}

}  // namespace vtx::platform

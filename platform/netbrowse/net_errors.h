// The Windows error codes the network browsing layer answers with.  Both
// backends speak these codes so that the engine reports a failure the same
// way whichever network it browses.
#pragma once

#include <cstdint>

namespace vtx::platform {

inline constexpr uint32_t kNetSuccess = 0;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorNotEnoughMemory = 8;
inline constexpr uint32_t kErrorBadNetPath = 53;  // no such computer or group
inline constexpr uint32_t kErrorBadNetName = 67;  // no such share
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorSemTimeout = 121;  // the time-out ran out
inline constexpr uint32_t kErrorMoreData = 234;    // the next entry is larger than the buffer
inline constexpr uint32_t kErrorNoMoreItems = 259;
inline constexpr uint32_t kErrorNotContainer = 1207;
inline constexpr uint32_t kErrorExtendedError = 1208;  // details through NetBrowser::LastError
inline constexpr uint32_t kErrorNoNetwork = 1222;
inline constexpr uint32_t kErrorConnectionRefused = 1225;
inline constexpr uint32_t kErrorNetworkUnreachable = 1231;
inline constexpr uint32_t kErrorHostUnreachable = 1232;

}  // namespace vtx::platform

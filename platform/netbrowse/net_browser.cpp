/*
 * Picks the backend for a configuration and holds the size, filter and buffer-filling rules that
 * act on listed entries. TakeFitting measures with EntrySize, so a change there alters how many
 * entries one call delivers.
 */
#include "platform/netbrowse/net_browser.h"

#include <utility>

#include "platform/netbrowse/fixture_browser.h"
#include "platform/netbrowse/smb_browser.h"

namespace vtx::platform {
namespace {
// A 64-bit NETRESOURCE: scope, type, display type, usage, then the local
// name, remote name, comment and provider pointers.
constexpr size_t kFixedEntryBytes = 4 * sizeof(uint32_t) + 4 * sizeof(void*);
}  // namespace

size_t EntrySize(const NetResource& entry) {
  // The local name is always empty: one terminator.
  return kFixedEntryBytes + 1 + entry.remote_name.size() + 1 + entry.comment.size() + 1 +
         entry.provider.size() + 1;
}

// kResourceTypeAny on either side matches; a nonzero usage needs at least one bit in common.
bool PassesFilter(const NetResource& entry, uint32_t type, uint32_t usage) {
  if (type != kResourceTypeAny && entry.type != kResourceTypeAny && entry.type != type)
    return false;
  return usage == 0 || (entry.usage & usage) != 0;
}

uint32_t TakeFitting(std::vector<NetResource>* pending, size_t* next, size_t buffer_size,
                     std::vector<NetResource>* out) {
  out->clear();
  size_t used = 0;
  while (*next < pending->size()) {
    const size_t size = EntrySize((*pending)[*next]);
    // used never exceeds buffer_size, so the subtraction cannot wrap. With 100 bytes and two
    // entries of 56, the first is taken and the second waits for the next call.
    if (size > buffer_size - used) break;
    used += size;
    // The entry is moved out, so *next must not be set back afterwards.
    out->push_back(std::move((*pending)[*next]));
    ++*next;
  }
  if (!out->empty()) return kNetSuccess;
  return *next < pending->size() ? kErrorMoreData : kErrorNoMoreItems;
}

int OpenNetBrowser(const NetBrowserConfig& config, std::unique_ptr<NetBrowser>* out,
                   std::string* error) {
  out->reset();
  if (config.backend == kNetBackendFixture) return OpenFixtureBrowser(config, out, error);
  if (config.backend == kNetBackendSmbClient) return OpenSmbBrowser(config, out, error);
  if (error)
    *error = "unknown network browsing backend \"" + config.backend + "\" (use \"" +
             kNetBackendSmbClient + "\" or \"" + kNetBackendFixture + "\")";
  return kNetBrowserUnknownBackend;
}

}  // namespace vtx::platform

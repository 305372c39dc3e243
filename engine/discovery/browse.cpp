// Browsing the Windows network into the device tree, and the report of a
// failed networking call.
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/discovery/net_functions.h"
#include "engine/model/ansi_text.h"
#include "engine/model/engine_data.h"
#include "engine/model/event_object.h"
#include "engine/model/network_devices.h"
#include "platform/netbrowse/net_browser.h"

namespace vtx::engine {
namespace {

constexpr size_t kEnumBufferSize = 16384;
constexpr size_t kNameLength = 63;
constexpr size_t kCommentLength = 64;
constexpr size_t kErrorTextLength = 256;
// Containers nested below the top that a browse still opens.  A Windows
// network is a few levels deep (provider, domain, server); anything deeper
// is a provider going round.
constexpr int kMaxBrowseDepth = 16;

// The node name of an entry: its remote name without two leading
// backslashes, in lower case, at most 63 characters.
std::string NodeName(const std::string& remote_name) {
  std::string_view name(remote_name);
  if (name.substr(0, 2) == "\\\\") name.remove_prefix(2);
  return AnsiLowerText(name.substr(0, kNameLength));
}

bool Ignored(const std::vector<std::string>* list, std::string_view name) {
  if (list == nullptr) return false;
  for (const std::string& entry : *list)
    if (AnsiSameText(entry, name)) return true;
  return false;
}

// What identifies a container for the browse's own bookkeeping.
std::string ContainerKey(const platform::NetResource& r) {
  return r.provider + '\n' + std::to_string(r.display_type) + '\n' + AnsiLowerText(r.remote_name);
}

}  // namespace

int NetFunctions::EnumerateNetwork(NetworkDevices* root,
                                   const std::vector<std::string>* ignore_list,
                                   uint32_t* device_count) {
  IgnoreList = ignore_list;
  ContextName.clear();
  browse_root_ = root;
  browsed_.clear();
  browse_depth_ = 0;
  const int result = BrowseContainer(root, nullptr, device_count);
  browse_root_ = nullptr;
  browsed_.clear();
  return result;
}

int NetFunctions::BrowseContainer(NetworkDevices* parent, const platform::NetResource* container,
                                  uint32_t* device_count) {
  std::unique_ptr<platform::NetEnumeration> enumeration;
  const uint32_t opened =
      Browser == nullptr ? platform::kErrorNoNetwork
                         : Browser->OpenEnum(platform::kScopeGlobalNet, platform::kResourceTypeAny,
                                             platform::kUsageContainer, container, &enumeration);
  if (Progress) Progress(2, 2);
  if (opened != platform::kNetSuccess) return ReportNetError(opened, "OpenEnum");

  std::vector<platform::NetResource> entries;
  try {
    entries.reserve(kEnumBufferSize / 64);
  } catch (const std::bad_alloc&) {
    NetLog += "Fatal error: Could not allocate memory for network resource\r\n";
    return -2;
  }

  int result = 1;
  for (;;) {
    const uint32_t rc = enumeration->Next(kEnumBufferSize, &entries);
    if (rc == platform::kErrorNoMoreItems) break;
    if (rc != platform::kNetSuccess) {
      result = ReportNetError(rc, "EnumResource");
      break;
    }
    for (const platform::NetResource& entry : entries) {
      const bool is_container = (entry.usage & platform::kUsageContainer) != 0;
      NetworkDevices* node = nullptr;  // where the entry's own entries go
      std::unique_ptr<NetworkDevices> discarded;
      bool browse = is_container;

      const std::string name = NodeName(entry.remote_name);
      if ((entry.usage & platform::kUsageReserved) != 0) {
        // No node and no search, but its entries are still browsed.
      } else if (name.empty()) {
        // Nothing to name a node after, nor anything to tell it by.
        browse = false;
      } else if (FindNodeByName(browse_root_, name) != nullptr) {
        // Already placed (listed twice, or by itself): it stays where it
        // was found first and is not browsed again.
        browse = false;
      } else {
        auto n = std::make_unique<NetworkDevices>();
        SetText(n->Name, name);
        bool domain_found = false;
        bool keep = true;
        if (entry.display_type == platform::kDisplayDomain && Data != nullptr) {
          const DomainWorkGroup* d = Data->FindDomainByName(AnsiLowerText(entry.remote_name));
          domain_found = d != nullptr;
          if (domain_found && (d->DomainFlags & kDomainIgnored) != 0) {
            NetLog += name + ": Domain ignored. ";
            keep = false;
          }
        }
        if (keep && Ignored(IgnoreList, name)) {
          NetLog += name + ": Device ignored. ";
          keep = false;
        }
        if (keep) {
          if (!entry.comment.empty()) SetText(n->Comment, entry.comment.substr(0, kCommentLength));
          n->NodeState = 1;
          n->NodeFlags = entry.display_type & 3;
          if (n->NodeFlags == kNodeDomain) ContextName = name;
          if (entry.display_type != platform::kDisplayDomain) ++*device_count;
          node = n.get();
          if (parent != nullptr)
            parent->AddChildFront(n.release());
          else
            discarded = std::move(n);  // below an entry that is not placed
        } else {
          browse = browse && !domain_found;
        }
      }
      if (!browse) continue;

      // An entry that is not placed still has its entries browsed and
      // counted; they hang below a node that no tree holds and go with it.
      if (node == nullptr) {
        discarded = std::make_unique<NetworkDevices>();
        node = discarded.get();
      }
      const std::string key = ContainerKey(entry);
      if (browse_depth_ >= kMaxBrowseDepth || !browsed_.insert(key).second) continue;
      ++browse_depth_;
      result = BrowseContainer(node, &entry, device_count);
      --browse_depth_;
    }
  }
  entries.clear();
  const uint32_t closed = enumeration->Close();
  if (closed != platform::kNetSuccess) result = ReportNetError(closed, "CloseEnum");
  return result;
}

int NetFunctions::ReportNetError(uint32_t code, const std::string& operation) {
  if (code != kExtendedNetError) {
    NetLog += "Error: " + operation + " failed, code: " + std::to_string(code) + "\r\n";
    return 2;
  }
  platform::NetErrorDetail detail;
  const uint32_t lookup = Browser ? Browser->LastError(&detail) : platform::kErrorNoNetwork;
  if (lookup != platform::kNetSuccess) {
    NetLog += "Error: Error Lookup failure, code: " + std::to_string(lookup) + "\r\n";
    return static_cast<int>(lookup);
  }
  const std::string text = detail.text.substr(0, kErrorTextLength);
  const std::string provider = detail.provider.substr(0, kErrorTextLength);
  NetLog += "Error: " + operation + ": " + provider + " : " + text +
            ", code: " + std::to_string(code) + "\r\n";
  // The option bit that asks for events of new domains asks for these too.
  if (!ContextName.empty() && Data != nullptr && (Data->OptionFlags & kOptionEventNewDomain) != 0) {
    auto* event = new EventObject(0, 0, kEventKindEngine, 1);
    event->EventText = "[" + ContextName + "] Error: '" + text + "'. Code: '" +
                       std::to_string(code) + "'. Source: '" + provider + "'";
    Data->Events.push_back(event);
  }
  return static_cast<int>(kExtendedNetError);
}

}  // namespace vtx::engine

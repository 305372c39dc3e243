#include "engine/discovery/device_list_reader.h"

#include "engine/discovery/device_tree_index.h"
#include "engine/model/ansi_text.h"
#include "engine/model/domain_work_group.h"
#include "engine/model/network_devices.h"

namespace vtx::engine {
namespace {

// Lengths the list node keeps of its texts.
constexpr size_t kListTitleLength = 62;
constexpr size_t kListFileNameLength = 64;

std::unique_ptr<NetworkDevices> MakeListNode(std::string_view file_name, std::string_view title,
                                             DeviceListKind kind) {
  auto node = std::make_unique<NetworkDevices>();
  node->NodeFlags = kind == DeviceListKind::Net ? kNodeNetList : kNodePcList;
  std::string lower = AnsiLowerText(file_name);
  if (!title.empty()) {
    SetText(node->Name, title.substr(0, kListTitleLength));
    SetText(node->Comment, std::string_view(lower).substr(0, kListFileNameLength));
  } else {
    SetText(node->Name, std::string_view(lower).substr(0, kListTitleLength));
  }
  return node;
}

bool InDefaultDomain(const NetworkDevices& node) {
  return node.Domain != nullptr && node.Domain->DomainId == kDefaultDomainId;
}

// One device entry of the list `list`.
void ReadEntry(const ListLine& line, DeviceListKind kind, const ListIgnoreSet& ignore,
               DeviceTreeIndex& index, NetworkDevices* list, uint32_t* device_count) {
  std::string name = AnsiLowerText(line.key);
  if (ignore.count(name) != 0) return;
  uint32_t address = 0;
  bool is_address = ParseListAddress(line.key, &address);
  NetworkDevices* known = is_address ? index.FindByAddress(address) : nullptr;
  if (known == nullptr) known = index.FindByName(name);
  if (known == nullptr) {
    auto* node = new NetworkDevices();
    SetText(node->Name, name);
    if (is_address) node->Address = address;
    node->NodeState = 1;
    node->NodeFlags = kind == DeviceListKind::Net ? kNodeListedDevice : kNodeListedComputer;
    if (!line.value.empty()) SetText(node->Comment, line.value);
    list->AddChildFront(node);
    if (device_count != nullptr) ++*device_count;
    return;
  }
  // A device that a net list brought and registration left in the default
  // domain is a computer after all when a pc list names it.
  if (kind == DeviceListKind::Pc && known->NodeFlags == kNodeListedDevice &&
      InDefaultDomain(*known) && index.Unlink(known)) {
    known->NodeFlags = kNodeListedComputer;
    list->AddChildFront(known);
  }
}

}  // namespace

ListIgnoreSet MakeListIgnoreSet(const std::vector<std::string>* ignore_list) {
  ListIgnoreSet names;
  if (ignore_list == nullptr) return names;
  for (const std::string& entry : *ignore_list) names.insert(AnsiLowerText(entry));
  return names;
}

int ReadDeviceList(const ListByteSource& source, std::string_view file_name, DeviceListKind kind,
                   const ListIgnoreSet& ignore, DeviceTreeIndex& index, uint32_t* device_count,
                   std::unique_ptr<NetworkDevices>* list_node) {
  ListLineReader reader(source);
  std::string_view text;
  int got = reader.Next(&text);
  if (got < 0) return kListCannotOpen;
  if (got == 0) return kListEmpty;
  ListLine header = SplitListLine(text);
  if (!IsListHeader(header.key)) return kListNoHeader;
  std::unique_ptr<NetworkDevices> list = MakeListNode(file_name, header.value, kind);
  // A read that fails after the header ends the list where it failed.
  while (reader.Next(&text) > 0) {
    if (TrimListText(text).empty()) continue;
    // A line such as "=x" is not empty: its empty key is searched like any
    // name (the root has none, so it is usually found and nothing happens).
    ListLine line = SplitListLine(text);
    if (IsListComment(line.key)) continue;
    ReadEntry(line, kind, ignore, index, list.get(), device_count);
  }
  *list_node = std::move(list);
  return 1;
}

}  // namespace vtx::engine

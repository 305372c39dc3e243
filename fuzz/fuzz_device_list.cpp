// Any bytes as a device list, read twice into a small device tree: first
// as a net list, then (after registration would have put its devices into
// the default domain) as a pc list that names them again.  The first byte
// picks how many bytes each read of the source hands out, so that line
// ends, NULs and 1023-byte pieces fall on every buffer boundary.
//
// Checks: the result is one of the reader's codes and fits the input (no
// read error from memory, -3 only for no bytes); the tree stays a tree
// (every node once, under its Parent); every device node counted; names
// are bounded and hold no line end; and the search index answers every
// name and address of the tree exactly as the linear walks from the root.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/discovery/device_list_reader.h"
#include "engine/discovery/device_tree_index.h"
#include "engine/model/ansi_text.h"
#include "engine/model/domain_work_group.h"
#include "engine/model/network_devices.h"

using namespace vtx::engine;

namespace {

[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "device list: %s\n", what);
  std::abort();
}

NetworkDevices* Add(NetworkDevices* parent, const char* name, uint32_t flags, uint32_t address,
                    DomainWorkGroup* domain = nullptr) {
  auto* node = new NetworkDevices();
  SetText(node->Name, name);
  node->NodeFlags = flags;
  node->Address = address;
  node->Domain = domain;
  parent->AddChildFront(node);
  return node;
}

// The nodes below root, each once, with their Parent links right.
std::vector<NetworkDevices*> CheckTree(NetworkDevices* root) {
  std::vector<NetworkDevices*> all{root}, pending{root};
  std::unordered_set<NetworkDevices*> seen{root};
  while (!pending.empty()) {
    NetworkDevices* n = pending.back();
    pending.pop_back();
    for (NetworkDevices* c = n->FirstChild; c != nullptr; c = c->NextSibling) {
      if (!seen.insert(c).second) Broken("a node is linked twice");
      if (c->Parent != n) Broken("a node's Parent is not the node it hangs from");
      all.push_back(c);
      pending.push_back(c);
    }
  }
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size == 0) return 0;
  static const size_t kChunks[] = {1, 2, 3, 7, 1022, 1023, 1024, 1 << 20};
  const size_t chunk = kChunks[bytes[0] % 8];
  const std::string text(reinterpret_cast<const char*>(bytes) + 1, size - 1);

  DomainWorkGroup default_domain;  // DomainId -1
  auto root = std::make_unique<NetworkDevices>();
  NetworkDevices* office = Add(root.get(), "office", kNodeDomain, 0);
  Add(office, "pc-ann", kNodeBrowsedComputer, 0x0A000005);
  NetworkDevices* earlier = Add(root.get(), "qm2_net_old.txt", kNodeNetList, 0);
  Add(earlier, "printer", kNodeListedDevice, 0, &default_domain);
  Add(earlier, "10.0.0.9", kNodeListedDevice, 0x0A000009, &default_domain);
  size_t nodes = CheckTree(root.get()).size();

  const std::vector<std::string> ignore_list{"ignored", "PC-Ign"};
  ListIgnoreSet ignore = MakeListIgnoreSet(&ignore_list);
  DeviceTreeIndex index(root.get());
  uint32_t count = 0;
  for (DeviceListKind kind : {DeviceListKind::Net, DeviceListKind::Pc}) {
    size_t at = 0;
    ListByteSource source = [&](char* data, size_t room) -> int64_t {
      size_t n = std::min({room, chunk, text.size() - at});
      std::memcpy(data, text.data() + at, n);
      at += n;
      return static_cast<int64_t>(n);
    };
    std::unique_ptr<NetworkDevices> list;
    uint32_t before = count;
    int result = ReadDeviceList(source, "QM2_List.txt", kind, ignore, index, &count, &list);
    if (result == kListCannotOpen) Broken("a read error from memory");
    if ((result == kListEmpty) != text.empty()) Broken("empty and no line disagree");
    if (result != 1 && result != kListNoHeader && result != kListEmpty) Broken("unknown result");
    if ((result == 1) != (list != nullptr)) Broken("a list node without success, or none");
    if (result != 1 && count != before) Broken("devices counted for a refused list");
    if (list == nullptr) continue;
    std::string_view comment = TextOf(list->Comment);
    if (comment.empty() ? TextOf(list->Name) != "qm2_list.txt" : comment != "qm2_list.txt") {
      Broken("the list node does not show its file name");
    }
    if (kind == DeviceListKind::Net) {
      for (NetworkDevices* n = list->FirstChild; n != nullptr; n = n->NextSibling) {
        n->Domain = &default_domain;
      }
    }
    index.LinkFirstChild(list.release());
    ++nodes;
  }

  std::vector<NetworkDevices*> all = CheckTree(root.get());
  if (all.size() != nodes + count) Broken("nodes and the device count disagree");
  for (NetworkDevices* n : all) {
    std::string_view name = TextOf(n->Name);
    if (name.size() > 127 || TextOf(n->Comment).size() > 127) Broken("a text is too long");
    if (name.find('\n') != std::string_view::npos) Broken("a name holds a line end");
    if (index.FindByName(name) != FindNodeByName(root.get(), name)) {
      Broken("the index found another node by name");
    }
    if (index.FindByAddress(n->Address) != FindNodeByAddress(root.get(), n->Address)) {
      Broken("the index found another node by address");
    }
  }
  if (index.size() != all.size()) Broken("the index does not hold the tree");
  return 0;
}

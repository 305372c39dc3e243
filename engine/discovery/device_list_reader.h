// Reading one device list into the device tree: the header check, the list
// node, and a device node for every entry that names a device the tree
// does not know yet.  The bytes come from a ListByteSource, so the same
// code serves the files and the fuzzer; NetFunctions::ReadDeviceListFile
// and ReadDeviceLists (device_lists.cpp) put the files in front of it.
//
// The tree is searched and changed only through a DeviceTreeIndex, which
// answers as the walks from the root would.  The list node being read is
// not in the tree, so an entry that repeats one of the same list is not
// found and gives a second node, while one that repeats an entry of an
// earlier list, or a computer found by browsing, is found.
//
// Threads: one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/discovery/device_list_lines.h"
#include "engine/discovery/net_functions.h"

namespace vtx::engine {

class DeviceTreeIndex;
class NetworkDevices;

// The names of an ignore list in lower case, for look-ups that ignore
// letter case.
using ListIgnoreSet = std::unordered_set<std::string>;
ListIgnoreSet MakeListIgnoreSet(const std::vector<std::string>* ignore_list);

// Reads the list `file_name` (a name without folder; the list node shows
// it in lower case) of family `kind` from `source`.  A positive result and
// the new list node in *list_node (not linked: the caller links it through
// `index` when it wants it in the tree); kListEmpty when the source has no
// line; kListNoHeader when the first line is not the header; kListCannotOpen
// when reading failed before the first line was complete.  A failed read
// later ends the list there, with the nodes read so far.  Device nodes
// created add one each to *device_count (when given).  A device of a net
// list in the default domain that a pc list names again moves, through
// `index`, under the pc list's node.
int ReadDeviceList(const ListByteSource& source, std::string_view file_name, DeviceListKind kind,
                   const ListIgnoreSet& ignore, DeviceTreeIndex& index, uint32_t* device_count,
                   std::unique_ptr<NetworkDevices>* list_node);

}  // namespace vtx::engine

#include "engine/discovery/net_functions.h"

#include <memory>
#include <string>
#include <vector>

#include "engine/discovery/device_list_reader.h"
#include "engine/discovery/device_tree_index.h"
#include "engine/model/network_devices.h"
#include "platform/files/files.h"

namespace vtx::engine {
namespace {

constexpr const char* kNetListPattern = "qm2_net_*.txt";
constexpr const char* kPcListPattern = "qm2_pc_*.txt";

// The folder and a name in it, joined as the file search joins them.
std::string PathIn(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string_view FileNameOf(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Opens one list and reads it.  Lists live where administrators (or
// whoever can write there) put them: the file system layer refuses links
// and anything but a regular file, and the reader holds one buffer of the
// file at a time.  The file is opened for writing too, so a read-only list
// cannot be opened, as the administrators know it.
int ReadListFile(const std::string& path, DeviceListKind kind, const ListIgnoreSet& ignore,
                 DeviceTreeIndex& index, uint32_t* device_count,
                 std::unique_ptr<NetworkDevices>* list_node) {
  std::unique_ptr<platform::File> file;
  if (platform::DefaultFileSystem().Open(path, platform::Disposition::kOpenExisting,
                                         platform::kFileRead | platform::kFileWrite, &file) != 0) {
    return kListCannotOpen;
  }
  int64_t offset = 0;
  ListByteSource source = [&file, &offset](char* data, size_t size) -> int64_t {
    int64_t n = file->ReadAt(data, size, offset);
    if (n > 0) offset += n;
    return n;
  };
  int result =
      ReadDeviceList(source, FileNameOf(path), kind, ignore, index, device_count, list_node);
  file->Close();
  return result;
}

}  // namespace

int NetFunctions::ReadDeviceLists(NetworkDevices* root, const std::string& folder,
                                  const std::vector<std::string>* ignore_list, DeviceListKind kind,
                                  uint32_t* device_count) {
  IgnoreList = ignore_list;
  if (root == nullptr) return kListCannotOpen;
  platform::FileSystem& fs = platform::DefaultFileSystem();
  std::vector<std::string> names;
  // A folder that cannot be searched holds no list.
  if (fs.FindFiles(folder, kind == DeviceListKind::Net ? kNetListPattern : kPcListPattern,
                   &names) != 0 ||
      names.empty()) {
    return 0;
  }
  ListIgnoreSet ignore = MakeListIgnoreSet(IgnoreList);
  // One index serves all files: only this reader changes the tree meanwhile.
  DeviceTreeIndex index(root);
  int result = 0;
  for (const std::string& name : names) {
    // Names are case-sensitive here: the file is opened by the name the
    // search found; the list node shows it in lower case.
    std::string path = PathIn(folder, name);
    int64_t size = fs.FileSize(path);
    if (size > 0 && (static_cast<uint64_t>(size) >> 32) != 0) {
      result = kListCannotOpen;
      break;
    }
    std::unique_ptr<NetworkDevices> list;
    result = ReadListFile(path, kind, ignore, index, device_count, &list);
    if (list != nullptr) index.LinkFirstChild(list.release());
  }
  return result;
}

int NetFunctions::ReadDeviceListFile(NetworkDevices* root, const std::string& path,
                                     DeviceListKind kind, uint32_t* device_count,
                                     std::unique_ptr<NetworkDevices>* list_node) {
  // Without a place for the list node, a device moved into it would be lost.
  if (root == nullptr || list_node == nullptr) return kListCannotOpen;
  DeviceTreeIndex index(root);
  return ReadListFile(path, kind, MakeListIgnoreSet(IgnoreList), index, device_count, list_node);
}

}  // namespace vtx::engine

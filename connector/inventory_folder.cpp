/*
 * Maps a device to its JSON file and reads the bytes without looking into them. The caller takes
 * the folder from InventoryFolder and the name from DeviceName and passes both to ReadDeviceFile,
 * where an empty folder or name means there is nothing to try.
 */
#include "connector/inventory_folder.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "connector/device_inventory.h"
#include "platform/files/regular_file.h"

namespace vtx::connector {

std::string InventoryFolder() {
  if (const char* env = std::getenv("VTX_CONNECTOR_INVENTORY"); env != nullptr && *env != '\0')
    return env;
  Dl_info info{};
  // The address of this very function leads to the path its library was loaded from; "/opt/a/b.so"
  // gives "/opt/a/inventory".
  if (::dladdr(reinterpret_cast<void*>(&InventoryFolder), &info) == 0 || !info.dli_fname) return {};
  std::string self = info.dli_fname;
  size_t slash = self.rfind('/');
  return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/inventory";
}

std::string DeviceName(const char* path, size_t size) {
  size_t len = strnlen(path, size);
  // "\\PC1\root" gives "PC1"; fewer than three characters leave no room for a name.
  if (len < 3 || path[0] != '\\' || path[1] != '\\') return {};
  std::string name(path + 2, len - 2);
  name = name.substr(0, name.find('\\'));
  // The name becomes part of a file path, so it must not lead out of the folder.
  if (name.empty() || name.size() > 255 || name == "." || name == ".." ||
      name.find('/') != std::string::npos)
    return {};
  return name;
}

namespace {

int ReadFile(const std::string& path, std::string* bytes) {
  int fd = platform::OpenRegularFile(path, O_RDONLY);
  // Only a missing file lets ReadDeviceFile go on to the address.
  if (fd < 0) return fd == -ENOENT ? 0 : fd;
  int rc = platform::ReadAtMost(fd, kMaxInventoryFile + 1, bytes);
  ::close(fd);
  return rc < 0 ? rc : 1;
}

std::string Dotted(uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." +
         std::to_string((a >> 8) & 0xFF) + "." + std::to_string(a & 0xFF);
}

}  // namespace

int ReadDeviceFile(const std::string& folder, const std::string& name, uint32_t address,
                   std::string* bytes) {
  bytes->clear();
  if (folder.empty()) return 0;
  if (!name.empty())
    if (int rc = ReadFile(folder + "/" + name + ".json", bytes); rc != 0) return rc;
  if (address == 0) return 0;
  return ReadFile(folder + "/" + Dotted(address) + ".json", bytes);
}

}  // namespace vtx::connector

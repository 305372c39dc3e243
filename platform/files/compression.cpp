// Folder compression through the inode flags: a folder carrying the
// compression flag makes the file system compress the files created in it.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/files/files.h"

namespace vtx::platform {

int EnableFolderCompression(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -errno;
  int result = 0;
  int flags = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
    result = -errno;
  } else if (!(flags & FS_COMPR_FL)) {
    flags |= FS_COMPR_FL;
    if (ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) {
      result = -errno;
    } else if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
      result = -errno;
    } else if (!(flags & FS_COMPR_FL)) {
      // Some file systems accept the request and drop the flag.
      result = -EOPNOTSUPP;
    }
  }
  close(fd);
  return result;
}

}  // namespace vtx::platform

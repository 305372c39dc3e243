#include "tools/vtx-db/report_output.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/files/regular_file.h"

namespace vtx::tools {

int PrepareReportDir(const std::string& dir, std::string* error) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT || ::mkdir(dir.c_str(), 0755) != 0) {
      *error = platform::FileErrorText(errno, "cannot create", dir);
      return -1;
    }
    if (::lstat(dir.c_str(), &st) != 0) {
      *error = platform::FileErrorText(errno, "cannot read", dir);
      return -1;
    }
  }
  if (S_ISLNK(st.st_mode)) {
    *error = "refusing " + dir + ": it is a link, not a folder";
    return -1;
  }
  if (!S_ISDIR(st.st_mode)) {
    *error = "refusing " + dir + ": it is not a folder";
    return -1;
  }
  return 0;
}

int WriteReportFile(const std::string& dir, const std::string& name, std::string_view bytes,
                    std::string* error) {
  platform::FileReplacement file;
  if (file.Prepare(dir + "/" + name, bytes, 0644, error) < 0 || file.Commit(error) < 0) return -1;
  return 0;
}

}  // namespace vtx::tools

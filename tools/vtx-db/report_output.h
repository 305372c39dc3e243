// The report's folder: created when missing (mode 0755), refused when it is
// a link or anything but a folder, then held open, so that its files are
// written into that folder even if its name is pointed elsewhere meanwhile.
// Each file is replaced in one step and never through a link.
#pragma once

#include <string>
#include <string_view>

namespace vtx::tools {

class ReportDir final {
 public:
  ReportDir() = default;
  ~ReportDir();
  ReportDir(const ReportDir&) = delete;
  ReportDir& operator=(const ReportDir&) = delete;

  // Creates dir when missing and opens it.  0, or -1 with *error.
  int Open(const std::string& dir, std::string* error);

  // Replaces name in the folder with bytes (mode 0644 less the umask),
  // synced before it takes the name; a link or a non-regular file there is
  // refused.  0, or -1 with *error.
  int Write(const std::string& name, std::string_view bytes, std::string* error);

 private:
  std::string dir_;
  int fd_ = -1;
};

}  // namespace vtx::tools

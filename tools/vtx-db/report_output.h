// The report's folder: created when missing (mode 0755), refused when it is
// a link or anything but a folder, its files replaced in one step each and
// never through a link.
#pragma once

#include <string>
#include <string_view>

namespace vtx::tools {

// Makes sure dir is a folder of its own (not a link).  0, or -1 with *error.
int PrepareReportDir(const std::string& dir, std::string* error);

// Replaces dir/name with bytes (mode 0644); a link or a non-regular file
// there is refused.  0, or -1 with *error.
int WriteReportFile(const std::string& dir, const std::string& name, std::string_view bytes,
                    std::string* error);

}  // namespace vtx::tools

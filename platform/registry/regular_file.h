// Regular files for the hive and for the files named on the tools' command
// lines, opened, read and replaced as platform/files/regular_file.h does (no
// link followed, nothing but a regular file taken for one, nothing waited
// on, exact modes), with this module's own messages and results:
//
//   - what is not a regular file is refused by what it is, "PATH is a
//     symbolic link, not a file" (-ELOOP) or "PATH is a FIFO, not a regular
//     file" (-EINVAL);
//   - reads are bounded: a file larger than its limit is refused, however
//     large it claims or turns out to be ("PATH is larger than the 64 MiB a
//     hive may hold", -EFBIG);
//   - a file is replaced through a temporary of a name the caller chooses,
//     synced before it is renamed over a name that holds a regular file or
//     nothing.
//
// Results are 0 or a negative errno value; every failure comes with a
// message that names the path.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace vtx::platform {

// Empty when nothing stands at path or a regular file does (a link to one
// does not count); otherwise what stands there, as a message.
std::string CheckRegularOrMissing(const std::string& path);

// Turns rc, the error of a failed open of path (platform/files/
// regular_file.h), into this module's result and message: -ELOOP for a link
// and -EINVAL for anything else that is not a regular file, each named by
// what it is; otherwise rc itself (-ENOENT when nothing is there), with
// "cannot ACTION PATH: reason".
int DescribeOpenFailure(const std::string& path, int rc, const char* action, std::string* error);

// Reads the regular file at path whole into *bytes.  A file of more than
// max_size bytes (a whole number of MiB) gives -EFBIG and "PATH is larger
// than the N MiB a WHAT may hold".  Other failures as DescribeOpenFailure
// says (ACTION "read"), or "cannot read PATH: reason".
int ReadRegularFile(const std::string& path, size_t max_size, std::string_view what,
                    std::string* bytes, std::string* error);

// Puts bytes in place of path: writes temp (created exclusively with exactly
// `mode`; a left-over temp is removed first when it is a regular file of
// this user, otherwise refused), syncs it and renames it over path, which
// must hold a regular file or nothing.  On failure temp is gone and path is
// as it was.  Run as root, the new file keeps the owner of the old one.
int ReplaceRegularFile(const std::string& path, const std::string& temp, std::string_view bytes,
                       mode_t mode, std::string* error);

}  // namespace vtx::platform

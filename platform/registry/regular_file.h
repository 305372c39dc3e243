// Files in folders that others may write into, handled so that nothing
// planted there turns a writer running as root against the machine:
//
//   - a link in the last step of a path is never followed, and anything but
//     a regular file (a folder, FIFO, device or socket) is refused before
//     anything could wait on it;
//   - reads are bounded: a file larger than its limit is refused, however
//     large it claims or turns out to be;
//   - a file is replaced only through a temporary file created exclusively,
//     with its mode set explicitly (whatever the umask), and renamed over a
//     name that holds a regular file or nothing.
//
// The hive uses these, and so do the tools for the files named on their
// command lines.  Results are 0 or a negative errno value; every failure
// comes with a message that names the path, such as
// "PATH is a symbolic link, not a file" or
// "PATH is larger than the 64 MiB a hive may hold".
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace vtx::platform {

// Empty when nothing stands at path or a regular file does (a link to one
// does not count); otherwise what stands there, as a message.
std::string CheckRegularOrMissing(const std::string& path);

// Opens the regular file at path with access O_RDONLY, O_WRONLY or O_RDWR
// (close-on-exec, blocking reads and writes).  Returns the descriptor, or a
// negative errno with *error set: -ENOENT when nothing is there, -ELOOP for
// a link, -EINVAL for anything else that is not a regular file.
int OpenExistingRegularFile(const std::string& path, int access, std::string* error);

// Reads the regular file at path whole into *bytes.  A file of more than
// max_size bytes (a whole number of MiB) gives -EFBIG and "PATH is larger
// than the N MiB a WHAT may hold".  Other failures as OpenExistingRegularFile, or
// "cannot read PATH: reason".
int ReadRegularFile(const std::string& path, size_t max_size, std::string_view what,
                    std::string* bytes, std::string* error);

// Puts bytes in place of path: writes temp (created exclusively with exactly
// `mode`; a left-over temp is removed first when it is a regular file of
// this user, otherwise refused), syncs it and renames it over path, which
// must hold a regular file or nothing.  On failure temp is gone and path is
// as it was.
int ReplaceRegularFile(const std::string& path, const std::string& temp, std::string_view bytes,
                       mode_t mode, std::string* error);

}  // namespace vtx::platform

// A database file that holds nothing but its file header: what a first
// cycle leaves when it dies between creating the file and its first close.
// Such a file can never be mounted, so the cycle removes it and the next
// start creates the database afresh - but only a file it may be sure of.
#pragma once

#include <string>

#include "platform/files/files.h"

namespace vtx::engine {

// Removes name when it is a header-only database of this system (exactly
// one file header, valid, no sections, our application id) and this
// process holds it as the writer while it checks and removes it: a file
// that another engine has open is never touched.
//   1  removed
//   0  left alone: missing, held by another writer, or not such a file
//  <0  such a file that cannot be removed (*message says why)
int RemoveHeaderOnlyDatabase(platform::FileSystem& fs, const std::string& name,
                             std::string* message);

}  // namespace vtx::engine

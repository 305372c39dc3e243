/*
 * Copies the files that match a pattern into another folder and, for a move, deletes the sources.
 * MoveFiles lists the names and passes each to CopyFailIfExists, so one failed copy does not stop
 * the rest. FindMoveObstacle makes the same listing but changes nothing. Names are appended
 * directly to the folder texts, so both folders must end in a delimiter.
 */
#include <memory>
#include <vector>

#include "engine/maintenance/move_files.h"
#include "platform/files/files.h"

namespace vtx::engine {
namespace {

// Copies one file; fails when the target exists.  A copy that fails half-way
// removes its partial target, so nothing mistakes it for a good copy.
bool CopyFailIfExists(platform::FileSystem& fs, const std::string& from, const std::string& to) {
  std::unique_ptr<platform::File> in, out;
  if (fs.Open(from, platform::Disposition::kOpenExisting, platform::kFileRead, &in) != 0) {
    return false;
  }
  // Opened after the source, so an unreadable source leaves no empty target behind.
  if (fs.Open(to, platform::Disposition::kCreateNew, platform::kFileWrite, &out) != 0) {
    return false;
  }
  std::vector<uint8_t> buf(1 << 20);
  int64_t offset = 0;
  bool ok = true;
  for (;;) {
    // A short read is fine, as offset advances by what was read; 0 means the end, below 0 an
    // error.
    int64_t n = in->ReadAt(buf.data(), buf.size(), offset);
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    if (out->WriteAt(buf.data(), static_cast<size_t>(n), offset) != n) {
      ok = false;
      break;
    }
    offset += n;
  }
  if (ok && out->Sync() != 0) ok = false;
  // Closed on failure too, and before the delete; an error here also makes the copy fail.
  if (out->Close() != 0) ok = false;
  // Reached only when kCreateNew made the file, so an older target is never deleted.
  if (!ok) fs.Delete(to);
  return ok;
}

}  // namespace

int MoveFiles(const std::string& pattern, const std::string& from_folder, bool keep_source,
              const std::string& to_folder) {
  platform::FileSystem& fs = platform::DefaultFileSystem();
  std::vector<std::string> names;
  if (fs.FindFiles(from_folder, pattern, &names) != 0 || names.empty()) return 0;
  int result = 0;
  for (const std::string& name : names) {
    if (!CopyFailIfExists(fs, from_folder + name, to_folder + name)) {
      // Three matches with one failed copy give -1; the failed one keeps its source even in a
      // move.
      --result;
      continue;
    }
    if (!keep_source) fs.Delete(from_folder + name);
  }
  return result;
}

std::string FindMoveObstacle(const std::string& pattern, const std::string& from_folder,
                             const std::string& to_folder) {
  platform::FileSystem& fs = platform::DefaultFileSystem();
  std::vector<std::string> names;
  // With nothing to move, even a missing target folder is no obstacle.
  if (fs.FindFiles(from_folder, pattern, &names) != 0 || names.empty()) return "";
  if (!fs.DirectoryExists(to_folder)) return "the folder '" + to_folder + "' does not exist";
  for (const std::string& name : names) {
    // Anything of that name counts, not only a regular file.
    platform::FileIdentity id;
    const std::string target = to_folder + name;
    if (fs.Exists(target) || fs.DirectoryExists(target) || fs.Identify(target, &id) == 0) {
      return "'" + target + "' already exists";
    }
  }
  return "";
}

}  // namespace vtx::engine

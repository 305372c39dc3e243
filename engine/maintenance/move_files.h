// Copying and moving the engine's files between folders: the folder moves of
// the cycle and the daily backup share it.
#pragma once

#include <string>

namespace vtx::engine {

// Copies every file matching pattern from from_folder to to_folder (the
// copy fails when the target exists) and deletes each source whose copy
// succeeded unless keep_source.  A copy that fails half-way removes its
// partial target.  0, or minus the number of failed copies.
int MoveFiles(const std::string& pattern, const std::string& from_folder, bool keep_source,
              const std::string& to_folder);

// Why MoveFiles would fail before it copies anything: the target folder is
// missing, or a file matching pattern in from_folder already exists in it.
// Empty when nothing stands in the way.
std::string FindMoveObstacle(const std::string& pattern, const std::string& from_folder,
                             const std::string& to_folder);

}  // namespace vtx::engine

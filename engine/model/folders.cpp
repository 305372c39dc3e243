/*
 * Picks folders from the settings by falling back from one to another; an empty result means none
 * is configured.
 */
#include "engine/model/folders.h"

#include "engine/model/engine_data.h"

namespace vtx::engine {

bool IsEmptyFolder(std::string_view folder) {
  return folder.empty() || folder == "/" || folder == "\\";
}

std::string FolderOr(const std::string& folder, const std::string& fallback) {
  if (!IsEmptyFolder(folder)) return folder;
  return IsEmptyFolder(fallback) ? std::string() : fallback;
}

std::string LogFolder(const EngineData& data) {
  // With File_LogSame zero, DatabaseLog is ignored even when set; the empty fallback turns a lone
  // delimiter into "".
  return data.File_LogSame ? FolderOr(data.DatabaseLog, data.DatabaseDir)
                           : FolderOr(data.DatabaseDir, "");
}

std::string ScriptFolder(const EngineData& data) {
  return FolderOr(data.DatabaseScript, data.DatabaseDir);
}

}  // namespace vtx::engine

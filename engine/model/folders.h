// The folders the engine's files live in.  Folder settings end in the path
// delimiter; a setting that is empty or holds the delimiter alone names no
// folder at all and must never be taken for the file-system root.
#pragma once

#include <string>
#include <string_view>

namespace vtx::engine {

class EngineData;

// True for "", "/" and "\".
bool IsEmptyFolder(std::string_view folder);

// folder, or fallback when folder names none; empty when neither names one.
std::string FolderOr(const std::string& folder, const std::string& fallback);

// Where the engine log is: DatabaseLog when File_LogSame is set (DatabaseDir
// when DatabaseLog names no folder), else DatabaseDir.  Empty when no folder
// is configured.
std::string LogFolder(const EngineData& data);

// Where the statistics files are moved from and backed up from:
// DatabaseScript, or DatabaseDir when it names no folder.
std::string ScriptFolder(const EngineData& data);

}  // namespace vtx::engine

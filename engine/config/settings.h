// The engine's registry settings: read from the \Service key when the cycle
// object is built, replaced from the \Commit key once the database is mounted,
// and written back into \Service at the end of the cycle.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vtx::engine {

class EngineData;

enum class SettingsKey { Service, Commit };

inline constexpr int kSettingsNameHasPath = -5;

// Below HKEY_LOCAL_MACHINE.
inline constexpr const char* kCommitKey = "\\Software\\Orvane Labs\\Vantorix\\Commit";

// Reads the settings of key into data.  database_id 0 skips the identity
// check against "ZDB_ID".  Results:
//    2  read; the key has a "DatabaseLog" value
//    1  read; it has none (a first configuration)
//    0  key missing, or "ZDB_ID" names another database; data unchanged
//   -3  "DatabaseName" or "DatabaseDir" missing; data unchanged
//   -4  a value has the wrong type, or the hive cannot be read; the members
//       assigned before the faulty value keep their new values
//   -5  "DatabaseName" holds a path delimiter; data unchanged
// On -4 and -5, *error (when given) receives what is wrong.
int ReadSettings(EngineData& data, SettingsKey key, uint64_t database_id,
                 std::string* error = nullptr);

// Writes every setting into \Service, creating the key.  1 when done, also
// when the key could not be opened (then nothing is written); -1 after a
// registry error (what was written before it stays written).
// *error (when given) says what could not be written, also when the key
// could not be opened.
int WriteSettings(const EngineData& data, uint64_t database_id, std::string* error = nullptr);

// The settings that say where the engine's files are.  While a cycle moves
// files to the folders of a commit, each folder is written into \Service as
// soon as its files have arrived, so the key names the folders the files are
// in, whatever becomes of the cycle afterwards.
struct FolderSettings {
  std::string DatabaseDir, DatabaseLog, DatabaseScript, DatabaseName;
  uint8_t File_LogSame = 1, File_OtherSame = 1;
  bool operator==(const FolderSettings&) const = default;
};
FolderSettings FolderSettingsOf(const EngineData& data);
// DatabaseScript and DatabaseLog that name no folder become DatabaseDir,
// with File_OtherSame and File_LogSame set.
void ApplyFolderFallbacks(EngineData& data);
void RestoreFolderSettings(const FolderSettings& folders, EngineData& data);
// Writes the three folders (as WriteSettings writes them) and the two
// switches into \Service in one replacement.  1, or -1 after a registry error.
int WriteFolderSettings(const FolderSettings& folders);

// An administrative-share path ("\\HOST\D$\Dir") becomes a local drive path
// ("d:\dir"), lower-cased; other Windows-form paths are lower-cased; POSIX
// paths are left as they are, since lower-casing them would name another file.
std::string ToLocalPath(std::string_view text);

// Folder texts end in a delimiter: "/" for POSIX paths, "\" for paths in
// Windows form (beginning with "\\" or a drive letter and colon).  A text that
// is only the delimiter counts as empty (IsEmptyFolder, engine/model/folders.h).
std::string AddFinalDelimiter(std::string_view folder);
bool IsWindowsFormPath(std::string_view text);

// The help site named in the initial-scan banner: "Help_SiteName" and
// "Help_SiteAddress" in \Service, with built-in defaults.
struct HelpSite {
  std::string name = "Vantorix Support";
  std::string address = "https://support.vantorix.example/";
};
HelpSite ReadHelpSite();

}  // namespace vtx::engine

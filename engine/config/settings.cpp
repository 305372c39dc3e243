/*
 * Moves the engine's settings between the registry and EngineData. ReadSettings fills the data
 * from one of two keys and lets empty script and log folders fall back to DatabaseDir; the writers
 * use the service key alone and bring Windows paths into local form first. FolderSettingsOf and
 * RestoreFolderSettings handle the folder part in memory, and WriteFolderSettings stores it. A
 * caught registry error becomes a result code, except in ReadHelpSite, which keeps its defaults.
 */
#include "engine/config/settings.h"

#include <cctype>
#include <string>

#include "common/keepalive.h"
#include "engine/model/engine_data.h"
#include "engine/model/folders.h"
#include "platform/registry/registry.h"

namespace vtx::engine {
namespace {

using platform::Registry;
using platform::RegistryError;

const char* KeyPath(SettingsKey key) {
  return key == SettingsKey::Service ? common::kServiceKey : kCommitKey;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  // tolower is undefined for negative values other than EOF, so each char passes through unsigned
  // char first.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  return Lower(a) == Lower(b);
}

// A missing value leaves the member as it was, so what data held before the call serves as the
// default.
void ReadNumber(Registry& reg, const char* name, int32_t& member) {
  if (reg.ValueExists(name)) member = reg.ReadInteger(name);
}

void ReadSwitch(Registry& reg, const char* name, uint8_t& member) {
  if (reg.ValueExists(name)) member = reg.ReadInteger(name) != 0 ? 1 : 0;
}

}  // namespace

// The first two characters decide: two backslashes, or a letter and a colon. A single leading
// backslash is not enough.
bool IsWindowsFormPath(std::string_view t) {
  if (t.size() >= 2 && t[0] == '\\' && t[1] == '\\') return true;
  return t.size() >= 2 && std::isalpha(static_cast<unsigned char>(t[0])) && t[1] == ':';
}

std::string AddFinalDelimiter(std::string_view folder) {
  std::string s(folder);
  // The delimiter follows the path's form: c:\data gains a backslash, /var/db a slash. Empty text
  // counts as the slash form and becomes a lone slash.
  char delimiter = IsWindowsFormPath(s) ? '\\' : '/';
  if (s.empty() || s.back() != delimiter) s += delimiter;
  return s;
}

std::string ToLocalPath(std::string_view text) {
  if (!IsWindowsFormPath(text)) return std::string(text);
  if (text.size() >= 2 && text[0] == '\\' && text[1] == '\\') {
    // A drive share becomes a drive path: in \\HOST\D$\Data the character before the dollar sign
    // is the drive, and up to 255 characters after the sign follow the colon, giving d:\data. A
    // network path without this pattern is only put in lower case.
    size_t dollar = text.find("$\\");
    if (dollar != std::string_view::npos && dollar > 0) {
      std::string out;
      out += text[dollar - 1];
      out += ':';
      out += text.substr(dollar + 1, 255);
      return Lower(out);
    }
  }
  return Lower(text);
}

// Returns 0 when the key does not open or belongs to another database, -3 when the name or folder
// of the database is missing, kSettingsNameHasPath for a name with a path, and -4 on a registry
// error. Success is 2 when the key has a DatabaseLog value, else 1.
int ReadSettings(EngineData& data, SettingsKey key, uint64_t database_id, std::string* error) {
  Registry reg;
  try {
    if (!reg.OpenKeyReadOnly(KeyPath(key))) return 0;

    // Both required values are read before anything is assigned, so that a
    // key that names another database or lacks one of them changes nothing.
    int result = -3;
    std::string name, dir;
    if (reg.ValueExists("DatabaseName") && reg.ValueExists("DatabaseDir")) {
      name = reg.ReadString("DatabaseName");
      dir = AddFinalDelimiter(reg.ReadString("DatabaseDir"));
      result = 1;
    }
    // Checked before the -3 result, so another database's key gives 0 even when it also lacks a
    // required value. A database_id of 0, or a key without ZDB_ID, skips the comparison.
    if (database_id != 0 && reg.ValueExists("ZDB_ID")) {
      if (!EqualNoCase(reg.ReadString("ZDB_ID"), std::to_string(database_id))) return 0;
    }
    if (result == -3) return -3;
    // The name is joined to the folder: a path in it would put the database
    // and the log somewhere else, and the write-back would lose it.
    if (name.find_first_of("/\\") != std::string::npos) {
      if (error) *error = "\"DatabaseName\" ('" + name + "') must be a plain name, without a path";
      return kSettingsNameHasPath;
    }

    bool has_log = reg.ValueExists("DatabaseLog");
    data.DatabaseName = name;
    data.DatabaseDir = dir;
    data.ClientCommits = AddFinalDelimiter(reg.ReadString("ClientCommits"));
    data.DatabaseScript = AddFinalDelimiter(reg.ReadString("DatabaseScript"));
    data.DatabaseLog = AddFinalDelimiter(reg.ReadString("DatabaseLog"));
    data.BackupDir = AddFinalDelimiter(reg.ReadString("BackupDir"));
    data.DatabaseName = reg.ReadString("DatabaseName");
    data.SMTP_NoticeRetr = reg.ReadString("SMTP_NoticeRetr");
    data.SMTP_Sender = reg.ReadString("SMTP_Sender");
    data.SMTP_Server = reg.ReadString("SMTP_Server");

    ReadNumber(reg, "BackupDeleteMonth", data.BackupDeleteMonth);
    ReadNumber(reg, "NonSyncConn", data.NonSyncConn);
    // As unsigned, a negative count becomes huge and fails the upper bound: -1 turns into
    // 4294967295 and ends as 4. The check also covers a member that the registry did not supply.
    uint32_t unbound = static_cast<uint32_t>(data.NonSyncConn);
    if (unbound < 1 || unbound > 8) data.NonSyncConn = 4;
    ReadNumber(reg, "SMTP_Login", data.SMTP_Login);
    ReadNumber(reg, "SMTP_Port", data.SMTP_Port);
    ReadNumber(reg, "WorkerTimeSec", data.WorkerTimeSec);

    ReadSwitch(reg, "Backup_Autodelete", data.Backup_Autodelete);
    ReadSwitch(reg, "Backup_Compress", data.Backup_Compress);
    ReadSwitch(reg, "Backup_KeepFirst", data.Backup_KeepFirst);
    ReadSwitch(reg, "Backup_ToDate", data.Backup_ToDate);
    ReadSwitch(reg, "Backup_SkipLog", data.Backup_SkipLog);
    ReadSwitch(reg, "File_LogSame", data.File_LogSame);
    ReadSwitch(reg, "File_OtherSame", data.File_OtherSame);
    ReadSwitch(reg, "Backup_Enable", data.Backup_Enable);
    ReadSwitch(reg, "EnableEmail", data.EnableEmail);
    ReadSwitch(reg, "SMTP_SendSingle", data.SMTP_SendSingle);

    // Must follow the reads above: it needs DatabaseDir, and the flags it sets have to override
    // the File_LogSame and File_OtherSame just read.
    ApplyFolderFallbacks(data);
    reg.CloseKey();
    return has_log ? 2 : 1;
  } catch (const RegistryError& e) {
    // The error may come after some members were assigned, so -4 does not mean that data is
    // unchanged.
    if (error) *error = e.what();
    return -4;
  }
}

int WriteSettings(const EngineData& data, uint64_t database_id, std::string* error) {
  Registry reg;
  try {
    if (!reg.OpenKey(common::kServiceKey, true)) {
      if (error) *error = "the key cannot be opened";
      return 1;
    }
  } catch (const RegistryError& e) {
    if (error) *error = e.what();
    return 1;  // neither opened nor created: nothing is written
  }
  // One replacement of the hive for the whole set; after an error the values
  // written before it are still committed.
  reg.BeginUpdate();
  try {
    if (database_id != 0) reg.WriteString("ZDB_ID", std::to_string(database_id));
    // Written without adding a final delimiter; ReadSettings adds it when it reads the value back.
    reg.WriteString("ClientCommits", ToLocalPath(data.ClientCommits));
    reg.WriteString("DatabaseDir", AddFinalDelimiter(ToLocalPath(data.DatabaseDir)));
    reg.WriteString("DatabaseScript", AddFinalDelimiter(ToLocalPath(data.DatabaseScript)));
    reg.WriteString("DatabaseLog", AddFinalDelimiter(ToLocalPath(data.DatabaseLog)));
    reg.WriteString("BackupDir", AddFinalDelimiter(ToLocalPath(data.BackupDir)));
    // Cuts the name at its first dot, so main.dat is stored as main; without a dot, find returns
    // npos and the whole name is kept.
    reg.WriteString("DatabaseName", data.DatabaseName.substr(0, data.DatabaseName.find('.')));
    reg.WriteString("SMTP_NoticeRetr", data.SMTP_NoticeRetr);
    reg.WriteString("SMTP_Sender", data.SMTP_Sender);
    reg.WriteString("SMTP_Server", data.SMTP_Server);
    const std::pair<const char*, int32_t> numbers[] = {
        {"BackupDeleteMonth", data.BackupDeleteMonth},
        {"NonSyncConn", data.NonSyncConn},
        {"SMTP_Login", data.SMTP_Login},
        {"SMTP_Port", data.SMTP_Port},
        {"WorkerTimeSec", data.WorkerTimeSec},
        {"Backup_Autodelete", data.Backup_Autodelete},
        {"Backup_Compress", data.Backup_Compress},
        {"Backup_KeepFirst", data.Backup_KeepFirst},
        {"Backup_ToDate", data.Backup_ToDate},
        {"Backup_SkipLog", data.Backup_SkipLog},
        {"File_LogSame", data.File_LogSame},
        {"File_OtherSame", data.File_OtherSame},
        {"Backup_Enable", data.Backup_Enable},
        {"EnableEmail", data.EnableEmail},
        {"SMTP_SendSingle", data.SMTP_SendSingle},
    };
    for (const auto& [name, value] : numbers) reg.WriteInteger(name, value);
    reg.EndUpdate();
    reg.CloseKey();
    return 1;
  } catch (const RegistryError& e) {
    if (error) *error = e.what();
    // A second error while closing is swallowed, so the caller still gets -1 and the text of the
    // first one.
    try {
      reg.CloseKey();
    } catch (const RegistryError&) {
    }
    return -1;
  }
}

// The flags are only ever set here, not cleared: a folder that is filled in keeps the flag it had.
void ApplyFolderFallbacks(EngineData& data) {
  if (IsEmptyFolder(data.DatabaseScript)) {
    data.DatabaseScript = data.DatabaseDir;
    data.File_OtherSame = 1;
  }
  if (IsEmptyFolder(data.DatabaseLog)) {
    data.DatabaseLog = data.DatabaseDir;
    data.File_LogSame = 1;
  }
}

FolderSettings FolderSettingsOf(const EngineData& data) {
  // Values are matched by position, so this order must follow the fields of FolderSettings; two
  // swapped folders would still compile.
  return {data.DatabaseDir,  data.DatabaseLog,  data.DatabaseScript,
          data.DatabaseName, data.File_LogSame, data.File_OtherSame};
}

void RestoreFolderSettings(const FolderSettings& folders, EngineData& data) {
  data.DatabaseDir = folders.DatabaseDir;
  data.DatabaseLog = folders.DatabaseLog;
  data.DatabaseScript = folders.DatabaseScript;
  data.DatabaseName = folders.DatabaseName;
  data.File_LogSame = folders.File_LogSame;
  data.File_OtherSame = folders.File_OtherSame;
}

// Stores the three folders and their two flags, but not DatabaseName. Unlike WriteSettings, it
// returns -1 also when the key cannot be opened, and it passes on no error text.
int WriteFolderSettings(const FolderSettings& folders) {
  Registry reg;
  try {
    if (!reg.OpenKey(common::kServiceKey, true)) return -1;
    reg.BeginUpdate();
    reg.WriteString("DatabaseDir", AddFinalDelimiter(ToLocalPath(folders.DatabaseDir)));
    reg.WriteString("DatabaseScript", AddFinalDelimiter(ToLocalPath(folders.DatabaseScript)));
    reg.WriteString("DatabaseLog", AddFinalDelimiter(ToLocalPath(folders.DatabaseLog)));
    reg.WriteInteger("File_LogSame", folders.File_LogSame);
    reg.WriteInteger("File_OtherSame", folders.File_OtherSame);
    reg.EndUpdate();
    reg.CloseKey();
    return 1;
  } catch (const RegistryError&) {
    return -1;
  }
}

HelpSite ReadHelpSite() {
  HelpSite site;
  try {
    Registry reg;
    if (reg.OpenKeyReadOnly(common::kServiceKey)) {
      // Each value is read only if it is stored as a string; one that is missing or of another
      // type leaves that default in place without affecting the other.
      if (reg.GetDataType("Help_SiteName") == platform::RegDataType::String) {
        site.name = reg.ReadString("Help_SiteName");
      }
      if (reg.GetDataType("Help_SiteAddress") == platform::RegDataType::String) {
        site.address = reg.ReadString("Help_SiteAddress");
      }
    }
  } catch (const RegistryError&) {
    // The defaults serve: the banner must not fail over a help text.
  }
  return site;
}

}  // namespace vtx::engine

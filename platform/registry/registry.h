// The machine registry (HKEY_LOCAL_MACHINE) as the engine and the controller
// see it: keys holding typed values, shaped like the class library's registry
// object so that calling code reads like the design.
//
// Storage: one hive file, $VTX_STATE_DIR/registry/HKLM.reg, in REGEDIT4 text
// form (see docs/registry-hive.md).  Every write replaces the whole file
// atomically (temporary file, fdatasync, rename) while holding an advisory
// lock on "HKLM.reg.lock", so another process reading the hive always sees
// either the old or the new file, never a torn one.  A writer re-reads the
// hive under the lock before it applies its change, so concurrent writers do
// not lose each other's values; it never replaces a hive it could not parse.
//
// Key paths and value names compare without regard to letter case; the case
// of the first writer is kept.  A leading backslash makes a path absolute,
// otherwise it is relative to the open key (or to the root when none is open).
//
// Errors: operations that the class library reports with a boolean return a
// boolean; everything else (wrong data type, unreadable or unparseable hive,
// write through a read-only key, a name or value beyond the limits) throws
// RegistryError, whose message names the file (and line) concerned.
//
// Reads: OpenKey, OpenKeyReadOnly and KeyExists read the hive file afresh;
// value reads and name lists answer from that copy (with this object's own
// writes applied).  With no key open, reads find no values and writes throw.
// Reading never creates or changes a file or folder: a missing hive is an
// empty one.
//
// Threads: a Registry object belongs to one thread.  Different objects, in
// one process or in several, may be used at the same time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vtx::platform {

class Hive;
struct HiveValue;

// Windows registry type codes as kept in the hive.
inline constexpr uint32_t kRegNone = 0;
inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegExpandSz = 2;
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;
inline constexpr uint32_t kRegMultiSz = 7;
inline constexpr uint32_t kRegQword = 11;

// The two forms of registry files: REGEDIT4 (8-bit text, the hive's own
// form) and "Windows Registry Editor Version 5.00" (UTF-16LE with a
// byte-order mark, as Windows' registry editor exports by default).
enum class RegFileForm { kRegedit4, kRegedit5 };

// Limits, as on Windows: key name component, value name, value data.
inline constexpr size_t kMaxKeyNameLength = 255;
inline constexpr size_t kMaxValueNameLength = 16383;
inline constexpr size_t kMaxValueDataSize = 1 << 20;
// Levels of keys below HKEY_LOCAL_MACHINE.
inline constexpr size_t kMaxKeyDepth = 512;
// The hive file, and any file imported into it; larger ones are refused
// unread, and a change that would make the hive larger is not written.
inline constexpr size_t kMaxHiveFileSize = size_t{64} << 20;

// The data types the class library distinguishes.
enum class RegDataType { Unknown, String, ExpandString, Integer, Binary };

class RegistryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The hive file of the machine: $VTX_STATE_DIR/registry/HKLM.reg, where
// VTX_STATE_DIR defaults to /var/lib/vantorix.
std::string DefaultHivePath();
// The state folder itself (VTX_STATE_DIR or /var/lib/vantorix), no final "/".
std::string StateDir();

// The text of a REG_SZ or REG_EXPAND_SZ value: its bytes up to the first
// NUL (all of them when there is none), as Windows' class library reads it.
// Every reader and every display of a string value goes through this, so
// that what an administrator is shown is what the programs use.
std::string StringValueText(const std::vector<uint8_t>& data);

// Programs that only look (vtx-db, vtx-reg query and export) call this
// first: from then on no Registry object of the process writes the hive or
// creates anything beside it (folder, lock, temporary file).  OpenKey does
// not create a missing key (it returns false) and every write throws
// RegistryError.  There is no way back.
void ForbidRegistryWrites();
bool RegistryWritesForbidden();

class Registry final {
 public:
  // A registry object on the given hive file (the machine hive by default).
  explicit Registry(std::string hive_path = DefaultHivePath());
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  const std::string& HivePath() const { return hive_path_; }

  // Opens a key for reading and writing.  With can_create, a missing key and
  // its missing parents are created (written to the hive at once, or with
  // the open update group).  Returns false when the key does not exist and
  // may not be created (without can_create, or after ForbidRegistryWrites).
  // Throws RegistryError when the hive cannot be read or parsed.
  bool OpenKey(std::string_view key, bool can_create);
  // Opens an existing key for reading only; writes through it throw.
  bool OpenKeyReadOnly(std::string_view key);
  // Ends the use of the open key; commits a pending update (see BeginUpdate).
  // The destructor does the same but cannot report a failure.
  void CloseKey();
  bool HasOpenKey() const;
  // Path of the open key below HKEY_LOCAL_MACHINE, without a leading "\".
  std::string CurrentPath() const;

  bool KeyExists(std::string_view key);
  // Deletes a key with all its subkeys and values; false when it is missing.
  bool DeleteKey(std::string_view key);
  // Names of the subkeys directly below the open key, ordered by name
  // without regard to case.
  std::vector<std::string> GetKeyNames() const;
  // Names of the values of the open key, in stored order.
  std::vector<std::string> GetValueNames() const;

  bool ValueExists(std::string_view name) const;
  // Unknown when the value is missing or of a type the class library lacks.
  RegDataType GetDataType(std::string_view name) const;
  // Raw registry type code and size of a value; false when it is missing.
  bool GetDataInfo(std::string_view name, uint32_t* type, size_t* size) const;

  // REG_SZ or REG_EXPAND_SZ (taken literally, never expanded), up to its
  // first NUL (StringValueText); a missing value reads as the empty text;
  // any other type throws.
  std::string ReadString(std::string_view name) const;
  // REG_DWORD only; a missing value or any other type throws.
  int32_t ReadInteger(std::string_view name) const;
  // REG_BINARY only: copies the data into buffer and returns its size.
  // Throws when the value is missing, of another type, or larger than size.
  size_t ReadBinaryData(std::string_view name, void* buffer, size_t size) const;
  std::vector<uint8_t> ReadBinary(std::string_view name) const;
  // The raw bytes of a value of any type (for export and the vtx-reg tool).
  std::vector<uint8_t> ReadRaw(std::string_view name, uint32_t* type) const;

  // Text is stored up to its first NUL, with a terminating NUL.
  void WriteString(std::string_view name, std::string_view value);
  void WriteExpandString(std::string_view name, std::string_view value);
  void WriteInteger(std::string_view name, int32_t value);
  void WriteBinaryData(std::string_view name, const void* data, size_t size);
  void WriteRaw(std::string_view name, uint32_t type, const void* data, size_t size);
  // False when the value did not exist.
  bool DeleteValue(std::string_view name);

  // Groups the following writes into one replacement of the hive, made by
  // EndUpdate or CloseKey.  Readers in other processes then see all of the
  // writes or none.  Nested calls are counted.
  void BeginUpdate();
  void EndUpdate();

  // A key with all its subkeys as a registry file of the given form (what
  // vtx-reg exports).  Throws RegistryError when the key is missing.
  std::string ExportKey(std::string_view key, RegFileForm form = RegFileForm::kRegedit4);
  // Merges a registry file of either form (reg_file.h tells them apart) into
  // the hive in one replacement; "[-KEY]" deletes a key and "NAME"=- a value.
  // source names the file in error messages.  Throws RegistryError
  // ("SOURCE:LINE: ...") when the file does not parse; nothing is written
  // then.
  void ImportText(std::string_view text, std::string_view source);

 private:
  struct Mutation;
  static void ApplyTo(Hive* hive, const Mutation& m);
  void Apply(const Mutation& m);
  void Commit();
  void LoadSnapshot();
  std::string Resolve(std::string_view key) const;
  void CheckWritable() const;
  const HiveValue* Lookup(std::string_view name) const;
  const HiveValue& Require(std::string_view name, uint32_t type) const;

  std::string hive_path_;
  std::unique_ptr<Hive> snapshot_;
  std::string current_;  // canonical path of the open key, empty when none
  bool open_ = false;
  bool read_only_ = false;
  int update_depth_ = 0;
  std::vector<std::unique_ptr<Mutation>> pending_;
};

}  // namespace vtx::platform

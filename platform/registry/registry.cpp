/*
 * Serves reads from snapshot_, an in-memory copy of the hive file, and turns each write into a
 * Mutation. Apply runs the mutation on the snapshot and queues it in pending_; Commit then replays
 * the queue on a freshly loaded hive under the write lock and replaces the file. BeginUpdate holds
 * commits back until the matching EndUpdate or CloseKey. Opening a key reloads the snapshot, and
 * the value methods work on the key last opened.
 */
#include "platform/registry/registry.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/registry/hive.h"
#include "platform/registry/hive_file.h"
#include "platform/registry/hive_text.h"
#include "platform/registry/reg_file.h"

namespace vtx::platform {
namespace {

constexpr std::string_view kRootName = "HKEY_LOCAL_MACHINE";
constexpr std::string_view kRootShort = "HKLM";

// Removes "HKEY_LOCAL_MACHINE" or "HKLM" when it is the whole first component.
bool StripRootName(std::string_view* key) {
  // HKLMX stays untouched and counts as a relative key, since the name must end there or be
  // followed by a backslash. That backslash is left for Resolve: HKLM\A becomes \A.
  for (std::string_view root : {kRootName, kRootShort}) {
    if (key->size() >= root.size() && EqualsNoCase(key->substr(0, root.size()), root) &&
        (key->size() == root.size() || (*key)[root.size()] == '\\')) {
      key->remove_prefix(root.size());
      return true;
    }
  }
  return false;
}

std::string Shown(std::string_view path) {
  return path.empty() ? std::string(kRootName) : std::string(kRootName) + "\\" + std::string(path);
}

std::vector<uint8_t> Bytes(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  return std::vector<uint8_t>(p, p + size);
}

// A text stops at its first NUL, as it would coming from a C string.
std::vector<uint8_t> TextWithNul(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  std::vector<uint8_t> out(text.begin(), text.end());
  out.push_back(0);
  return out;
}

// Shared by all Registry objects of the process. Nothing sets it back to false.
std::atomic<bool> g_writes_forbidden{false};

}  // namespace

// Carries all that a write needs by value, so it can be run again on a hive loaded later.
struct Registry::Mutation {
  enum class Kind { kCreateKey, kDeleteKey, kSetValue, kDeleteValue, kImport };
  Kind kind;
  std::string key;   // canonical path; for kImport the source name
  std::string name;  // value name; for kImport the text
  uint32_t type = kRegNone;
  std::vector<uint8_t> data;
};

std::string StateDir() {
  const char* env = std::getenv("VTX_STATE_DIR");
  // An empty variable counts as unset. Trailing slashes go, but a lone "/" stays.
  std::string dir = env && *env ? env : "/var/lib/vantorix";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

std::string DefaultHivePath() {
  return StateDir() + "/registry/HKLM.reg";
}

std::string StringValueText(const std::vector<uint8_t>& data) {
  std::string_view all(reinterpret_cast<const char*>(data.data()), data.size());
  return std::string(all.substr(0, all.find('\0')));
}

void ForbidRegistryWrites() {
  g_writes_forbidden.store(true);
}

bool RegistryWritesForbidden() {
  return g_writes_forbidden.load();
}

// Reads no file: the snapshot is an empty hive until a call that runs LoadSnapshot.
Registry::Registry(std::string hive_path)
    : hive_path_(std::move(hive_path)), snapshot_(std::make_unique<Hive>()) {}

Registry::~Registry() {
  try {
    // Writes what is still pending, even inside an unfinished BeginUpdate.
    CloseKey();
  } catch (const RegistryError&) {
    // A destructor cannot report it; callers that care close the key first.
  }
}

// Runs on the snapshot, on a freshly loaded hive and on ImportText's trial copy, so it works on
// its arguments alone.
void Registry::ApplyTo(Hive* hive, const Mutation& m) {
  switch (m.kind) {
    case Mutation::Kind::kCreateKey:
      hive->Create(m.key);
      break;
    case Mutation::Kind::kDeleteKey:
      hive->Delete(m.key);
      break;
    case Mutation::Kind::kSetValue:
      // Recreates the key when another process deleted it in the meantime.
      hive->Create(m.key).SetValue(m.name, m.type, m.data);
      break;
    case Mutation::Kind::kDeleteValue:
      // If the key is gone the value is too, so there is nothing to do; unlike kSetValue this does
      // not bring the key back.
      if (HiveKey* key = hive->Find(m.key)) key->DeleteValue(m.name);
      break;
    case Mutation::Kind::kImport:
      // The import text is parsed anew for each hive it is applied to. On an error that hive keeps
      // the part already applied.
      if (std::string e = ParseRegFile(m.name, m.key, hive); !e.empty()) {
        throw RegistryError(e);
      }
      break;
  }
}

void Registry::Apply(const Mutation& m) {
  if (RegistryWritesForbidden()) {
    throw RegistryError("this program only reads the registry; nothing is written to " +
                        hive_path_);
  }
  // The snapshot first: it checks names and sizes before anything is queued,
  // and later reads through this object see the write.
  ApplyTo(snapshot_.get(), m);
  // Not reached when ApplyTo throws, so a refused write is not queued.
  pending_.push_back(std::make_unique<Mutation>(m));
  if (update_depth_ == 0) Commit();
}

void Registry::Commit() {
  if (pending_.empty()) return;
  // Taken out of pending_ before anything can fail, so that the reload in the handler does not
  // replay writes that are lost.
  std::vector<std::unique_ptr<Mutation>> batch = std::move(pending_);
  pending_.clear();
  try {
    // Held from the load to the replacement. Changes that other holders of this lock saved since
    // our last load are thus in current and are kept.
    HiveWriteLock lock(hive_path_);
    Hive current = LoadHiveFile(hive_path_);
    for (const auto& m : batch) ApplyTo(&current, *m);
    ReplaceHiveFile(hive_path_, SerializeHive(current));
    *snapshot_ = std::move(current);
  } catch (const RegistryError&) {
    // The writes are lost; let the snapshot show the file as it is.
    try {
      LoadSnapshot();
    } catch (const RegistryError&) {
    }
    // Passes on the error that stopped the commit, not one from the reload.
    throw;
  }
}

void Registry::LoadSnapshot() {
  // Filled apart and moved in at the end, so a failed load leaves the old snapshot. Replaying
  // pending_ keeps the writes of an open update visible. The move replaces the whole tree, so
  // pointers from Find or Lookup must not be kept across it.
  Hive fresh = LoadHiveFile(hive_path_);
  for (const auto& m : pending_) ApplyTo(&fresh, *m);
  *snapshot_ = std::move(fresh);
}

std::string Registry::Resolve(std::string_view key) const {
  std::string_view rest = key;
  bool absolute = StripRootName(&rest);
  if (!rest.empty() && rest.front() == '\\') {
    rest.remove_prefix(1);
    absolute = true;
  }
  if (!rest.empty() && rest.back() == '\\') rest.remove_suffix(1);
  std::string path;
  // With Software\App open, Sub gives Software\App\Sub, an empty key gives Software\App, and \Sub
  // or HKLM\Sub gives Sub. With no open key a path starts at the root.
  if (absolute || !open_ || current_.empty()) {
    path = rest;
  } else {
    path = rest.empty() ? current_ : current_ + "\\" + std::string(rest);
  }
  if (std::string e = CheckKeyPath(path); !e.empty()) {
    throw RegistryError(e + " in key path '" + std::string(key) + "'");
  }
  return path;
}

bool Registry::OpenKey(std::string_view key, bool can_create) {
  std::string path = Resolve(key);
  LoadSnapshot();
  if (!snapshot_->Find(path)) {
    // On false the key opened before stays current.
    if (!can_create || RegistryWritesForbidden()) return false;
    // Saved at once, or queued inside an update; if this throws, the current key is unchanged.
    Apply(Mutation{Mutation::Kind::kCreateKey, path});
  }
  current_ = snapshot_->StoredPath(path);
  open_ = true;
  read_only_ = false;
  return true;
}

bool Registry::OpenKeyReadOnly(std::string_view key) {
  std::string path = Resolve(key);
  LoadSnapshot();
  if (!snapshot_->Find(path)) return false;
  current_ = snapshot_->StoredPath(path);
  open_ = true;
  read_only_ = true;
  return true;
}

void Registry::CloseKey() {
  open_ = false;
  read_only_ = false;
  current_.clear();
  // Ends any open update, so Commit writes what it held back. The state is cleared first because
  // Commit may throw; the key then counts as closed all the same.
  update_depth_ = 0;
  Commit();
}

bool Registry::HasOpenKey() const {
  return open_;
}

std::string Registry::CurrentPath() const {
  return current_;
}

bool Registry::KeyExists(std::string_view key) {
  std::string path = Resolve(key);
  // Asks the file anew, unlike ValueExists, which looks in the current snapshot.
  LoadSnapshot();
  return snapshot_->Find(path) != nullptr;
}

bool Registry::DeleteKey(std::string_view key) {
  std::string path = Resolve(key);
  if (path.empty()) throw RegistryError("HKEY_LOCAL_MACHINE itself cannot be deleted");
  LoadSnapshot();
  if (!snapshot_->Find(path)) return false;
  Apply(Mutation{Mutation::Kind::kDeleteKey, path});
  return true;
}

std::vector<std::string> Registry::GetKeyNames() const {
  std::vector<std::string> out;
  // The open key may have been deleted since; Find then gives null and the list is empty.
  if (const HiveKey* key = open_ ? snapshot_->Find(current_) : nullptr) {
    for (const HiveKey* child : key->Children()) out.push_back(child->name());
  }
  return out;
}

std::vector<std::string> Registry::GetValueNames() const {
  std::vector<std::string> out;
  if (const HiveKey* key = open_ ? snapshot_->Find(current_) : nullptr) {
    for (const HiveValue* v : key->Values()) out.push_back(v->name);
  }
  return out;
}

// The pointer leads into the snapshot and holds until the next write or reload.
const HiveValue* Registry::Lookup(std::string_view name) const {
  const HiveKey* key = open_ ? snapshot_->Find(current_) : nullptr;
  return key ? key->FindValue(name) : nullptr;
}

const HiveValue& Registry::Require(std::string_view name, uint32_t type) const {
  const HiveValue* v = Lookup(name);
  if (!v) {
    throw RegistryError("value '" + std::string(name) + "' does not exist under " +
                        Shown(current_) + " in " + hive_path_);
  }
  // The size test lets ReadInteger index four bytes without a check of its own.
  if (v->type != type || (type == kRegDword && v->data.size() != 4)) {
    throw RegistryError("Invalid data type for '" + std::string(name) + "' under " +
                        Shown(current_) + " in " + hive_path_);
  }
  return *v;
}

bool Registry::ValueExists(std::string_view name) const {
  return Lookup(name) != nullptr;
}

RegDataType Registry::GetDataType(std::string_view name) const {
  const HiveValue* v = Lookup(name);
  switch (v ? v->type : kRegNone) {
    case kRegSz:
      return RegDataType::String;
    case kRegExpandSz:
      return RegDataType::ExpandString;
    case kRegDword:
      return RegDataType::Integer;
    case kRegBinary:
      return RegDataType::Binary;
    // Also the answer for a missing value and for types such as REG_MULTI_SZ; GetDataInfo tells
    // these apart.
    default:
      return RegDataType::Unknown;
  }
}

bool Registry::GetDataInfo(std::string_view name, uint32_t* type, size_t* size) const {
  const HiveValue* v = Lookup(name);
  if (!v) return false;
  if (type) *type = v->type;
  if (size) *size = v->data.size();
  return true;
}

std::string Registry::ReadString(std::string_view name) const {
  const HiveValue* v = Lookup(name);
  // A missing value reads as an empty text here, while ReadInteger and the binary reads throw.
  if (!v) return "";
  // REG_EXPAND_SZ is returned as stored, without expanding variables. Any other type is checked
  // against REG_SZ, so a REG_DWORD ends in the type error.
  return StringValueText(Require(name, v->type == kRegExpandSz ? kRegExpandSz : kRegSz).data);
}

int32_t Registry::ReadInteger(std::string_view name) const {
  const std::vector<uint8_t>& d = Require(name, kRegDword).data;
  uint32_t n = static_cast<uint32_t>(d[0]) | static_cast<uint32_t>(d[1]) << 8 |
               static_cast<uint32_t>(d[2]) << 16 | static_cast<uint32_t>(d[3]) << 24;
  return static_cast<int32_t>(n);
}

size_t Registry::ReadBinaryData(std::string_view name, void* buffer, size_t size) const {
  const std::vector<uint8_t>& d = Require(name, kRegBinary).data;
  // Refused before copying, so the buffer is never filled in part.
  if (d.size() > size) {
    throw RegistryError("value '" + std::string(name) + "' holds " + std::to_string(d.size()) +
                        " bytes, more than the buffer of " + std::to_string(size));
  }
  // An empty vector's data() may be null, which memcpy does not allow even for size 0.
  if (!d.empty()) std::memcpy(buffer, d.data(), d.size());
  return d.size();
}

std::vector<uint8_t> Registry::ReadBinary(std::string_view name) const {
  return Require(name, kRegBinary).data;
}

std::vector<uint8_t> Registry::ReadRaw(std::string_view name, uint32_t* type) const {
  const HiveValue* v = Lookup(name);
  if (!v) {
    throw RegistryError("value '" + std::string(name) + "' does not exist under " +
                        Shown(current_) + " in " + hive_path_);
  }
  if (type) *type = v->type;
  return v->data;
}

void Registry::CheckWritable() const {
  if (!open_) throw RegistryError("no key is open for writing in " + hive_path_);
  if (read_only_) {
    throw RegistryError("key " + Shown(current_) + " is open for reading only");
  }
}

void Registry::WriteString(std::string_view name, std::string_view value) {
  CheckWritable();
  Apply(
      Mutation{Mutation::Kind::kSetValue, current_, std::string(name), kRegSz, TextWithNul(value)});
}

void Registry::WriteExpandString(std::string_view name, std::string_view value) {
  CheckWritable();
  Apply(Mutation{Mutation::Kind::kSetValue, current_, std::string(name), kRegExpandSz,
                 TextWithNul(value)});
}

void Registry::WriteInteger(std::string_view name, int32_t value) {
  // Shifted as unsigned and stored lowest byte first, the order ReadInteger expects: 258 becomes
  // 02 01 00 00.
  auto n = static_cast<uint32_t>(value);
  const uint8_t bytes[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                            static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 24)};
  WriteRaw(name, kRegDword, bytes, sizeof bytes);
}

void Registry::WriteBinaryData(std::string_view name, const void* data, size_t size) {
  WriteRaw(name, kRegBinary, data, size);
}

void Registry::WriteRaw(std::string_view name, uint32_t type, const void* data, size_t size) {
  CheckWritable();
  // With size 0 the data pointer is not used, so it may be null.
  Apply(Mutation{Mutation::Kind::kSetValue, current_, std::string(name), type,
                 size ? Bytes(data, size) : std::vector<uint8_t>{}});
}

bool Registry::DeleteValue(std::string_view name) {
  CheckWritable();
  if (!Lookup(name)) return false;
  Apply(Mutation{Mutation::Kind::kDeleteValue, current_, std::string(name)});
  return true;
}

void Registry::BeginUpdate() {
  ++update_depth_;
}

void Registry::EndUpdate() {
  // An extra call, such as one after CloseKey, does nothing. Of nested updates the outermost one
  // commits: going from 2 to 1 writes nothing, from 1 to 0 does.
  if (update_depth_ == 0) return;
  if (--update_depth_ == 0) Commit();
}

std::string Registry::ExportKey(std::string_view key, RegFileForm form) {
  std::string path = Resolve(key);
  // Replays pending writes too, so an export inside an update contains them.
  LoadSnapshot();
  if (!snapshot_->Find(path)) {
    throw RegistryError("key " + Shown(path) + " does not exist in " + hive_path_);
  }
  return form == RegFileForm::kRegedit5 ? SerializeKeyRegedit5(*snapshot_, path)
                                        : SerializeKey(*snapshot_, path);
}

void Registry::ImportText(std::string_view text, std::string_view source) {
  {
    // A dry run on what the hive would become, so that a faulty text, or
    // one that would make the hive too large to be read again, changes
    // nothing.
    Hive trial = LoadHiveFile(hive_path_);
    for (const auto& m : pending_) ApplyTo(&trial, *m);
    if (std::string e = ParseRegFile(text, source, &trial); !e.empty()) {
      throw RegistryError(e);
    }
    if (SerializeHive(trial).size() > kMaxHiveFileSize) {
      throw RegistryError(
          std::string(source) + ": importing it would make the hive larger than the " +
          std::to_string(kMaxHiveFileSize >> 20) + " MiB a hive may hold; nothing is written");
    }
  }
  // The text is parsed again on this new snapshot and once more in Commit, on the hive as it is
  // then. Inside an update it waits in pending_.
  LoadSnapshot();
  Apply(Mutation{Mutation::Kind::kImport, std::string(source), std::string(text)});
}

}  // namespace vtx::platform

// The machine hive in memory: a tree of keys below HKEY_LOCAL_MACHINE, each
// holding typed values, plus the checks of names and sizes that every way into
// the tree (the Registry object, the text parser) shares.
//
// Paths are the key names below the root joined by "\", without a leading
// "\"; the empty path is the root (HKEY_LOCAL_MACHINE itself).  Key and value
// names compare without regard to ASCII letter case and keep the case of the
// first writer.  Values keep the order in which they were first written;
// subkeys are ordered by their case-folded names.
//
// The text form (REGEDIT4) is in hive_text.h; the file protocol in hive_file.h.
// A Hive is a plain value owned by one thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"

namespace vtx::platform {

struct HiveValue {
  std::string name;  // empty for the default value
  uint32_t type = kRegNone;
  std::vector<uint8_t> data;
};

bool operator==(const HiveValue& a, const HiveValue& b);

// ASCII lower case; bytes from 0x80 up are left alone (they are ANSI text in
// an unknown code page).
std::string FoldCase(std::string_view s);
bool EqualsNoCase(std::string_view a, std::string_view b);

// Each returns an empty text when the argument is acceptable, otherwise what
// is wrong with it (without file or line: callers add their context).
std::string CheckKeyName(std::string_view component);
std::string CheckValueName(std::string_view name);
std::string CheckValueData(size_t size);

class HiveKey final {
 public:
  explicit HiveKey(std::string name) : name_(std::move(name)) {}
  HiveKey(const HiveKey&) = delete;
  HiveKey& operator=(const HiveKey&) = delete;

  // The name of this key alone (empty for the root).
  const std::string& name() const { return name_; }

  const HiveValue* FindValue(std::string_view name) const;
  // Values in stored order.
  std::vector<const HiveValue*> Values() const;
  // Adds or replaces a value; a replaced value keeps its place and the case
  // of its name.  Throws RegistryError when the name or size is over a limit.
  void SetValue(std::string_view name, uint32_t type, std::vector<uint8_t> data);
  bool DeleteValue(std::string_view name);

  HiveKey* FindChild(std::string_view name) const;
  // Throws RegistryError for a name that CheckKeyName refuses.
  HiveKey* FindOrAddChild(std::string_view name);
  bool DeleteChild(std::string_view name);
  // Subkeys ordered by folded name.
  std::vector<const HiveKey*> Children() const;

 private:
  struct Slot {
    uint64_t order;
    HiveValue value;
  };
  std::string name_;
  std::map<std::string, Slot> values_;  // by folded name
  uint64_t next_order_ = 0;
  std::map<std::string, std::unique_ptr<HiveKey>> children_;  // by folded name
};

class Hive final {
 public:
  Hive();
  Hive(Hive&&) noexcept;
  Hive& operator=(Hive&&) noexcept;
  ~Hive();

  HiveKey& root() { return *root_; }
  const HiveKey& root() const { return *root_; }

  // Null when the key (or one of its parents) is missing.
  HiveKey* Find(std::string_view path) const;
  // Finds the key, creating it and its missing parents.  Throws RegistryError
  // for an empty component, a name over the limit or a path deeper than
  // kMaxKeyDepth; nothing is created then.
  HiveKey& Create(std::string_view path);
  // Removes a key with everything below it; false when it is missing.  The
  // root cannot be removed (throws).
  bool Delete(std::string_view path);
  // The path with the stored case of every existing component.
  std::string StoredPath(std::string_view path) const;

 private:
  std::unique_ptr<HiveKey> root_;
};

// Same keys with the same names (exact case), same values in the same order.
bool operator==(const HiveKey& a, const HiveKey& b);
inline bool operator==(const Hive& a, const Hive& b) {
  return a.root() == b.root();
}

// Splits a path into its components; "" gives none.  Throws RegistryError for
// an empty component, a bad name, or a path deeper than kMaxKeyDepth.
std::vector<std::string_view> SplitKeyPath(std::string_view path);
// The same check as SplitKeyPath, as text (empty when the path is fine).
std::string CheckKeyPath(std::string_view path);

}  // namespace vtx::platform

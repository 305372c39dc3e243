/*
 * Holds a registry tree in memory, where each key owns its values and child keys in maps looked up
 * by case-folded name while the stored name keeps its first spelling. The Hive methods pass a path
 * through SplitKeyPath, which checks all of it, and then walk down from the root one component at
 * a time. The Check functions return a message, empty when the input is fine; SetValue,
 * FindOrAddChild and SplitKeyPath throw that message as RegistryError before they change or return
 * anything.
 */
#include "platform/registry/hive.h"

#include <algorithm>

namespace vtx::platform {
namespace {

// Names in messages are cut so that a 16 KiB name does not flood a log line.
std::string Quoted(std::string_view name) {
  constexpr size_t kShown = 40;
  if (name.size() <= kShown) return "'" + std::string(name) + "'";
  return "'" + std::string(name.substr(0, kShown)) + "...'";
}

bool HasLineBreakOrNul(std::string_view s) {
  // The explicit length 3 is needed because the set begins with NUL: taken as a plain C string it
  // would be empty and match nothing.
  return s.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos;
}

}  // namespace

// Names are compared exactly, so "Path" and "PATH" differ here although a lookup treats them as
// one.
bool operator==(const HiveValue& a, const HiveValue& b) {
  return a.name == b.name && a.type == b.type && a.data == b.data;
}

std::string FoldCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Only A to Z change; bytes of multi-byte characters pass through, and the length stays the
    // same, which lets EqualsNoCase compare sizes first.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && FoldCase(a) == FoldCase(b);
}

std::string CheckKeyName(std::string_view component) {
  if (component.empty()) return "empty key name";
  if (component.size() > kMaxKeyNameLength) {
    return "key name " + Quoted(component) + " is longer than " +
           std::to_string(kMaxKeyNameLength) + " characters";
  }
  if (component.find('\\') != std::string_view::npos) {
    return "key name " + Quoted(component) + " contains a backslash";
  }
  if (HasLineBreakOrNul(component)) {
    return "key name " + Quoted(component) + " contains a line break or NUL";
  }
  return "";
}

std::string CheckValueName(std::string_view name) {
  // Unlike a key name, a value name may be empty or contain backslashes.
  if (name.size() > kMaxValueNameLength) {
    return "value name " + Quoted(name) + " is longer than " + std::to_string(kMaxValueNameLength) +
           " characters";
  }
  if (HasLineBreakOrNul(name)) {
    return "value name " + Quoted(name) + " contains a line break or NUL";
  }
  return "";
}

std::string CheckValueData(size_t size) {
  if (size > kMaxValueDataSize) {
    return "value data of " + std::to_string(size) + " bytes is larger than the limit of " +
           std::to_string(kMaxValueDataSize) + " bytes";
  }
  return "";
}

std::string CheckKeyPath(std::string_view path) {
  // The empty path means the root. It must return before the loop, where CheckKeyName would refuse
  // it as an empty component.
  if (path.empty()) return "";
  size_t depth = 0;
  size_t start = 0;
  while (true) {
    size_t end = path.find('\\', start);
    std::string_view part =
        path.substr(start, end == std::string_view::npos ? path.npos : end - start);
    // A leading, trailing or doubled backslash yields an empty component and fails here: "a\"
    // splits into "a" and "".
    if (std::string e = CheckKeyName(part); !e.empty()) return e;
    if (++depth > kMaxKeyDepth) {
      return "key path deeper than " + std::to_string(kMaxKeyDepth) + " levels";
    }
    if (end == std::string_view::npos) return "";
    start = end + 1;
  }
}

// The parts are views into the caller's text, which must outlive them. The empty path gives no
// parts.
std::vector<std::string_view> SplitKeyPath(std::string_view path) {
  if (std::string e = CheckKeyPath(path); !e.empty()) throw RegistryError(e);
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (!path.empty()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) {
      parts.push_back(path.substr(start));
      break;
    }
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

const HiveValue* HiveKey::FindValue(std::string_view name) const {
  auto it = values_.find(FoldCase(name));
  return it == values_.end() ? nullptr : &it->second.value;
}

// Sorting by order gives the values as they were first added. The pointers refer to the values
// held by this key, so none may be used after its value is deleted.
std::vector<const HiveValue*> HiveKey::Values() const {
  std::vector<const Slot*> slots;
  slots.reserve(values_.size());
  for (const auto& [folded, slot] : values_) slots.push_back(&slot);
  std::sort(slots.begin(), slots.end(),
            [](const Slot* a, const Slot* b) { return a->order < b->order; });
  std::vector<const HiveValue*> out;
  out.reserve(slots.size());
  for (const Slot* s : slots) out.push_back(&s->value);
  return out;
}

void HiveKey::SetValue(std::string_view name, uint32_t type, std::vector<uint8_t> data) {
  if (std::string e = CheckValueName(name); !e.empty()) throw RegistryError(e);
  if (std::string e = CheckValueData(data.size()); !e.empty()) throw RegistryError(e);
  std::string folded = FoldCase(name);
  auto it = values_.find(folded);
  if (it == values_.end()) {
    values_.emplace(std::move(folded),
                    Slot{next_order_++, HiveValue{std::string(name), type, std::move(data)}});
    return;
  }
  // Replacing keeps the first spelling and the place in the order: setting "Path" and then "PATH"
  // leaves one value named "Path". A value deleted and set again goes to the end, since
  // next_order_ only grows.
  it->second.value.type = type;
  it->second.value.data = std::move(data);
}

bool HiveKey::DeleteValue(std::string_view name) {
  return values_.erase(FoldCase(name)) > 0;
}

HiveKey* HiveKey::FindChild(std::string_view name) const {
  auto it = children_.find(FoldCase(name));
  return it == children_.end() ? nullptr : it->second.get();
}

HiveKey* HiveKey::FindOrAddChild(std::string_view name) {
  if (std::string e = CheckKeyName(name); !e.empty()) throw RegistryError(e);
  // One lookup serves both cases: a new entry starts as a null pointer and is filled on the next
  // line, while an existing child keeps its spelling.
  auto [it, added] = children_.try_emplace(FoldCase(name));
  if (added) it->second = std::make_unique<HiveKey>(std::string(name));
  return it->second.get();
}

bool HiveKey::DeleteChild(std::string_view name) {
  // The map owns the child, so its whole subtree goes too and pointers into it become invalid.
  return children_.erase(FoldCase(name)) > 0;
}

std::vector<const HiveKey*> HiveKey::Children() const {
  std::vector<const HiveKey*> out;
  out.reserve(children_.size());
  for (const auto& [folded, child] : children_) out.push_back(child.get());
  return out;
}

// Compares whole subtrees recursively. The order in which values were added counts, but not the
// order numbers themselves, so gaps left by deleted values make no difference.
bool operator==(const HiveKey& a, const HiveKey& b) {
  if (a.name() != b.name()) return false;
  std::vector<const HiveValue*> va = a.Values(), vb = b.Values();
  if (va.size() != vb.size()) return false;
  for (size_t i = 0; i < va.size(); ++i) {
    if (!(*va[i] == *vb[i])) return false;
  }
  std::vector<const HiveKey*> ca = a.Children(), cb = b.Children();
  if (ca.size() != cb.size()) return false;
  for (size_t i = 0; i < ca.size(); ++i) {
    if (!(*ca[i] == *cb[i])) return false;
  }
  return true;
}

Hive::Hive() : root_(std::make_unique<HiveKey>("")) {}
// Moving takes root_ away from the source, which needs a new Hive assigned before its path methods
// are used again.
Hive::Hive(Hive&&) noexcept = default;
Hive& Hive::operator=(Hive&&) noexcept = default;
Hive::~Hive() = default;

HiveKey* Hive::Find(std::string_view path) const {
  HiveKey* key = root_.get();
  for (std::string_view part : SplitKeyPath(path)) {
    key = key->FindChild(part);
    if (!key) return nullptr;
  }
  return key;
}

// Returns the key at path, adding the missing ones on the way; keys already there keep their
// values and spelling.
HiveKey& Hive::Create(std::string_view path) {
  HiveKey* key = root_.get();
  // SplitKeyPath has checked every component, so nothing below throws halfway.
  for (std::string_view part : SplitKeyPath(path)) key = key->FindOrAddChild(part);
  return *key;
}

bool Hive::Delete(std::string_view path) {
  std::vector<std::string_view> parts = SplitKeyPath(path);
  if (parts.empty()) throw RegistryError("HKEY_LOCAL_MACHINE itself cannot be deleted");
  HiveKey* parent = root_.get();
  // Stops one component short to reach the parent: for "A\B\C" it walks to A and B, then C is
  // deleted from B. A missing key on the way means there is nothing to delete.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    parent = parent->FindChild(parts[i]);
    if (!parent) return false;
  }
  return parent->DeleteChild(parts.back());
}

std::string Hive::StoredPath(std::string_view path) const {
  std::string out;
  const HiveKey* key = root_.get();
  for (std::string_view part : SplitKeyPath(path)) {
    if (!out.empty()) out += '\\';
    // Once a component is missing, key stays null and the rest is copied as given: with only
    // "SOFTWARE" stored, "software\Foo\bar" becomes "SOFTWARE\Foo\bar".
    key = key ? key->FindChild(part) : nullptr;
    out += key ? std::string_view(key->name()) : part;
  }
  return out;
}

}  // namespace vtx::platform

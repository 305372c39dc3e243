/*
 * Writes a service's key and its four values to the registry, and can put back what was there.
 * Before changing anything, Write notes which keys on the path are missing or, when none is, the
 * values' old contents. Undo chooses by these notes: with missing keys noted it deletes, otherwise
 * it restores values. It acts only after a Write that completed.
 */
#include "platform/service/service_definition.h"

#include "platform/registry/registry.h"

namespace vtx::platform {
namespace {

const char* const kValueNames[] = {"ImagePath", "DisplayName", "Start", "Type"};

// "\A", "\A\B", "\A\B\C" for "\A\B\C".
std::vector<std::string> KeyAndParents(const std::string& key) {
  std::vector<std::string> paths;
  // The search starts at 1 to pass over the leading backslash, which would otherwise give an empty
  // first path.
  for (size_t at = key.find('\\', 1); at != std::string::npos; at = key.find('\\', at + 1)) {
    paths.push_back(key.substr(0, at));
  }
  paths.push_back(key);
  return paths;
}

}  // namespace

bool DefinitionWrite::Write(const ServiceDefinition& def, const std::string& image_path,
                            std::string* message) {
  key_ = ServiceKeyPath(def.name);
  created_.clear();
  old_.clear();
  written_ = false;
  try {
    Registry reg;
    for (const std::string& path : KeyAndParents(key_)) {
      if (!reg.KeyExists(path)) created_.push_back(path);
    }
    if (created_.empty() && reg.OpenKeyReadOnly(key_)) {
      for (const char* name : kValueNames) {
        OldValue old{name};
        old.existed = reg.ValueExists(name);
        // Kept as raw bytes with their type, so Undo can restore a value whose type differs from
        // the one written below.
        if (old.existed) old.data = reg.ReadRaw(name, &old.type);
        old_.push_back(std::move(old));
      }
      reg.CloseKey();
    }
    // One replacement of the hive: the key and its values, or nothing.
    reg.BeginUpdate();
    if (!reg.OpenKey(key_, true)) {
      *message = "cannot create the service key in " + reg.HivePath();
      return false;
    }
    reg.WriteExpandString("ImagePath", image_path);
    reg.WriteString("DisplayName", def.display_name);
    reg.WriteInteger("Start", static_cast<int32_t>(def.start_type));
    reg.WriteInteger("Type", static_cast<int32_t>(def.service_type));
    reg.EndUpdate();
    reg.CloseKey();
  } catch (const RegistryError& e) {
    *message = e.what();
    return false;
  }
  // Set only once EndUpdate has returned without throwing; after a failed Write, Undo returns true
  // and touches nothing.
  written_ = true;
  return true;
}

bool DefinitionWrite::Undo(std::string* message) {
  if (!written_) return true;
  try {
    Registry reg;
    reg.BeginUpdate();
    if (!created_.empty()) {
      reg.DeleteKey(key_);
      // The parents it made, the innermost first, unless someone has put
      // something in them meanwhile.
      for (auto it = created_.rbegin(); it != created_.rend(); ++it) {
        // The service's key is last in created_, so it comes up first here, already deleted above.
        if (*it == key_) continue;
        if (!reg.OpenKeyReadOnly(*it)) continue;
        bool empty = reg.GetKeyNames().empty() && reg.GetValueNames().empty();
        // A parent that stays is a subkey of the next one out, so no outer key can be empty
        // either.
        if (!empty) break;
        reg.DeleteKey(*it);
      }
    } else if (reg.OpenKey(key_, false)) {
      for (const OldValue& old : old_) {
        if (old.existed) {
          reg.WriteRaw(old.name, old.type, old.data.data(), old.data.size());
        } else {
          reg.DeleteValue(old.name);
        }
      }
    }
    reg.EndUpdate();
    reg.CloseKey();
  } catch (const RegistryError& e) {
    *message = e.what();
    return false;
  }
  written_ = false;
  return true;
}

}  // namespace vtx::platform

// INSTALL and UNINSTALL: the registry definition and the systemd unit file.
// Either command changes both or neither: INSTALL prepares the unit in a
// temporary file beside it before the definition is written, and takes the
// definition back when the unit cannot be put in place; UNINSTALL sets the
// unit aside before the definition goes, and puts it back when that fails.
// The unit folder is root's: a link, FIFO or folder found at the unit's name
// is refused, never written through, waited on or removed.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "platform/files/regular_file.h"
#include "platform/registry/registry.h"
#include "platform/service/service.h"
#include "platform/service/service_definition.h"

namespace vtx::platform {
namespace {

// systemd reads units as root; nobody else may change them.
constexpr mode_t kUnitMode = 0644;

std::string UnitPath(const ServiceDefinition& def) {
  std::string dir = SystemdUnitDir();
  return dir.empty() ? "" : dir + "/" + def.name + ".service";
}

// The unit of an installed service, moved to a temporary name while the
// definition is removed.
class UnitSetAside final {
 public:
  ~UnitSetAside() {
    if (!aside_.empty()) unlink(aside_.c_str());
  }
  // *found tells whether there was a unit to set aside.  False with
  // *message when it cannot be (nothing is changed then).
  bool SetAside(const std::string& unit, bool* found, std::string* message) {
    *found = false;
    struct stat st {};
    if (lstat(unit.c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return true;
      *message = FileErrorText(errno, "cannot examine the unit file", unit);
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      *message = FileErrorText(S_ISLNK(st.st_mode) ? ELOOP : kNotARegularFile,
                               "cannot remove the unit file", unit);
      return false;
    }
    std::string aside;
    int fd = CreateTempBeside(unit, 0600, &aside, message);
    if (fd < 0) return false;
    close(fd);
    if (rename(unit.c_str(), aside.c_str()) != 0) {
      *message = FileErrorText(errno, "cannot remove the unit file", unit);
      unlink(aside.c_str());
      return false;
    }
    unit_ = unit;
    aside_ = std::move(aside);
    *found = true;
    return true;
  }
  // Gives the unit its name again; on failure *message says where it is.
  void PutBack(std::string* message) {
    if (aside_.empty()) return;
    if (rename(aside_.c_str(), unit_.c_str()) != 0) {
      *message +=
          "; " + FileErrorText(
                     errno, "the unit file is left as " + aside_ + ", cannot rename it to", unit_);
    }
    aside_.clear();
  }

 private:
  std::string unit_;
  std::string aside_;
};

}  // namespace

std::string ServiceKeyPath(const std::string& name) {
  return "\\System\\CurrentControlSet\\Services\\" + name;
}

std::string SystemdUnitDir() {
  if (const char* dir = std::getenv("VTX_SYSTEMD_UNIT_DIR"); dir && *dir) return dir;
  std::error_code ec;
  if (std::filesystem::is_directory("/run/systemd/system", ec)) return "/etc/systemd/system";
  return "";
}

std::string SystemdUnitText(const ServiceDefinition& def, const std::string& image_path) {
  std::string text;
  text += "[Unit]\n";
  text += "Description=" + def.display_name + "\n";
  text += "After=network-online.target\n";
  text += "Wants=network-online.target\n\n";
  text += "[Service]\n";
  text += "Type=" + def.systemd_type + "\n";
  text += "ExecStart=" + image_path + "\n";
  text += "Environment=VTX_STATE_DIR=" + StateDir() + "\n";
  text += "KillMode=process\n";
  text += "\n[Install]\n";
  text += "WantedBy=multi-user.target\n";
  return text;
}

bool InstallService(const ServiceDefinition& def, const std::string& image_path,
                    std::string* message) {
  std::string unit = UnitPath(def);
  FileReplacement unit_file;
  if (!unit.empty() &&
      unit_file.Prepare(unit, SystemdUnitText(def, image_path), kUnitMode, message) != 0) {
    return false;
  }
  DefinitionWrite definition;
  if (!definition.Write(def, image_path, message)) return false;  // the temporary goes
  if (!unit.empty() && unit_file.Commit(message) != 0) {
    std::string undo_error;
    if (!definition.Undo(&undo_error)) {
      *message += "; the service definition stays in the registry: " + undo_error;
    }
    return false;
  }
  return true;
}

bool UninstallService(const ServiceDefinition& def, std::string* message) {
  std::string unit = UnitPath(def);
  UnitSetAside aside;
  bool existed = false;
  if (!unit.empty() && !aside.SetAside(unit, &existed, message)) return false;
  try {
    Registry reg;
    if (reg.DeleteKey(ServiceKeyPath(def.name))) existed = true;
  } catch (const RegistryError& e) {
    *message = e.what();
    aside.PutBack(message);
    return false;
  }
  if (!existed) {
    *message = "The specified service does not exist as an installed service";
    return false;
  }
  return true;  // the unit set aside goes with `aside`
}

}  // namespace vtx::platform

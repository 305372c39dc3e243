#include "platform/remote_registry/remote_registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "platform/files/regular_file.h"
#include "platform/remote_registry/remote_machine.h"
#include "platform/text/ascii_case.h"

namespace vtx::platform {

namespace {

// The fixture's name for machine: "\\NAME" or "NAME", up to a further
// backslash; empty when it cannot name a file of the folder.
std::string MachineName(std::string_view machine) {
  while (!machine.empty() && machine.front() == '\\') machine.remove_prefix(1);
  // "\\PC1\Users" has become "PC1\Users" here and is cut to "PC1"; without a further backslash the
  // whole rest is kept.
  machine = machine.substr(0, machine.find('\\'));
  // A slash could lead out of the fixture folder, and a NUL would end the path early when the file
  // is opened.
  if (machine.empty() || machine.size() > 255 || machine == "." || machine == ".." ||
      machine.find('/') != std::string_view::npos || machine.find('\0') != std::string_view::npos)
    return {};
  return std::string(machine);
}

// Reads the fixture at path: 0 with *bytes, kRegBadNetPath when nothing is
// there, kRegInvalidData (with *error) for what may not be read.
int ReadFixture(const std::string& path, std::string* bytes, std::string* error) {
  std::string why;
  int fd = OpenRegularFile(path, O_RDONLY, &why);
  // Leaves *error alone; Connect writes the message for this case.
  if (fd == -ENOENT) return kRegBadNetPath;
  if (fd < 0) {
    if (error != nullptr) *error = FileErrorText(fd, "cannot open", path);
    return kRegInvalidData;
  }
  // The extra byte lets ParseRemoteFixture see that a file exceeds the limit without the rest
  // being read.
  int rc = ReadAtMost(fd, kMaxRemoteFixtureSize + 1, bytes);
  ::close(fd);
  if (rc < 0) {
    if (error != nullptr) *error = FileErrorText(rc, "cannot read", path);
    return kRegInvalidData;
  }
  return 0;
}

}  // namespace

std::string SecurityId::Text() const {
  std::string t = "S-1-";
  // The authority is a big-endian number. With its two high bytes zero it is written in decimal,
  // so 0,0,0,0,0,5 gives "S-1-5"; otherwise all bytes become hex, so 1,0,0,0,0,5 gives
  // "S-1-0x010000000005". LookupAccountSid needs fixtures to spell it exactly so.
  if (Authority[0] == 0 && Authority[1] == 0) {
    uint32_t v = (uint32_t{Authority[2]} << 24) | (uint32_t{Authority[3]} << 16) |
                 (uint32_t{Authority[4]} << 8) | Authority[5];
    t += std::to_string(v);
  } else {
    static const char kHex[] = "0123456789ABCDEF";
    t += "0x";
    for (uint8_t b : Authority) {
      t += kHex[b >> 4];
      t += kHex[b & 15];
    }
  }
  for (uint32_t s : SubAuthorities) t += "-" + std::to_string(s);
  return t;
}

int RemoteKey::EnumKey(uint32_t index, std::string* name) const {
  // Callers count index up from 0 until this code comes; the order is the fixture's.
  if (node_ == nullptr || index >= node_->Keys.size()) return kRegNoMoreItems;
  *name = node_->Keys[index].Name;
  return kRegSuccess;
}

// Walks one name per step: "A\B" finds A, then B below it. An empty path yields this key again,
// and a trailing backslash is ignored, but a leading one makes an empty step that matches nothing.
// *out changes only on success.
int RemoteKey::OpenKey(std::string_view path, RemoteKey* out) const {
  if (node_ == nullptr) return kRegFileNotFound;
  const RemoteKeyNode* at = node_;
  while (!path.empty()) {
    size_t cut = path.find('\\');
    std::string_view step = path.substr(0, cut);
    path = cut == std::string_view::npos ? std::string_view{} : path.substr(cut + 1);
    const RemoteKeyNode* next = nullptr;
    for (const RemoteKeyNode& k : at->Keys)
      if (SameAsciiText(k.Name, step)) next = &k;
    if (next == nullptr) return kRegFileNotFound;
    at = next;
  }
  // Only the final key's code counts; a parent that fails to open does not block the path to its
  // children.
  if (at->OpenError != 0) return at->OpenError;
  out->machine_ = machine_;
  out->node_ = at;
  return kRegSuccess;
}

int RemoteKey::QueryInfo(uint64_t* last_write) const {
  if (node_ == nullptr) return kRegFileNotFound;
  if (node_->QueryError != 0) return node_->QueryError;
  *last_write = node_->LastWrite;
  return kRegSuccess;
}

void RemoteKey::Close() {
  node_ = nullptr;
  machine_.reset();
}

int RemoteUsers::Connect(const std::string& folder, std::string_view machine, RemoteUsers* out,
                         std::string* error) {
  // Done first, so a failed Connect leaves *out closed, not on the previous machine.
  out->Close();
  std::string name = MachineName(machine);
  if (folder.empty() || name.empty()) {
    if (error != nullptr)
      *error = folder.empty() ? "no remote registry on this system (no fixture folder is set)"
                              : "\"" + std::string(machine) + "\" names no machine";
    return kRegBadNetPath;
  }
  const std::string path = folder + "/" + name + ".json";
  std::string bytes;
  if (int rc = ReadFixture(path, &bytes, error); rc != 0) {
    if (rc == kRegBadNetPath && error != nullptr) *error = path + ": no fixture for the machine";
    return rc;
  }
  std::shared_ptr<const RemoteMachine> m;
  if (int rc = ParseRemoteFixture(bytes, path, &m, error); rc != 0) return rc;
  if (m->ConnectError != 0) {
    if (error != nullptr) *error = path + ": the machine refuses the connection";
    return m->ConnectError;
  }
  out->root_.machine_ = m;
  out->root_.node_ = &m->Users;
  return kRegSuccess;
}

bool HasRemoteRegistry(const std::string& folder, std::string_view machine) {
  const std::string name = MachineName(machine);
  if (folder.empty() || name.empty()) return false;
  struct stat st;
  return ::lstat((folder + "/" + name + ".json").c_str(), &st) == 0;
}

int RemoteUsers::LookupAccountSid(const SecurityId& sid, std::string* name,
                                  std::string* domain) const {
  if (root_.machine_ == nullptr) return kRegNoneMapped;
  const std::string text = sid.Text();
  for (const RemoteAccount& a : root_.machine_->Accounts) {
    if (a.Sid != text) continue;
    // An equal length fails too, leaving room for a terminating NUL in a buffer of that size.
    if (a.Name.size() >= kAccountNameBuffer || a.Domain.size() >= kAccountNameBuffer)
      return kRegInsufficientBuffer;
    *name = a.Name;
    *domain = a.Domain;
    return kRegSuccess;
  }
  return kRegNoneMapped;
}

void RemoteUsers::Close() {
  // Keys opened earlier stay usable, since each holds its own share of the machine.
  root_.Close();
}

}  // namespace vtx::platform

#include "platform/netbrowse/smb_browser.h"

#include <libsmbclient.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/files/regular_file.h"
#include "platform/netbrowse/netapi_server_info.h"
#include "platform/netbrowse/samba_process.h"
#include "platform/netbrowse/smb_errors.h"

namespace vtx::platform {
namespace {

constexpr const char* kSystemSmbConf = "/etc/samba/smb.conf";
// The folders Samba keeps its state in: setting and folder name.
constexpr std::pair<const char*, const char*> kFolders[] = {{"lock directory", "lock"},
                                                            {"state directory", "state"},
                                                            {"cache directory", "cache"},
                                                            {"private dir", "private"},
                                                            {"ncalrpc dir", "ncalrpc"}};

void Anonymous(SMBCCTX*, const char*, const char*, char*, int, char* user, int user_len,
               char* password, int password_len) {
  if (user_len > 0) user[0] = 0;
  if (password_len > 0) password[0] = 0;
}

// %XX for everything an smb:// URL would read as syntax.
std::string UrlPart(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '$' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// A folder of ours: made with mode 0700 when missing; refused when it is a
// link, not a folder, not ours or open to others.
bool OwnFolder(const std::string& path, std::string* error) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = FileErrorText(errno, "cannot make folder", path);
    return false;
  }
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    *error = FileErrorText(errno, "cannot examine", path);
    return false;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    *error = path + ": not a folder of this user closed to others (mode 0700)";
    return false;
  }
  return true;
}

// Samba's configuration for the browser: the machine's own first, then
// SMB1 and the folders of this browser.
std::string ConfigText(const std::string& dir) {
  std::string text;
  struct stat st {};
  if (RegularOrMissing(kSystemSmbConf) == 0 && stat(kSystemSmbConf, &st) == 0)
    text += std::string("[global]\n  include = ") + kSystemSmbConf + "\n";
  text +=
      "[global]\n"
      "  client min protocol = NT1\n"
      "  client max protocol = NT1\n"
      "  log level = 0\n";
  for (const auto& [setting, folder] : kFolders)
    text += std::string("  ") + setting + " = " + dir + "/" + folder + "\n";
  return text;
}

// The libsmbclient context and its folder; enumerations share it with the
// browser, so it goes when the last of them does.
struct Session {
  SMBCCTX* ctx = nullptr;
  std::string dir;
  bool own_dir = false;
  std::string conf;

  std::mutex error_mutex;
  NetErrorDetail last_error;  // guarded by error_mutex

  ~Session() {
    if (ctx != nullptr) {
      std::lock_guard<std::mutex> lock(SambaLock());
      SambaStdio quiet;
      smbc_free_context(ctx, 1);
    }
    if (own_dir) {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);  // removes links, never follows them
    }
  }

  // The Windows code of a failed call, remembering the detail of an
  // extended error.
  uint32_t Raise(int error, SmbLevel level) {
    const uint32_t code = SmbNetError(error, level);
    if (code == kErrorExtendedError) {
      std::lock_guard<std::mutex> lock(error_mutex);
      last_error = {SmbErrorText(error), kSmbProviderName};
    }
    return code;
  }
};

// The resource an SMB directory entry stands for; false for entries that
// are no network resource (files and folders inside a share).
bool ToResource(const smbc_dirent& e, const std::string& server, NetResource* r) {
  const std::string name(e.name, strnlen(e.name, e.namelen));
  r->provider = kSmbProviderName;
  switch (e.smbc_type) {
    case SMBC_WORKGROUP:
      // The comment of a workgroup entry is the name of its master browser,
      // not a description: Windows lists groups without one.
      r->display_type = kDisplayDomain;
      r->usage = kUsageContainer;
      r->remote_name = name;
      r->locator = "smb://" + UrlPart(name);
      return true;
    case SMBC_SERVER:
      r->display_type = kDisplayServer;
      r->usage = kUsageContainer;
      r->remote_name = "\\\\" + name;
      r->comment = e.comment ? e.comment : "";
      r->locator = "smb://" + UrlPart(name);
      return true;
    case SMBC_FILE_SHARE:
    case SMBC_PRINTER_SHARE:
    case SMBC_COMMS_SHARE:
    case SMBC_IPC_SHARE:
      r->display_type = kDisplayShare;
      r->usage = kUsageConnectable;
      r->type = e.smbc_type == SMBC_FILE_SHARE      ? kResourceTypeDisk
                : e.smbc_type == SMBC_PRINTER_SHARE ? kResourceTypePrint
                                                    : kResourceTypeAny;
      r->remote_name = "\\\\" + server + "\\" + name;
      r->comment = e.comment ? e.comment : "";
      r->locator = "smb://" + UrlPart(server) + "/" + UrlPart(name);
      return true;
    default:
      return false;
  }
}

class SmbEnumeration final : public NetEnumeration {
 public:
  SmbEnumeration(std::shared_ptr<Session> session, SMBCFILE* dir, SmbLevel level,
                 std::string server, uint32_t type, uint32_t usage)
      : session_(std::move(session)),
        dir_(dir),
        level_(level),
        server_(std::move(server)),
        type_(type),
        usage_(usage) {}
  ~SmbEnumeration() override { Close(); }

  uint32_t Next(size_t buffer_size, std::vector<NetResource>* out) override {
    out->clear();
    if (dir_ == nullptr) return kErrorInvalidHandle;
    // Read ahead only as far as the buffer could take.
    while (!exhausted_ && pending_bytes_ <= buffer_size) {
      int error = 0;
      NetResource r;
      bool got = false;
      {
        std::lock_guard<std::mutex> lock(SambaLock());
        SambaStdio quiet;
        errno = 0;
        const smbc_dirent* e = smbc_getFunctionReaddir(session_->ctx)(session_->ctx, dir_);
        error = errno;
        if (e == nullptr)
          exhausted_ = true;
        else
          got = ToResource(*e, server_, &r);
      }
      // errno was cleared before the call: the end of a listing leaves it 0.
      if (exhausted_ && error != 0) return session_->Raise(error, level_);
      if (got && PassesFilter(r, type_, usage_)) {
        pending_bytes_ += EntrySize(r);
        pending_.push_back(std::move(r));
      }
    }
    const uint32_t rc = TakeFitting(&pending_, &next_, buffer_size, out);
    for (const NetResource& r : *out) pending_bytes_ -= EntrySize(r);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(next_));
    next_ = 0;
    return rc;
  }

  uint32_t Close() override {
    if (dir_ == nullptr) return kErrorInvalidHandle;
    int rc = 0, error = 0;
    {
      std::lock_guard<std::mutex> lock(SambaLock());
      SambaStdio quiet;
      errno = 0;
      rc = smbc_getFunctionClosedir(session_->ctx)(session_->ctx, dir_);
      error = errno;
    }
    dir_ = nullptr;
    return rc == 0 ? kNetSuccess : session_->Raise(error, level_);
  }

 private:
  std::shared_ptr<Session> session_;
  SMBCFILE* dir_;
  SmbLevel level_;
  std::string server_;  // for the names of shares
  uint32_t type_, usage_;
  std::vector<NetResource> pending_;  // read, not yet handed out
  size_t next_ = 0;
  size_t pending_bytes_ = 0;
  bool exhausted_ = false;
};

class SmbBrowser final : public NetBrowser {
 public:
  explicit SmbBrowser(std::shared_ptr<Session> session) : session_(std::move(session)) {}

  uint32_t OpenEnum(uint32_t scope, uint32_t type, uint32_t usage, const NetResource* container,
                    std::unique_ptr<NetEnumeration>* out) override {
    out->reset();
    if (scope != kScopeGlobalNet) return kErrorInvalidParameter;
    std::string url = "smb://";
    SmbLevel level = SmbLevel::Network;
    std::string server;
    if (container != nullptr && container->display_type != kDisplayNetwork) {
      bool is_share = false;
      if ((container->usage & kUsageContainer) == 0) return kErrorNotContainer;
      url = SmbUrlOf(*container, &is_share);
      if (is_share) return kErrorNotContainer;  // a share lists files, not resources
      level = container->display_type == kDisplayDomain ? SmbLevel::Group : SmbLevel::Server;
      // The shares of a server are named after it as its entry names it.
      server = container->remote_name;
      if (server.rfind("\\\\", 0) == 0) server.erase(0, 2);
    }
    SMBCFILE* dir = nullptr;
    int error = 0;
    {
      std::lock_guard<std::mutex> lock(SambaLock());
      SambaStdio quiet;
      errno = 0;
      dir = smbc_getFunctionOpendir(session_->ctx)(session_->ctx, url.c_str());
      error = errno;
    }
    if (dir == nullptr) return session_->Raise(error, level);
    *out = std::make_unique<SmbEnumeration>(session_, dir, level, server, type, usage);
    return kNetSuccess;
  }

  uint32_t LastError(NetErrorDetail* detail) override {
    std::lock_guard<std::mutex> lock(session_->error_mutex);
    *detail = session_->last_error;
    return kNetSuccess;
  }

  uint32_t GetServerInfo(const std::string& server, ServerInfo101* info, bool* has_data) override {
    Session* s = session_.get();
    // libnetapi loads the machine's configuration when it starts: ours goes
    // on top again, so that both libraries keep the browser's folders.
    return NetapiServerInfo(server, info, has_data,
                            [s] { smbc_setConfiguration(s->ctx, s->conf.c_str()); });
  }

 private:
  std::shared_ptr<Session> session_;
};

bool PrepareSession(const NetBrowserConfig& config, Session* s, std::string* error) {
  if (config.state_dir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vtx-smb-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      *error = FileErrorText(errno, "cannot make folder", pattern);
      return false;
    }
    s->dir = pattern;
    s->own_dir = true;
  } else {
    s->dir = config.state_dir;
    if (!s->dir.empty() && s->dir.back() == '/') s->dir.pop_back();
    if (!OwnFolder(s->dir, error)) return false;
  }
  if (s->dir.find('\n') != std::string::npos) {
    *error = "the SMB state folder name must be one line";
    return false;
  }
  for (const auto& folder : kFolders)
    if (!OwnFolder(s->dir + "/" + folder.second, error)) return false;
  // A name cache left by an earlier run can hold answers that make the
  // browse wait for servers long gone: every browser starts without one.
  for (const char* cache : {"/lock/gencache.tdb", "/cache/gencache.tdb"})
    unlink((s->dir + cache).c_str());
  s->conf = s->dir + "/smb.conf";
  FileReplacement conf;
  if (conf.Prepare(s->conf, ConfigText(s->dir), 0600, error) != 0 || conf.Commit(error) != 0)
    return false;

  std::lock_guard<std::mutex> lock(SambaLock());
  SambaStdio quiet;
  s->ctx = smbc_new_context();
  if (s->ctx == nullptr) {
    *error = "libsmbclient: cannot make a context: " + SmbErrorText(errno);
    return false;
  }
  smbc_setOptionDebugToStderr(s->ctx, 1);
  smbc_setDebug(s->ctx, 0);
  smbc_setFunctionAuthDataWithContext(s->ctx, Anonymous);
  smbc_setOptionUseKerberos(s->ctx, 0);
  smbc_setOptionUseCCache(s->ctx, 0);
  smbc_setTimeout(s->ctx, config.timeout_ms > 0 ? config.timeout_ms : 5000);
  if (smbc_init_context(s->ctx) == nullptr) {
    *error = "libsmbclient: cannot start: " + SmbErrorText(errno);
    smbc_free_context(s->ctx, 1);
    s->ctx = nullptr;
    return false;
  }
  // Only now: starting the library reads the user's or the machine's
  // configuration, which this one overrides.
  if (smbc_setConfiguration(s->ctx, s->conf.c_str()) != 0) {
    *error = "libsmbclient: cannot read " + s->conf;
    return false;
  }
  smbc_setOptionProtocols(s->ctx, "NT1", "NT1");
  return true;
}

}  // namespace

std::string SmbUrlOf(const NetResource& resource, bool* is_share) {
  const std::string& locator = resource.locator;
  if (locator.rfind("smb://", 0) == 0) {
    *is_share = locator.find('/', 6) != std::string::npos;
    return locator;
  }
  std::string name = resource.remote_name;
  if (name.rfind("\\\\", 0) == 0) name.erase(0, 2);
  const size_t slash = name.find('\\');
  *is_share = slash != std::string::npos;
  if (!*is_share) return "smb://" + UrlPart(name);
  return "smb://" + UrlPart(name.substr(0, slash)) + "/" + UrlPart(name.substr(slash + 1));
}

int OpenSmbBrowser(const NetBrowserConfig& config, std::unique_ptr<NetBrowser>* out,
                   std::string* error) {
  auto session = std::make_shared<Session>();
  std::string message;
  if (!PrepareSession(config, session.get(), &message)) {
    if (error) *error = message;
    return kNetBrowserBackendFailed;
  }
  *out = std::make_unique<SmbBrowser>(std::move(session));
  return 0;
}

}  // namespace vtx::platform

// The parts of the libsmbclient backend that need no network: how its
// failures become Windows codes, the URLs it opens, and the state folders
// it refuses before Samba is ever started.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/netbrowse/net_browser.h"
#include "platform/netbrowse/smb_browser.h"
#include "platform/netbrowse/smb_errors.h"
#include "tests/support/temp_dir.h"

namespace vtx::platform {
namespace {

// The same errno gives different codes depending on what was being browsed: ENOENT means no
// network at the top, a bad path for a group or server, and a bad name for a share. Causes without
// a code of their own, such as EIO, become kErrorExtendedError.
TEST(SmbBackend, ErrnoBecomesAWindowsCode) {
  struct Case {
    int error;
    SmbLevel level;
    uint32_t code;
  };
  const Case cases[] = {
      {EACCES, SmbLevel::Server, kErrorAccessDenied},
      {EPERM, SmbLevel::Group, kErrorAccessDenied},
      {ENOENT, SmbLevel::Network, kErrorNoNetwork},
      {ENOENT, SmbLevel::Group, kErrorBadNetPath},
      {ENOENT, SmbLevel::Server, kErrorBadNetPath},
      {ENOENT, SmbLevel::Share, kErrorBadNetName},
      {ECONNREFUSED, SmbLevel::Server, kErrorConnectionRefused},
      {EHOSTUNREACH, SmbLevel::Server, kErrorHostUnreachable},
      {ENETUNREACH, SmbLevel::Server, kErrorNetworkUnreachable},
      {ETIMEDOUT, SmbLevel::Group, kErrorSemTimeout},
      {ENOMEM, SmbLevel::Network, kErrorNotEnoughMemory},
      {EIO, SmbLevel::Server, kErrorExtendedError},
      {EINVAL, SmbLevel::Network, kErrorExtendedError},
      {0, SmbLevel::Group, kErrorExtendedError},  // a failure without a cause
  };
  for (const Case& c : cases)
    EXPECT_EQ(SmbNetError(c.error, c.level), c.code) << c.error << " " << static_cast<int>(c.level);
  EXPECT_EQ(SmbErrorText(EIO), "Input/output error");
  // Where the system has no error to describe, the text carries the number, so the message still
  // tells which value came in.
  EXPECT_EQ(SmbErrorText(0), "unknown failure (errno 0)");
  EXPECT_EQ(SmbErrorText(99999), "unknown failure (errno 99999)");
}

TEST(SmbBackend, ResourcesBecomeUrls) {
  struct Case {
    std::string remote, locator, url;
    bool share;
  };
  // The backslash between server and share becomes the URL's slash, and the names themselves are
  // percent-escaped: "a b%c/d" turns into "a%20b%25c%2Fd". An unescaped slash inside a share name
  // would read as a further path step.
  const Case cases[] = {
      {"WG", "", "smb://WG", false},
      {"\\\\SRV", "", "smb://SRV", false},
      {"\\\\SRV\\pub", "", "smb://SRV/pub", true},
      {"\\\\SRV\\a b%c/d", "", "smb://SRV/a%20b%25c%2Fd", true},
      {"My Group", "", "smb://My%20Group", false},
      {"\\\\SRV", "smb://198.18.0.1", "smb://198.18.0.1", false},  // the locator wins
      {"x", "smb://SRV/IPC$", "smb://SRV/IPC$", true},
  };
  for (const Case& c : cases) {
    NetResource r;
    r.remote_name = c.remote;
    r.locator = c.locator;
    // Starts as the opposite of the expected answer, so a call that never sets it fails the test.
    bool share = !c.share;
    EXPECT_EQ(SmbUrlOf(r, &share), c.url) << c.remote;
    EXPECT_EQ(share, c.share) << c.remote;
  }
}

TEST(SmbBackend, StateFolderMustBeOursAndClosed) {
  testing::TempDir dir;
  ASSERT_EQ(mkdir(dir.File("open").c_str(), 0755), 0);
  // Settles the mode whatever the umask is. Under 0077 mkdir alone would make a 0700 folder, which
  // is no longer open to others.
  ASSERT_EQ(chmod(dir.File("open").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.File("real").c_str(), 0700), 0);
  // The link's target is a closed 0700 folder, so only the link itself can be the reason for
  // refusal.
  ASSERT_EQ(symlink(dir.File("real").c_str(), dir.File("link").c_str()), 0);
  testing::WriteFile(dir.File("file"), "x");
  for (const char* name : {"open", "link", "file"}) {
    NetBrowserConfig config;
    config.state_dir = dir.File(name);
    std::unique_ptr<NetBrowser> b;
    std::string error;
    EXPECT_EQ(OpenNetBrowser(config, &b, &error), kNetBrowserBackendFailed) << name;
    // The message has to name the refused folder, and no half-opened browser may be handed out.
    EXPECT_NE(error.find(dir.File(name)), std::string::npos) << error;
    EXPECT_EQ(b, nullptr);
  }
}

}  // namespace
}  // namespace vtx::platform

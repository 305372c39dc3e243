// Connecting to a directory: binds, configuration files good and bad,
// servers that are gone or never answer, TLS with certificate checks.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/scan/connector/ldap/directory_fixture.h"

namespace vtx::engine {
namespace {

using connector::kDirectoryBadConfig;
using connector::kDirectoryFailed;
using connector::kDirectoryNoServer;

// Opens directory connections under many configurations and checks the code that comes back: 1
// when connected, kDirectoryBadConfig for a refused configuration or password file,
// kDirectoryNoServer for a domain without a server, and kDirectoryFailed when the connection,
// bind, TLS or search fails. A test writes an entry or a whole configuration, calls Open, and
// searches where it must show that the connection works. The suite shares server_, filled from
// SmallLdif. Tests that stop or freeze a server, or need another certificate, start their own so
// that the shared one stays usable.
std::string SmallLdif() {
  // A blank line ends an LDIF record, hence the two line ends after the computer.
  return testing::BaseLdif() + testing::UserLdif("Alice Admin", "userPrincipalName: a@eco.test\n") +
         "dn: cn=WS01,ou=Computers," + testing::kSuffix + "\nobjectClass: computer\ncn: WS01\n\n";
}

// One slapd for the suite, with TLS (a CA of its own).
struct ConnectData {
  // The options are positional: the LDIF text, a string left empty here, and whether TLS is on.
  // The test for the server's name adds a fourth, the name in the certificate.
  static testing::SlapdOptions Options() { return {SmallLdif(), "", true}; }
};

class DirectoryConnect : public SuiteServerTest<ConnectData> {
 protected:
  // Returns two JSON members without braces, ready to go into an entry through WriteEntry. The
  // path is not escaped, so it must hold no quote or backslash.
  std::string Bind(const std::string& password_file) {
    return std::string(R"("bind_dn": ")") + testing::kRootDn + R"(", "password_file": ")" +
           password_file + "\"";
  }
};

TEST_F(DirectoryConnect, BindsAnonymouslyOrWithThePasswordFile) {
  struct Case {
    const char* name;
    std::string password;  // the password file's contents; empty: no bind DN
    int expected;
  };
  const std::string right = testing::kRootPassword;
  // Only the first line of the password file counts. If that line is empty, the file is refused
  // before any bind, because LDAP servers may treat a DN with an empty password as an anonymous
  // bind. A wrong password is a valid configuration that the server turns down, hence the
  // different code.
  for (const Case& c : {Case{"anonymous", "", 1}, Case{"right", right, 1},
                        Case{"right with a line end", right + "\nignored\n", 1},
                        Case{"wrong", right + "x", kDirectoryFailed},
                        Case{"empty line", "\n" + right, kDirectoryBadConfig}}) {
    SCOPED_TRACE(c.name);
    WriteEntry(server_->uri(), c.password.empty() ? "" : Bind(PasswordFile(c.password)));
    EXPECT_EQ(Open(), c.expected);
    if (c.expected == 1) {
      // The search shows that the connection can be used, not just that Open returned 1.
      EXPECT_EQ(Search(1), 1);
    }
    Close();
  }
}

TEST_F(DirectoryConnect, PasswordFileMustBeARegularFileOfItsOwn) {
  const std::string real = PasswordFile(testing::kRootPassword);
  const std::string link = files_.File("pw-link");
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  const std::string fifo = files_.File("pw-fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = files_.File("pw-big");
  testing::WriteFile(big, std::string(2000, 'p'));
  // The link leads to the right password, so following it would connect. Opening the FIFO the
  // plain way would block, as nobody writes to it. If the 2000 bytes were taken as a password, the
  // bind would fail with kDirectoryFailed instead.
  for (const std::string& path : {link, fifo, big, files_.File("missing"), files_.path()}) {
    SCOPED_TRACE(path);
    WriteEntry(server_->uri(), Bind(path));
    EXPECT_EQ(Open(), kDirectoryBadConfig);
  }
}

TEST_F(DirectoryConnect, MalformedConfigurationConnectsNothing) {
  const std::string uri = server_->uri();
  // A correct entry for the domain that Open asks for. Placed in a faulty configuration, it shows
  // that one mistake anywhere refuses the whole file. The last check of the test uses it in a
  // correct one.
  const std::string good = R"("ECO": {"uri": ")" + uri + "\"}";
  // Unknown keys count as mistakes, so a misspelt setting cannot pass unnoticed. Domain names are
  // compared without regard to letter case, which makes "ECO" and "eco" the same domain given
  // twice.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"not JSON", "{\"domains\": "},
      {"not an object", "[1]"},
      {"domains not an object", R"({"domains": []})"},
      // These would find the domain if they were taken.
      {"unknown top-level key", R"({"domains": {)" + good + R"(}, "domain": {}})"},
      {"srv_lookup not a boolean", R"({"domains": {)" + good + R"(}, "srv_lookup": "no"})"},
      {"entry not an object", R"({"domains": {"ECO": "ldap://x"}})"},
      {"no uri", R"({"domains": {"ECO": {"base_dn": "dc=eco,dc=test"}}})"},
      {"other scheme", R"({"domains": {"ECO": {"uri": "http://127.0.0.1"}}})"},
      {"unknown key", R"({"domains": {"ECO": {"uri": ")" + uri + R"(", "passwd": "x"}}})"},
      {"bind DN without a password file",
       R"({"domains": {"ECO": {"uri": ")" + uri + R"(", "bind_dn": "cn=a"}}})"},
      {"StartTLS over ldaps",
       R"({"domains": {"ECO": {"uri": "ldaps://127.0.0.1", "start_tls": true}}})"},
      {"timeout too large",
       R"({"domains": {"ECO": {"uri": ")" + uri + R"(", "timeout_seconds": 61}}})"},
      {"page size 0", R"({"domains": {"ECO": {"uri": ")" + uri + R"(", "page_size": 0}}})"},
      {"timeout not a number",
       R"({"domains": {"ECO": {"uri": ")" + uri + R"(", "timeout_seconds": "5"}}})"},
      // A mistake in another domain's entry counts too.
      {"other entry bad", R"({"domains": {)" + good + R"(, "X": {"uri": 5}}})"},
      {"domain twice", R"({"domains": {)" + good + R"(, "eco": {"uri": ")" + uri + "\"}}}"},
      {"too large", R"({"domains": {)" + good + "}, \"x\": \"" + std::string(1 << 20, 'x') + "\"}"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    // No DNS look-up, even if a case were taken for a configuration.
    const std::string prefix = R"({"domains")";
    // Puts the setting right after the opening brace: {"domains": ... becomes {"srv_lookup":
    // false, "domains": ... and substr(1) drops the old brace. Texts that start differently, such
    // as [1], are written as they are.
    WriteConfig(text.starts_with(prefix) ? R"({"srv_lookup": false, )" + text.substr(1) : text);
    EXPECT_EQ(Open(), kDirectoryBadConfig);
  }
  // The same entry connects once nothing around it is wrong, so the refusals above came from the
  // mistakes and not from the server.
  WriteConfig(R"({"srv_lookup": false, "domains": {)" + good + "}}");
  EXPECT_EQ(Open(), 1);
}

TEST_F(DirectoryConnect, ConfigurationMustBeARegularFileOfItsOwn) {
  // The configuration behind the link is valid, so only the link itself can be the reason for the
  // refusal.
  WriteEntry(server_->uri());
  const std::string link = files_.File("link.json");
  ASSERT_EQ(::symlink(config_path().c_str(), link.c_str()), 0);
  ::setenv("VTX_CONNECTOR_LDAP_CONFIG", link.c_str(), 1);
  EXPECT_EQ(Open(), kDirectoryBadConfig);
  ::setenv("VTX_CONNECTOR_LDAP_CONFIG", files_.path().c_str(), 1);
  EXPECT_EQ(Open(), kDirectoryBadConfig);
}

// Without the variable the file beside the library counts.
TEST_F(DirectoryConnect, ReadsTheConfigurationBesideTheLibrary) {
  lib_.Unload();
  testing::TempDir folder;
  // The library is copied so that a configuration can be put next to it without touching the
  // folder that other tests load from.
  std::filesystem::copy_file(std::string(VTX_CONNECTOR_DIR) + "/Pelmcon.dll",
                             folder.File("Pelmcon.dll"));
  // No DNS look-ups: this runs in the host's namespace.
  testing::WriteFile(
      folder.File("Pelmcon.ldap.json"),
      R"({"srv_lookup": false, "domains": {"ECO": {"uri": ")" + server_->uri() + "\"}}}");
  ::unsetenv("VTX_CONNECTOR_LDAP_CONFIG");
  // Declared after folder and so destroyed before it: the library is let go while its file still
  // exists.
  ConnectorLibrary copy;
  ASSERT_EQ(copy.LoadDirectorySet(folder.path()), 1);
  // The entry is written "ECO", so this also checks that letter case does not matter.
  EXPECT_EQ(copy.OpenLDAPObject(u"eco"), 1);
  EXPECT_EQ(copy.OpenLDAPObject(u"other"), kDirectoryNoServer);
  copy.CloseLDAP();
}

TEST_F(DirectoryConnect, NoEntryAndNoLookUpMeansNoServer) {
  WriteConfig(R"({"srv_lookup": false, "domains": {"ECO": {"uri": ")" + server_->uri() + "\"}}}");
  EXPECT_EQ(Open(u"OTHER"), kDirectoryNoServer);
  // Shows that the configuration was read and is good, so the code for OTHER means just that it
  // has no entry.
  EXPECT_EQ(Open(u"ECO"), 1);
}

TEST_F(DirectoryConnect, StoppedServerFailsAtOnce) {
  testing::SlapdServer gone;
  std::string why;
  ASSERT_TRUE(gone.Start({SmallLdif(), "", false}, &why)) << why;
  // Starting and then stopping a server gives a URI with a port where nobody listens any more. The
  // kernel refuses such a connection immediately, so Open must not sit out a timeout.
  gone.Stop();
  WriteEntry(gone.uri());
  int rc = 0;
  EXPECT_LT(Seconds([&] { rc = Open(); }), 2.0);
  EXPECT_EQ(rc, kDirectoryFailed);
}

// A listener of our own on 127.0.0.2 that takes connections (the kernel
// completes them) and never says a word.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.2", &sa.sin_addr);
    // getsockname reads this as the size of the buffer and writes the real length back, so it must
    // be set before the call.
    socklen_t len = sizeof sa;
    // The port in sa is 0, so the kernel picks a free one and getsockname tells which. If any step
    // fails, port_ stays 0, and the test checks for that before using it.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && ::listen(fd_, 16) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
      port_ = ntohs(sa.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_F(DirectoryConnect, ServerThatNeverAnswersFailsWithinTheTimeout) {
  SilentListener silent;
  ASSERT_NE(silent.port(), 0);
  const std::string at = "127.0.0.2:" + std::to_string(silent.port());
  // Three places to get stuck after the connection is made: the answer to the bind, the answer to
  // StartTLS, and the TLS handshake of ldaps. A limit on connecting alone would cover none of
  // them.
  for (const auto& [uri, more] : std::vector<std::pair<std::string, std::string>>{
           {"ldap://" + at, ""}, {"ldap://" + at, R"("start_tls": true)"}, {"ldaps://" + at, ""}}) {
    SCOPED_TRACE(uri + " " + more);
    WriteEntry(uri, std::string(R"("timeout_seconds": 1)") + (more.empty() ? "" : ", " + more));
    int rc = 0;
    const double s = Seconds([&] { rc = Open(); });
    EXPECT_EQ(rc, kDirectoryFailed);
    // The timeout is 1 second; the rest is slack for a busy machine.
    EXPECT_LT(s, 3.0);
  }
}

// Connected, and then the server falls silent: the search ends all the same.
TEST_F(DirectoryConnect, SearchOfAServerThatFallsSilentFailsWithinTheTimeout) {
  testing::SlapdServer frozen;
  std::string why;
  ASSERT_TRUE(frozen.Start({SmallLdif(), "", false}, &why)) << why;
  WriteEntry(frozen.uri(), R"("timeout_seconds": 1)");
  ASSERT_EQ(Open(), 1);
  // Frozen only after Open has succeeded, so the wait that has to end is the one in the search.
  frozen.Freeze(true);
  int rc = 0;
  const double s = Seconds([&] { rc = Search(0); });
  frozen.Freeze(false);
  EXPECT_EQ(rc, kDirectoryFailed);
  EXPECT_LT(s, 3.0);
  // A failed search must not leave a text behind that could be taken for a result.
  EXPECT_EQ(rec_.ResultText, nullptr);
}

TEST_F(DirectoryConnect, TlsNeedsACertificateThatChecksOut) {
  // A CA that did not sign the server's certificate.
  testing::TempDir other;
  std::string why;
  // Makes a second, unrelated CA. Its ca.pem is a valid file, so the cases that use it fail on the
  // signature check and not on reading the file.
  ASSERT_TRUE(testing::MakeCertificates(other.path(), &why)) << why;
  const std::string ca = server_->ca_file();
  struct Case {
    std::string uri;
    std::string more;
    int expected;
  };
  // StartTLS and ldaps reach TLS by different routes, so each is tried with the right CA and with
  // the wrong one.
  for (const Case& c :
       {Case{server_->uri(), R"("start_tls": true, "ca_file": ")" + ca + "\"", 1},
        Case{server_->ldaps_uri(), R"("ca_file": ")" + ca + "\"", 1},
        Case{server_->uri(), R"("start_tls": true, "ca_file": ")" + other.File("ca.pem") + "\"",
             kDirectoryFailed},
        Case{server_->ldaps_uri(), R"("ca_file": ")" + other.File("ca.pem") + "\"",
             kDirectoryFailed},
        // The system's trusted certificates do not know our CA.
        Case{server_->ldaps_uri(), "", kDirectoryFailed}}) {
    SCOPED_TRACE(c.uri + " " + c.more);
    WriteEntry(c.uri, c.more);
    EXPECT_EQ(Open(), c.expected);
    if (c.expected == 1) {
      EXPECT_EQ(Search(0), 1);
    }
    Close();
  }
}

// A certificate from the right CA, but for another host.
TEST_F(DirectoryConnect, TlsNeedsACertificateForTheServersName) {
  testing::SlapdServer other_name;
  std::string why;
  ASSERT_TRUE(other_name.Start({SmallLdif(), "", true, "IP:127.0.0.9"}, &why)) << why;
  // With the right CA given, the signature checks out and only the comparison of the name is left
  // to refuse the server, over ldaps and over StartTLS alike.
  const std::string ca = R"("ca_file": ")" + other_name.ca_file() + "\"";
  WriteEntry(other_name.ldaps_uri(), ca);
  EXPECT_EQ(Open(), kDirectoryFailed);
  WriteEntry(other_name.uri(), ca + R"(, "start_tls": true)");
  EXPECT_EQ(Open(), kDirectoryFailed);
}

}  // namespace
}  // namespace vtx::engine

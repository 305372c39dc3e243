/*
 * Runs a throwaway slapd process for tests from files written into a temporary folder. Start
 * prepares the configuration and database once, then forks slapd on fresh ports and polls until
 * they accept connections. A test that needs its own network namespace calls Prepare and Command
 * instead and spawns the process itself, so pid_ stays -1 and Stop and Freeze do nothing. The free
 * functions supply what this needs: ports, certificates and LDIF text that callers join together.
 */
#include "tests/scan/connector/ldap/slapd_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/support/run_program.h"

namespace vtx::testing {
namespace {

// Absolute paths, because execv does not search PATH.
constexpr const char* kSlapd = "/usr/sbin/slapd";
constexpr const char* kSlapadd = "/usr/sbin/slapadd";

// Attributes and classes of a directory of the Windows kind (with their
// registered identifiers), and one of ours that holds raw bytes.
constexpr const char* kSchema = R"(
attributetype ( 1.2.840.113556.1.4.656 NAME 'userPrincipalName'
  EQUALITY caseIgnoreMatch SUBSTR caseIgnoreSubstringsMatch
  SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 SINGLE-VALUE )
attributetype ( 1.2.840.113556.1.4.221 NAME 'sAMAccountName'
  EQUALITY caseIgnoreMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 SINGLE-VALUE )
attributetype ( 1.2.840.113556.1.4.619 NAME 'dNSHostName'
  EQUALITY caseIgnoreMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 SINGLE-VALUE )
attributetype ( 1.3.6.1.4.1.32473.1.1 NAME 'vtxRawBytes'
  EQUALITY octetStringMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.40 )
objectclass ( 1.2.840.113556.1.5.9 NAME 'user' SUP top STRUCTURAL
  MUST cn MAY ( userPrincipalName $ sAMAccountName $ displayName $ mail $ description ) )
objectclass ( 1.2.840.113556.1.3.30 NAME 'computer' SUP user STRUCTURAL
  MAY ( dNSHostName ) )
objectclass ( 1.3.6.1.4.1.32473.2.1 NAME 'vtxRawEntry' SUP top AUXILIARY MAY vtxRawBytes )
)";

bool Connects(const std::string& address, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

bool SlapdServer::Installed() {
  return ::access(kSlapd, X_OK) == 0 && ::access(kSlapadd, X_OK) == 0;
}

// The certificates come before the configuration that names them, and the db folder before
// slapadd, since the mdb backend does not create its directory.
bool SlapdServer::Prepare(const SlapdOptions& options, std::string* why) {
  WriteFile(dir_.File("ad.schema"), kSchema);
  WriteFile(dir_.File("data.ldif"), options.ldif);
  std::string tls;
  if (options.tls) {
    if (!MakeCertificates(dir_.path(), why, options.tls_name)) return false;
    tls = "TLSCACertificateFile " + dir_.File("ca.pem") + "\nTLSCertificateFile " +
          dir_.File("server.pem") + "\nTLSCertificateKeyFile " + dir_.File("server.key") + "\n";
  }
  // Order matters in slapd.conf: the inetorgperson schema builds on cosine, and lines after
  // "database" apply to that database, so options.global has to stand above it.
  const std::string conf =
      "include /etc/ldap/schema/core.schema\n"
      "include /etc/ldap/schema/cosine.schema\n"
      "include /etc/ldap/schema/inetorgperson.schema\n"
      "include " +
      dir_.File("ad.schema") + "\n" + "pidfile " + dir_.File("slapd.pid") + "\n" + tls +
      options.global + "\n" +
      "modulepath /usr/lib/ldap\nmoduleload back_mdb\n"
      "database mdb\nsuffix \"" +
      kSuffix + "\"\nrootdn \"" + kRootDn + "\"\nrootpw " + kRootPassword + "\ndirectory " +
      dir_.File("db") + "\naccess to * by * read\n";
  WriteFile(dir_.File("slapd.conf"), conf);
  ::mkdir(dir_.File("db").c_str(), 0700);
  // Schema checks off: the data holds entries that lack required attributes.
  ProgramResult r = RunProgram(
      kSlapadd, {"-s", "-q", "-f", dir_.File("slapd.conf"), "-l", dir_.File("data.ldif")});
  if (r.exit_status != 0) {
    *why = "slapadd failed: " + r.err;
    return false;
  }
  return true;
}

// Any -d option, even level 0, keeps slapd from detaching, so the process that was forked remains
// the server and its pid stays valid for signals and waitpid.
std::vector<std::string> SlapdServer::Command(const std::string& uris) const {
  return {kSlapd, "-f", dir_.File("slapd.conf"), "-h", uris, "-d", "0"};
}

// A port from FreeLoopbackPort is released before slapd binds it, so another process can take it
// in between. Up to three attempts with new ports cover that; the loaded database is reused.
bool SlapdServer::Start(const SlapdOptions& options, std::string* why) {
  if (!Prepare(options, why)) return false;
  for (int attempt = 0; attempt < 3; ++attempt) {
    port_ = FreeLoopbackPort();
    tls_port_ = options.tls ? FreeLoopbackPort() : 0;
    // uri() and ldaps_uri() read port_ and tls_port_, so both are set before this.
    std::string uris = uri() + "/";
    if (options.tls) uris += " " + ldaps_uri() + "/";
    std::vector<std::string> argv = Command(uris);
    const std::string log = dir_.File("slapd.log");
    pid_ = ::fork();
    if (pid_ == 0) {
      // A test that dies takes its server with it.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      // Appending keeps the output of earlier attempts, so the final error text shows them all.
      int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      int in = ::open("/dev/null", O_RDONLY);
      // _exit, unlike exit, skips the exit handlers and stream buffers that the child copied from
      // the test process.
      if (out < 0 || in < 0 || ::dup2(out, 2) < 0 || ::dup2(in, 0) < 0) ::_exit(127);
      // These pointers refer to the strings in argv, which must stay unchanged until execv; the
      // null pointer ends the list.
      std::vector<char*> args;
      for (std::string& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    if (pid_ < 0) break;
    if (WaitForListener("127.0.0.1", port_, 5000) &&
        (!options.tls || WaitForListener("127.0.0.1", tls_port_, 5000)))
      return true;
    // Reaps the process and sets pid_ back to -1, so the old server has let go of the database
    // before the next attempt opens it.
    Stop();
  }
  *why = "slapd did not start: " + ReadFileOrEmpty(dir_.File("slapd.log"));
  return false;
}

void SlapdServer::Stop() {
  // kill with -1 would signal every process the user may signal, and with 0 the test's own process
  // group.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGCONT);
  ::kill(pid_, SIGTERM);
  // SIGCONT went first because a frozen process leaves SIGTERM pending. 300 polls of 10 ms give
  // slapd about three seconds to close its database before SIGKILL.
  for (int i = 0; i < 300; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

namespace {

// Whether every thread of pid is stopped: a stop signal reaches the
// threads of a process one after the other, and one still running would
// answer a request sent right after kill returned.
bool AllThreadsStopped(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (dir == nullptr) return false;
  bool stopped = true;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string stat = ReadFileOrEmpty(tasks + "/" + entry->d_name + "/stat");
    // The state follows the command name in parentheses.
    const size_t close = stat.rfind(')');
    // In "77 (slapd) T 1" the last ')' is at index 9 and the state at 11. The search runs from the
    // end because a command name may itself contain ')'. A thread that ended since readdir gives
    // no text and is skipped.
    if (close == std::string::npos || close + 2 >= stat.size()) continue;
    const char state = stat[close + 2];
    if (state != 'T' && state != 't') stopped = false;
  }
  ::closedir(dir);
  return stopped;
}

}  // namespace

void SlapdServer::Freeze(bool frozen) {
  if (pid_ <= 0) return;
  ::kill(pid_, frozen ? SIGSTOP : SIGCONT);
  if (!frozen) return;
  // Gives up after 500 polls, about one second of sleeping.
  for (int i = 0; i < 500 && !AllThreadsStopped(pid_); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Binding to port 0 makes the kernel pick an unused port, which getsockname reads back. Returns 0
// if either call fails.
int FreeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
    port = ntohs(sa.sin_port);
  ::close(fd);
  return port;
}

bool WaitForListener(const std::string& address, int port, int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (Connects(address, port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Each step uses files of the one before: the CA, then the server's key and request, then the
// signed certificate. The name enters only through ext.cnf; -nodes leaves the keys without a
// passphrase, so slapd can start unattended.
bool MakeCertificates(const std::string& dir, std::string* why, const std::string& name) {
  const std::string openssl = "/usr/bin/openssl";
  WriteFile(dir + "/ext.cnf", "subjectAltName=" + name + "\n");
  const std::vector<std::vector<std::string>> steps = {
      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir + "/ca.key", "-out",
       dir + "/ca.pem", "-days", "2", "-subj", "/CN=Vantorix Test CA"},
      {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", dir + "/server.key", "-out",
       dir + "/server.csr", "-subj", "/CN=Vantorix Test Server"},
      {"x509", "-req", "-in", dir + "/server.csr", "-CA", dir + "/ca.pem", "-CAkey",
       dir + "/ca.key", "-CAcreateserial", "-out", dir + "/server.pem", "-days", "2", "-extfile",
       dir + "/ext.cnf"},
  };
  for (const auto& step : steps) {
    ProgramResult r = RunProgram(openssl, step);
    if (r.exit_status != 0) {
      *why = "openssl " + step[0] + " failed: " + r.err;
      return false;
    }
  }
  return true;
}

// Parents precede their children, and each entry ends with a blank line, so further entries can be
// appended directly.
std::string BaseLdif() {
  return std::string("dn: ") + kSuffix +
         "\nobjectClass: dcObject\nobjectClass: organization\no: Eco Test\ndc: eco\n\n"
         "dn: ou=Users," +
         kSuffix +
         "\nobjectClass: organizationalUnit\nou: Users\n\n"
         "dn: ou=Computers," +
         kSuffix + "\nobjectClass: organizationalUnit\nou: Computers\n\n";
}

// more must be whole lines, each ending in a newline, as the "\n" added here is the blank line
// that closes the entry. cn enters the DN unescaped, so it must hold no comma or other DN
// separator.
std::string UserLdif(const std::string& cn, const std::string& more) {
  return "dn: cn=" + cn + ",ou=Users," + kSuffix + "\nobjectClass: user\ncn: " + cn + "\n" + more +
         "\n";
}

}  // namespace vtx::testing

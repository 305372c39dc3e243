/*
 * Runs the servers that the mail tests talk to and reads back what they stored. An SmtpPeer picks
 * a free loopback port, spawns Python with aiosmtpd on it and tries to connect until that works;
 * its destructor ends the child and waits for it. Mails() reads the stored files, and HeaderOf
 * then picks single headers out of their text. A RawPeer needs no child process: a thread of its
 * own accepts connections until the destructor sets stop_.
 */
#include "tests/mail/smtp_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

// POSIX leaves this declaration to the program. Spawn passes it on so that children inherit the
// environment of the test.
extern char** environ;

namespace vtx::testing {
namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  return addr;
}

// A bound (not listening) socket on an ephemeral loopback port.
int BindEphemeral(int* port) {
  // Close-on-exec keeps the socket out of spawned servers, which could otherwise hold the port
  // after it is closed here.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr = Loopback(0);
  socklen_t len = sizeof addr;
  // Binding to port 0 lets the kernel choose; getsockname then overwrites addr with the port it
  // chose.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

// A full connect, so the server sees a client that leaves without a word. It stores no mail, and
// Mails() is not affected.
bool Accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr = Loopback(port);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// Standard output and error go to output_path (created or emptied).
int Spawn(const std::vector<std::string>& args, const std::string& output_path = "/dev/null") {
  std::vector<char*> argv;
  // posix_spawn wants char* but doesn't write to the strings; the pointers stay valid because args
  // outlives the call.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  // The actions run in the order they were added, so standard output must be opened before it is
  // duplicated to standard error.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  // Does not search PATH, so args must not be empty and must start with the full path of the
  // program. Failure comes back as an error number, not through errno.
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Only a normal exit with status 0 counts; a child that was killed by a signal or could not be
// started gives false.
bool Succeeds(const std::vector<std::string>& args) {
  pid_t pid = Spawn(args);
  if (pid <= 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool AiosmtpdAvailable() {
  return Succeeds({"/usr/bin/python3", "-c", "import aiosmtpd"});
}

// The subjectAltName entry is what lets a client that checks certificates accept the address
// 127.0.0.1. -nodes leaves the key without a passphrase, so the server can load it unattended.
bool MakeTestCertificate(const std::string& dir) {
  return access("/usr/bin/openssl", X_OK) == 0 &&
         Succeeds({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                   "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                   "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", dir + "/key.pem", "-out",
                   dir + "/cert.pem"});
}

// Gives 0 when no socket could be bound.
int UnusedPort() {
  int port = 0;
  int fd = BindEphemeral(&port);
  if (fd >= 0) close(fd);
  return port;
}

// Stops at the first empty line, so the body is not searched; the first match wins and case
// counts. In "A: x\n y\nB: z\n" the line end at 4 is followed by a space, so the header runs on to
// 7 and A yields "x\n y"; the next header starts at 8.
std::string HeaderOf(const std::string& mail, const std::string& name) {
  const std::string prefix = name + ": ";
  for (size_t at = 0; at < mail.size() && mail[at] != '\n';) {
    size_t end = at;
    do {  // a line that starts with a space continues the header
      end = mail.find('\n', end + 1);
    } while (end != std::string::npos && end + 1 < mail.size() && mail[end + 1] == ' ');
    if (end == std::string::npos) end = mail.size();
    if (mail.compare(at, prefix.size(), prefix) == 0) {
      return mail.substr(at + prefix.size(), end - at - prefix.size());
    }
    at = end + 1;
  }
  return "<missing>";
}

SmtpPeer::SmtpPeer(const std::string& handler, const std::string& mail_dir,
                   const std::vector<std::string>& options)
    : mail_dir_(mail_dir) {
  port_ = UnusedPort();
  // The module of the test handlers is found through the interpreter's path.
  std::string code = "import sys; sys.path.insert(0, '" VTX_SOURCE_DIR
                     "/tests/mail'); "
                     "from aiosmtpd.__main__ import main; "
                     "sys.argv[0] = 'aiosmtpd'; main()";
  std::vector<std::string> args = {
      "/usr/bin/python3", "-c", code, "-n", "-l", "127.0.0.1:" + std::to_string(port_)};
  // The options must come before -c and the handler, because what follows the handler's name is
  // passed to it as arguments, here the mail folder.
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {"-c", handler, mail_dir});
  pid_ = Spawn(args, mail_dir + ".log");
  if (pid_ <= 0) return;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // If the time runs out, pid_ stays set and ready_ false: running() is false, yet the destructor
  // still ends the child.
  while (std::chrono::steady_clock::now() < deadline) {
    if (Accepts(port_)) {
      ready_ = true;
      return;
    }
    // Notices a server that has already exited, so the wait ends early. The child is reaped by
    // this call, and pid_ must be cleared so that the destructor doesn't signal a number that may
    // by then belong to another process.
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    usleep(20 * 1000);
  }
}

SmtpPeer::~SmtpPeer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

std::vector<std::string> SmtpPeer::Mails() const {
  std::vector<std::string> paths;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(mail_dir_ + "/new", ec)) {
    paths.push_back(entry.path().string());
  }
  // Directory iteration has no defined order; sorting makes indexes into the result repeatable.
  std::sort(paths.begin(), paths.end());
  std::vector<std::string> mails;
  for (const std::string& path : paths) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string mail = text.str();
    mail.erase(std::remove(mail.begin(), mail.end(), '\r'), mail.end());
    mails.push_back(mail);
  }
  return mails;
}

RawPeer::RawPeer(Mode mode) {
  fd_ = BindEphemeral(&port_);
  // On failure no thread is started, which is why the destructor asks joinable() first.
  if (fd_ < 0 || listen(fd_, 8) != 0) return;
  thread_ = std::thread([this, mode] {
    std::vector<int> held;
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The timeout of 50 ms bounds how long the destructor waits for the thread to notice stop_.
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      if (mode == Mode::kHangUp) {
        close(c);
        continue;
      }
      if (mode == Mode::kBannerOnly) {
        // The length leaves out the terminating zero, and MSG_NOSIGNAL keeps a client that has
        // already gone from killing the test with SIGPIPE.
        static constexpr char kBanner[] = "220 127.0.0.1 ESMTP\r\n";
        (void)!send(c, kBanner, sizeof kBanner - 1, MSG_NOSIGNAL);
      }
      // Keeping the descriptor is what makes the client wait: the connection closes only when the
      // peer is stopped.
      held.push_back(c);
    }
    for (int c : held) close(c);
  });
}

// The thread must be joined before fd_ is closed, since it polls and accepts on that descriptor
// until it ends.
RawPeer::~RawPeer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) close(fd_);
}

}  // namespace vtx::testing

#include "tests/mail/smtp_peer.h"

#include <arpa/inet.h>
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
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr = Loopback(0);
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

bool Accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr = Loopback(port);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

int Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

}  // namespace

bool AiosmtpdAvailable() {
  pid_t pid = Spawn({"/usr/bin/python3", "-c", "import aiosmtpd"});
  if (pid <= 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int UnusedPort() {
  int port = 0;
  int fd = BindEphemeral(&port);
  if (fd >= 0) close(fd);
  return port;
}

SmtpPeer::SmtpPeer(const std::string& handler, const std::string& mail_dir) : mail_dir_(mail_dir) {
  port_ = UnusedPort();
  // The module of the test handlers is found through the interpreter's path.
  std::string code = "import sys; sys.path.insert(0, '" VTX_SOURCE_DIR
                     "/tests/mail'); "
                     "from aiosmtpd.__main__ import main; "
                     "sys.argv[0] = 'aiosmtpd'; main()";
  pid_ = Spawn({"/usr/bin/python3", "-c", code, "-n", "-l", "127.0.0.1:" + std::to_string(port_),
                "-c", handler, mail_dir});
  if (pid_ <= 0) return;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (Accepts(port_)) {
      ready_ = true;
      return;
    }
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

HangUpPeer::HangUpPeer() {
  fd_ = BindEphemeral(&port_);
  if (fd_ < 0 || listen(fd_, 8) != 0) return;
  thread_ = std::thread([this] {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) {
        int c = accept(fd_, nullptr, nullptr);
        if (c >= 0) close(c);
      }
    }
  });
}

HangUpPeer::~HangUpPeer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) close(fd_);
}

}  // namespace vtx::testing

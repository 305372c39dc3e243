/*
 * Makes network namespaces for tests by running the ip command, and joins several of them over a
 * bridge. Both Create functions build step by step in an owning object, so an early return
 * destroys what was made up to then. Exec and Spawn start programs through ip netns exec, while
 * RunInside moves a thread of this process in. Spawn records its pids in spawned_, which the
 * destructor uses to stop and reap those children before it deletes the namespace.
 */
#include "tests/support/netns.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/run_program.h"

extern char** environ;

namespace vtx::testing {
namespace {

// Together with the process id this keeps names apart, both within one test program and between
// programs running at once.
std::atomic<int> g_serial{0};

bool RunIp(const std::vector<std::string>& args, std::string* why) {
  ProgramResult r = RunProgram(IpCommand(), args, {}, "", 30);
  if (r.exit_status == 0) return true;
  if (why) {
    std::string line = "ip";
    for (const auto& a : args) line += " " + a;
    *why = line + ": " + (r.err.empty() ? "exit " + std::to_string(r.exit_status) : r.err);
    while (!why->empty() && why->back() == '\n') why->pop_back();
  }
  return false;
}

std::vector<pid_t> PidsIn(const std::string& name) {
  std::vector<pid_t> pids;
  ProgramResult r = RunProgram(IpCommand(), {"netns", "pids", name}, {}, "", 30);
  std::istringstream in(r.out);
  long pid;
  while (in >> pid) pids.push_back(static_cast<pid_t>(pid));
  return pids;
}

}  // namespace

std::string IpCommand() {
  for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
    // RunProgram and Spawn use execv, which does not search PATH, so the full path is needed.
    if (access(p, X_OK) == 0) return p;
  }
  return "";
}

std::unique_ptr<Netns> Netns::Create(const std::string& tag, std::string* why) {
  if (geteuid() != 0) {
    if (why) *why = "network namespaces need root";
    return nullptr;
  }
  if (IpCommand().empty()) {
    if (why) *why = "the ip command (iproute2) is not installed";
    return nullptr;
  }
  // Short names: interface and namespace names stay readable in `ip netns`.
  std::string name =
      "vtx-" + tag + "-" + std::to_string(getpid()) + "-" + std::to_string(g_serial.fetch_add(1));
  if (!RunIp({"netns", "add", name}, why)) return nullptr;
  std::unique_ptr<Netns> ns(new Netns(name));
  if (!RunIp({"-n", name, "link", "set", "lo", "up"}, why)) return nullptr;
  return ns;
}

Netns::~Netns() {
  // Processes first: a daemon left behind would keep the namespace alive.
  for (int round = 0; round < 3; ++round) {
    // SIGTERM goes first, with 200 ms to obey, then SIGKILL up to twice. The list is read anew
    // each round to catch processes forked meanwhile.
    std::vector<pid_t> pids = PidsIn(name_);
    for (pid_t p : spawned_) pids.push_back(p);
    bool any = false;
    for (pid_t p : pids) {
      if (kill(p, round == 0 ? SIGTERM : SIGKILL) == 0) any = true;
    }
    // kill succeeds on a dead child that is not yet reaped, so without this any would stay true
    // for it in the next round.
    for (pid_t p : spawned_) waitpid(p, nullptr, WNOHANG);
    if (!any) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(round == 0 ? 200 : 50));
  }
  for (pid_t p : spawned_) waitpid(p, nullptr, 0);
  RunIp({"netns", "del", name_}, nullptr);
  std::error_code ec;
  std::filesystem::remove_all("/etc/netns/" + name_, ec);
  // The folder of all namespaces' files goes when we leave it empty.
  std::filesystem::remove("/etc/netns", ec);
}

int Netns::Exec(const std::vector<std::string>& argv, std::string* output, int timeout_sec) {
  std::vector<std::string> args = {"netns", "exec", name_};
  args.insert(args.end(), argv.begin(), argv.end());
  ProgramResult r = RunProgram(IpCommand(), args, {}, "", timeout_sec);
  if (output) *output = r.out + r.err;
  // A command that runs out of time ends up here: RunProgram kills it with SIGKILL and reports the
  // signal.
  if (r.term_signal != 0) return -1;
  return r.exit_status;
}

pid_t Netns::Spawn(const std::vector<std::string>& argv, const std::string& log_path,
                   const std::map<std::string, std::string>& env) {
  std::string ip = IpCommand();
  std::vector<std::string> all = {ip, "netns", "exec", name_};
  all.insert(all.end(), argv.begin(), argv.end());
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    setsid();
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // O_NOFOLLOW makes a symbolic link at log_path an error. The caller gets a pid even then: the
    // child ends with 126, or with 127 when ip cannot be started.
    int out = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (in < 0 || out < 0) _exit(126);
    // The copies made by dup2 lack the close-on-exec flag, so they stay open in the new program.
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> args;
    for (auto& a : all) args.push_back(a.data());
    args.push_back(nullptr);
    execv(ip.c_str(), args.data());
    _exit(127);
  }
  spawned_.push_back(pid);
  return pid;
}

bool Netns::WriteEtcFile(const std::string& relative, const std::string& content) {
  // An absolute right side would replace the whole path in operator/, and .. could climb out of
  // the namespace's folder.
  if (relative.empty() || relative.find("..") != std::string::npos || relative[0] == '/')
    return false;
  std::filesystem::path path = std::filesystem::path("/etc/netns") / name_ / relative;
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // Flushing here lets errors of opening and of writing show in the result.
  return static_cast<bool>(out.flush());
}

bool Netns::RunInside(const std::function<void()>& fn) {
  bool joined = false;
  std::thread t([&] {
    int fd = open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    // setns changes only this thread; it ends with the thread.
    if (setns(fd, CLONE_NEWNET) == 0) {
      joined = true;
      // An exception that leaves fn would leave the thread too and end the whole process.
      fn();
    }
    close(fd);
  });
  t.join();
  return joined;
}

std::unique_ptr<NetnsBridge> NetnsBridge::Create(const std::string& tag, int hosts, int net,
                                                 std::string* why) {
  std::unique_ptr<NetnsBridge> b(new NetnsBridge());
  b->net_ = net;
  b->bridge_ = Netns::Create(tag + "br", why);
  if (!b->bridge_) return nullptr;
  const std::string& br = b->bridge_->name();
  if (!RunIp({"-n", br, "link", "add", "br0", "type", "bridge"}, why) ||
      !RunIp({"-n", br, "link", "set", "br0", "up"}, why))
    return nullptr;
  for (int i = 0; i < hosts; ++i) {
    std::unique_ptr<Netns> h = Netns::Create(tag + std::to_string(i), why);
    if (!h) return nullptr;
    // The peer ends share the bridge's namespace and need different names; the host ends can each
    // be eth0.
    std::string peer = "p" + std::to_string(i);
    // Both ends are created right inside their namespaces, so neither name appears in the caller's
    // own.
    if (!RunIp({"link", "add", "eth0", "netns", h->name(), "type", "veth", "peer", "name", peer,
                "netns", br},
               why) ||
        !RunIp({"-n", br, "link", "set", peer, "master", "br0"}, why) ||
        !RunIp({"-n", br, "link", "set", peer, "up"}, why) ||
        !RunIp({"-n", h->name(), "addr", "add", b->address(i) + "/24", "brd", "+", "dev", "eth0"},
               why) ||
        !RunIp({"-n", h->name(), "link", "set", "eth0", "up"}, why))
      return nullptr;
    b->hosts_.push_back(std::move(h));
  }
  return b;
}

std::string NetnsBridge::address(int i) const {
  // i + 1 skips .0, the network address. In a /24 that leaves i from 0 to 253, since .255 is for
  // broadcast.
  return "198.18." + std::to_string(net_) + "." + std::to_string(i + 1);
}

NetnsBridge::~NetnsBridge() {
  hosts_.clear();
  bridge_.reset();
}

}  // namespace vtx::testing

/*
 * Starts a small Samba network in network namespaces and runs programs against it from a client
 * namespace. Start builds it in order: the bridge, the name files of every host, the client's
 * configuration, then each server's folders, configuration and daemons, and last a wait until each
 * smbd accepts connections. Servers are numbered in the shape's order throughout, and server i
 * lives on bridge host i + 1 because host 0 is the client. RunLive and Logs then work on the
 * addresses and folders that Start recorded.
 */
#include "tests/platform/netbrowse/samba_peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace vtx::testing {
namespace {

constexpr const char* kNmbd = "/usr/sbin/nmbd";
constexpr const char* kSmbd = "/usr/sbin/smbd";

std::string Lower(std::string s) {
  // The cast to unsigned char matters: tolower is undefined for negative values other than EOF.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The folders Samba keeps its state in, below dir.  smbd reads the browse
// list that nmbd writes into the cache folder as the guest user of the
// anonymous session: the folders must let others in.
std::string StateFolders(const std::string& dir) {
  std::string text;
  for (const char* f : {"lock", "state", "cache", "private", "pid", "ncalrpc", "nmbd", "log"}) {
    mkdir((dir + "/" + f).c_str(), 0755);
    // The umask cuts the mode given to mkdir but not the one given to chmod. Under a umask of 0077
    // the folder would otherwise end up 0700 and shut the guest user out.
    chmod((dir + "/" + f).c_str(), 0755);
  }
  text += "  lock directory = " + dir + "/lock\n";
  text += "  state directory = " + dir + "/state\n";
  text += "  cache directory = " + dir + "/cache\n";
  text += "  private dir = " + dir + "/private\n";
  text += "  pid directory = " + dir + "/pid\n";
  text += "  ncalrpc dir = " + dir + "/ncalrpc\n";
  // Each nmbd needs a socket of its own (the default is one for the machine).
  text += "  nmbd:socket dir = " + dir + "/nmbd\n";
  text += "  log file = " + dir + "/log/%m.log\n";
  return text;
}

std::string ServerConf(const std::string& dir, const ShapeServer& s, const std::string& group,
                       bool master) {
  mkdir((dir + "/pub").c_str(), 0755);
  // The first server of a group gets os level 65 and both master settings, the others 0 and "no",
  // so the browser election has a known winner. "map to guest" together with "guest ok" on the
  // shares lets an anonymous client in.
  std::string text =
      "[global]\n"
      "  workgroup = " +
      group +
      "\n"
      "  netbios name = " +
      s.name +
      "\n"
      "  server string = " +
      s.comment +
      "\n"
      "  server role = standalone server\n"
      "  interfaces = eth0\n"
      "  bind interfaces only = yes\n"
      "  server min protocol = NT1\n"
      "  local master = " +
      (master ? "yes" : "no") +
      "\n"
      "  preferred master = " +
      (master ? "yes" : "no") +
      "\n"
      "  os level = " +
      (master ? "65" : "0") +
      "\n"
      "  domain master = no\n"
      "  map to guest = Bad User\n"
      "  load printers = no\n"
      "  printcap name = /dev/null\n"
      "  disable spoolss = yes\n" +
      StateFolders(dir);
  // Every share written here points at the same folder, dir/pub.
  for (const ShapeShare& share : s.shares) {
    if (share.name == "IPC$") continue;  // every server has it
    text += "[" + share.name + "]\n  path = " + dir + "/pub\n  comment = " + share.comment +
            "\n  guest ok = yes\n  read only = yes\n";
  }
  return text;
}

// smbd answers on port 445 of address (tried from inside the client).
bool Listening(Netns& client, const std::string& address) {
  // The answer comes back through this captured variable, so it stays false when the socket cannot
  // be made or the connection fails.
  bool open = false;
  client.RunInside([&] {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(445);
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    open = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    if (fd >= 0) close(fd);
  });
  return open;
}

}  // namespace

// *skip starts true, so a return for lack of Samba or of a bridge means "skip the test". Once the
// bridge stands it turns false, and any later nullptr means a failure.
std::unique_ptr<SambaPeers> SambaPeers::Start(const NetworkShape& shape, int net, std::string* why,
                                              bool* skip) {
  *skip = true;
  if (access(kNmbd, X_OK) != 0 || access(kSmbd, X_OK) != 0) {
    *why = "Samba's nmbd and smbd are not installed";
    return nullptr;
  }
  // Owned from here on, so an early return destroys what has been built so far. Members go in
  // reverse order, the bridge before the folder its daemons use.
  std::unique_ptr<SambaPeers> p(new SambaPeers());
  int servers = 0;
  for (const ShapeGroup& g : shape.groups) servers += static_cast<int>(g.servers.size());
  // One host more than there are servers, for the client: the standard shape's three servers need
  // four.
  p->bridge_ = NetnsBridge::Create("smb", servers + 1, net, why);
  if (!p->bridge_) return nullptr;
  *skip = false;

  std::string hosts = "127.0.0.1 localhost\n";
  for (int i = 0; i < servers; ++i) p->addresses_.push_back(p->bridge_->address(i + 1));
  int n = 0;
  for (const ShapeGroup& g : shape.groups)
    for (const ShapeServer& s : g.servers) hosts += p->addresses_[n++] + " " + Lower(s.name) + "\n";
  const std::string resolv = "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n";
  // The bound is inclusive to cover the client as well. The files are written before any daemon
  // starts, so that its first lookup already finds them.
  for (int i = 0; i <= servers; ++i) {
    Netns& ns = p->bridge_->host(i);
    if (!ns.WriteEtcFile("hosts", hosts) || !ns.WriteEtcFile("resolv.conf", resolv)) {
      *why = "cannot write the /etc files of " + ns.name();
      return nullptr;
    }
  }
  // The state folders lie below this one, so the guest user must be able to pass through it too.
  chmod(p->dir_.path().c_str(), 0755);
  const std::string client_dir = p->dir_.File("client");
  mkdir(client_dir.c_str(), 0755);
  // The client joins the workgroup of the first group, so the shape needs at least one group.
  if (!p->client().WriteEtcFile("samba/smb.conf",
                                "[global]\n  workgroup = " + shape.groups.front().name +
                                    "\n  interfaces = eth0\n  bind interfaces only = yes\n" +
                                    StateFolders(client_dir))) {
    *why = "cannot write the client's smb.conf";
    return nullptr;
  }

  n = 0;
  for (const ShapeGroup& g : shape.groups) {
    // n runs on across groups while k restarts in each. For VTXSRV3 n is 2 and k is 0: it runs on
    // host 3 and is the master of VTXWG2.
    for (size_t k = 0; k < g.servers.size(); ++k, ++n) {
      const ShapeServer& s = g.servers[k];
      const std::string dir = p->dir_.File(s.name);
      mkdir(dir.c_str(), 0755);
      chmod(dir.c_str(), 0755);
      const std::string conf = dir + "/smb.conf";
      WriteFile(conf, ServerConf(dir, s, g.name, k == 0));
      Netns& ns = p->bridge_->host(n + 1);
      ns.WriteEtcFile("samba/smb.conf", ReadFileOrEmpty(conf));
      // -F keeps each daemon in the foreground, so the spawned process is the daemon itself.
      for (const char* daemon : {kNmbd, kSmbd}) {
        // This compares pointers, not text, which works because the list holds the two constants
        // themselves.
        const std::string log = dir + "/" + (daemon == kNmbd ? "nmbd" : "smbd") + ".out";
        if (ns.Spawn({daemon, "-F", "--no-process-group", "-s", conf}, log) < 0) {
          *why = std::string("cannot start ") + daemon + " for " + s.name;
          return nullptr;
        }
      }
      p->server_dirs_.push_back(dir);
    }
  }
  // One limit of 15 seconds for all servers together, not for each. Only smbd's port is tried; the
  // browse lists may still need time to settle afterwards.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  for (int i = 0; i < servers; ++i) {
    while (!Listening(p->client(), p->addresses_[i])) {
      if (std::chrono::steady_clock::now() > deadline) {
        *why = "smbd on " + p->addresses_[i] + " does not answer: " + p->Logs();
        return nullptr;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  return p;
}

int SambaPeers::RunLive(const std::string& program, const std::vector<std::string>& args,
                        std::string* output, int timeout_sec) {
  std::string addresses;
  for (const std::string& a : addresses_) addresses += (addresses.empty() ? "" : ",") + a;
  // env sets the two variables for the program alone. The addresses are joined with commas, which
  // LiveNetworkAddresses splits again.
  std::vector<std::string> argv = {"env", "VTX_NETBROWSE_LIVE=" + client().name(),
                                   "VTX_NETBROWSE_ADDRESSES=" + addresses, program};
  argv.insert(argv.end(), args.begin(), args.end());
  return client().Exec(argv, output, timeout_sec);
}

std::string SambaPeers::Logs() const {
  std::string text;
  for (const std::string& dir : server_dirs_)
    for (const char* f : {"/nmbd.out", "/smbd.out", "/log/nmbd.log", "/log/smbd.log"})
      text += "\n--- " + dir + f + "\n" + ReadFileOrEmpty(dir + f);
  return text;
}

}  // namespace vtx::testing

// Network namespaces that a test makes for itself.  Everything a test sends
// to an address of such a namespace goes through Netns: Exec and Spawn run a
// command inside it (`ip netns exec`), RunInside runs our own code on a
// thread that joined it.  When a namespace cannot be made, Create says why
// and the test skips: nothing ever falls back to the host's namespace, where
// the test's addresses would leave the machine.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vtx::testing {

class Netns {
 public:
  // A new namespace "vtx-TAG-PID-N" with lo up; nullptr and *why when
  // namespaces cannot be made here (not root, no `ip`, no kernel support).
  static std::unique_ptr<Netns> Create(const std::string& tag, std::string* why);
  // Kills every process inside, deletes the namespace and /etc/netns/NAME.
  ~Netns();
  Netns(const Netns&) = delete;
  Netns& operator=(const Netns&) = delete;

  const std::string& name() const { return name_; }
  // `ip netns exec NAME argv...`; waits at most timeout_sec.  The exit
  // status, or -1 when it could not run, died of a signal or timed out;
  // standard output and error into *output.
  int Exec(const std::vector<std::string>& argv, std::string* output = nullptr,
           int timeout_sec = 60);
  // Starts argv inside, in the background (a session of its own, stdin
  // /dev/null, output appended to log_path), with extra environment
  // variables.  The pid, or -1.  The destructor kills it.
  pid_t Spawn(const std::vector<std::string>& argv, const std::string& log_path,
              const std::map<std::string, std::string>& env = {});
  // Writes /etc/netns/NAME/relative ("hosts", "resolv.conf",
  // "samba/smb.conf"), making the folders; `ip netns exec` mounts them over
  // the same names in /etc.
  bool WriteEtcFile(const std::string& relative, const std::string& content);
  // Runs fn on a thread that joined the namespace's network.  Sockets only:
  // there is no /etc of the namespace there, so nothing may resolve names.
  // False when the thread could not join (fn did not run).
  bool RunInside(const std::function<void()>& fn);

 private:
  explicit Netns(std::string name) : name_(std::move(name)) {}
  std::string name_;
  std::vector<pid_t> spawned_;
};

// Hosts on one bridge that lives in a namespace of its own; host i
// (0-based) has eth0 with 198.18.NET.(i+1)/24.
class NetnsBridge {
 public:
  static std::unique_ptr<NetnsBridge> Create(const std::string& tag, int hosts, int net,
                                             std::string* why);
  Netns& host(int i) { return *hosts_.at(static_cast<size_t>(i)); }
  std::string address(int i) const;
  int size() const { return static_cast<int>(hosts_.size()); }

 private:
  NetnsBridge() = default;
  int net_ = 0;
  // Hosts go before the bridge: their veths die with them.
  std::unique_ptr<Netns> bridge_;
  std::vector<std::unique_ptr<Netns>> hosts_;

 public:
  ~NetnsBridge();
};

// Where `ip` lives; empty when it is not installed.
std::string IpCommand();

}  // namespace vtx::testing

namespace vtx {
namespace test = testing;
}

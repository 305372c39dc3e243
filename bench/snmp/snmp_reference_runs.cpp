// The reference: net-snmp's snmpget and snmpbulkwalk asking the same
// objects, one process after another, as a script that polls the devices
// would.  Each is started from a thread that joined the fleet's namespace,
// so it runs there without `ip netns exec` in between; its output comes
// back through a pipe and is checked.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "bench/snmp/snmp_bench.h"

extern char** environ;

namespace vtx::bench {
namespace {

// This process's environment with MIBS empty: the tools load no MIB files.
std::vector<std::string> ToolEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "MIBS=", 5) != 0) env.emplace_back(*e);
  }
  env.emplace_back("MIBS=");
  return env;
}

// Runs argv with its standard output and error into *out; the exit status,
// or -1 when it could not run or did not exit.
int RunTool(std::vector<std::string> argv, const std::vector<std::string>& env, std::string* out) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  std::vector<char*> args, envp;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> env_copy = env;
  for (std::string& e : env_copy) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return -1;
  }
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;) {
    if (n > 0) {
      out->append(buf, static_cast<size_t>(n));
    } else if (errno != EINTR) {
      break;
    }
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> GetCommand(const SnmpDevice& d) {
  std::vector<std::string> argv{
      "/usr/bin/snmpget",         "-v2c", "-c", "public", "-On", "-t", "1", "-r", "1",
      "udp:" + d.address + ":161"};
  for (const char* oid : kSnmpGetOids) argv.emplace_back(oid);
  return argv;
}

std::vector<std::string> WalkCommand(const SnmpDevice& d) {
  return {"/usr/bin/snmpbulkwalk",
          "-v2c",
          "-c",
          "public",
          "-On",
          "-t",
          "1",
          "-r",
          "1",
          "-Cr" + std::to_string(kBulkRepetitions),
          "udp:" + d.address + ":161",
          kProcessNameOid};
}

// What the two tools' output for d must hold; empty when it does.
std::string CheckOutput(const SnmpDevice& d, const std::string& get, const std::string& walk) {
  if (get.find(".1.3.6.1.2.1.1.5.0 = STRING: \"" + d.name + "\"") == std::string::npos)
    return d.address + ": snmpget gave no sysName: " + get.substr(0, 200);
  const bool found = walk.find("\"explorer.exe\"") != std::string::npos;
  if (found != d.explorer)
    return d.address + ": snmpbulkwalk: explorer.exe " + (found ? "found" : "missing") + ": " +
           walk.substr(0, 200);
  return "";
}

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace

Timing RunReference(SnmpFleet& fleet, int repeat) {
  Timing t;
  const std::vector<std::string> env = ToolEnvironment();
  for (int r = Timing::kWarmUp; r < repeat && t.ok; ++r) {
    double ms = 0;
    const bool joined = fleet.ns().RunInside([&] {
      const auto start = std::chrono::steady_clock::now();
      for (const SnmpDevice& d : fleet.devices()) {
        std::string get, walk;
        const int get_rc = RunTool(GetCommand(d), env, &get);
        const int walk_rc = RunTool(WalkCommand(d), env, &walk);
        if (get_rc != 0 || walk_rc != 0) {
          t.Fail(d.address + ": snmpget exit " + std::to_string(get_rc) + ", snmpbulkwalk exit " +
                 std::to_string(walk_rc) + ": " + (get + walk).substr(0, 200));
          return;
        }
        const std::string why = CheckOutput(d, get, walk);
        if (!why.empty()) t.Fail(why);
      }
      ms = Since(start);
    });
    if (!joined) t.Fail("could not join the namespace");
    t.Add(r, ms);
  }
  return t;
}

Timing RunToolStartup(SnmpFleet& fleet, int processes, int repeat) {
  Timing t;
  const std::vector<std::string> env = ToolEnvironment();
  const std::string agent = "udp:" + fleet.devices().front().address + ":161";
  for (int r = Timing::kWarmUp; r < repeat && t.ok; ++r) {
    double ms = 0;
    const bool joined = fleet.ns().RunInside([&] {
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < processes; ++i) {
        std::string out;
        // Without an object it stops after its set-up, before a socket.
        if (RunTool({"/usr/bin/snmpget", "-v2c", "-c", "public", "-On", agent}, env, &out) != 1 ||
            out.find("Missing object name") == std::string::npos) {
          t.Fail("snmpget without an object: " + out.substr(0, 200));
          return;
        }
      }
      ms = Since(start);
    });
    if (!joined) t.Fail("could not join the namespace");
    t.Add(r, ms);
  }
  return t;
}

}  // namespace vtx::bench

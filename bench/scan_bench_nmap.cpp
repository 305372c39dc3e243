#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <regex>

#include "bench/scan_bench.h"
#include "tests/support/netns.h"

namespace vtx::bench {
namespace {

constexpr const char* kNmap = "/usr/bin/nmap";

// Runs argv on the host with its output into *out; the exit status or -1.
int RunHere(const std::vector<std::string>& argv, std::string* out) {
  std::string command;
  for (const std::string& a : argv) command += "'" + a + "' ";
  command += "2>&1";
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return -1;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
  const int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

NmapRun RunNmap(const std::string& range, testing::Netns* ns) {
  NmapRun run;
  run.available = access(kNmap, X_OK) == 0;
  if (!run.available) return run;
  // Only ranges of 127.0.0.0/8 run on the host; anything else only inside
  // a namespace of ours.
  if (ns == nullptr && range.rfind("127.", 0) != 0) {
    run.note = "refused: not a loopback range";
    return run;
  }
  const std::vector<std::string> argv{kNmap, "-n", "-sn", range};
  std::string out;
  const auto start = std::chrono::steady_clock::now();
  const int rc = ns != nullptr ? ns->Exec(argv, &out, 600) : RunHere(argv, &out);
  run.ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::smatch m;
  if (rc == 0 && std::regex_search(out, m, std::regex(R"(\((\d+) hosts? up\))"))) {
    run.up = std::stoi(m[1]);
    run.ok = true;
  } else {
    run.note = "nmap failed: " + out.substr(0, 200);
  }
  return run;
}

}  // namespace vtx::bench

// vtx_ping_names_probe: run by the echo tests inside a namespace they made,
// where names resolve from the namespace's own hosts file.  Pings each host
// of the command line once (200 ms, 2 attempts) and prints a line
// "HOST RESULT RESOLVED MS" for each, then "log BYTES" for the NetLog.
// It refuses to run without the variable the tests set, so that nobody
// resolves test names in the host's namespace by accident.
#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "engine/discovery/net_functions.h"
#include "engine/model/engine_data.h"

int main(int argc, char** argv) {
  if (std::getenv("VTX_ECHO_NAMESPACE_CHILD") == nullptr) {
    std::fprintf(stderr, "vtx_ping_names_probe: runs only inside a test's namespace\n");
    return 2;
  }
  vtx::engine::EngineData data;
  vtx::engine::NetFunctions net(&data, 0);
  for (int i = 1; i < argc; ++i) {
    auto start = std::chrono::steady_clock::now();
    int result = net.Ping(argv[i], 200, 2);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    in_addr resolved{net.ResolvedAddress};
    char dotted[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &resolved, dotted, sizeof dotted);
    std::printf("%s %d %s %lld\n", argv[i], result, dotted, static_cast<long long>(ms));
  }
  std::printf("log %zu\n", net.NetLog.size());
  return 0;
}

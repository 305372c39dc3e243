// vtx-bench-echo: the echoes of one registration step over 254 addresses of
// a network namespace of its own (198.18.1.1-254, echo requests to 200 of
// them dropped by nftables), sent from a second namespace over a veth: the
// concurrent round against the sequential order and against nmap.  Needs
// root, ip and nft; nmap is optional.
//
//   vtx-bench-echo [--timeout MS] [--attempts N] [--sample N]
//
// The sequential order pings every answering address and --sample silent
// ones, and extrapolates the other silent ones from that sample.
// Exit status: 0 target met, 1 missed, 77 no namespace here.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/echo_bench.h"
#include "tests/platform/echo/echo_namespace.h"

namespace vtx::bench {
namespace {

void PrintRow(const char* method, const EchoRun& r) {
  std::printf("%-34s %10.2f s %9d   %s%s\n", method, r.ms / 1000.0, r.answered,
              r.extrapolated ? "EXTRAPOLATED: " : "", r.note.c_str());
}

int Main(int argc, char** argv) {
  EchoSetting s;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--timeout"))
      s.timeout_ms = static_cast<uint32_t>(std::atoi(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--attempts"))
      s.attempts = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--sample"))
      s.sample = std::atoi(argv[i + 1]);
  }
  std::vector<testing::EchoPeer> peers;
  for (const std::string& h : s.Hosts()) {
    bool silent = static_cast<int>(peers.size()) >= s.answering;
    peers.push_back({h, silent ? testing::EchoPeerKind::kSilent : testing::EchoPeerKind::kAnswers});
  }
  std::string why;
  auto ns = testing::EchoNamespace::Create("bench", peers, &why);
  if (!ns) {
    std::fprintf(stderr, "vtx-bench-echo: no namespace here: %s\n", why.c_str());
    return 77;
  }
  // The echoes leave from a namespace of their own and cross a veth.
  std::unique_ptr<testing::Netns> client = ns->AddClient("benchc", &why);
  if (!client) {
    std::fprintf(stderr, "vtx-bench-echo: no client namespace here: %s\n", why.c_str());
    return 77;
  }
  std::printf(
      "echoes of one registration step: %zu addresses (%d answer, %d silent), "
      "time-out %u ms, %d attempts\n\n",
      peers.size(), s.answering, s.silent, s.timeout_ms, s.attempts);
  std::printf("%-34s %12s %9s   %s\n", "method", "time", "answered", "");
  EchoRun concurrent = ConcurrentStep(*client, s);
  PrintRow("concurrent (PrepareEchoes)", concurrent);
  PrintRow("sequential (Ping one by one)", SequentialStep(*client, s));
  bool have_nmap = false;
  EchoRun nmap = NmapStep(*client, s, &have_nmap);
  if (have_nmap)
    PrintRow("nmap", nmap);
  else
    std::printf("%-34s %12s\n", "nmap", "(not installed)");

  const double round = s.EchoRoundMs(), limit = 2 * round;
  const bool met = concurrent.ms <= limit;
  std::printf("\ntarget: concurrent within 2 x one echo round (2 x %.2f s = %.2f s): %s\n",
              round / 1000.0, limit / 1000.0, met ? "met" : "MISSED");
  return met ? 0 : 1;
}

}  // namespace
}  // namespace vtx::bench

int main(int argc, char** argv) {
  return vtx::bench::Main(argc, argv);
}

/*
 * Times the echoes of one registration step inside a network namespace, in three ways that each
 * fill an EchoRun. Two of them drive NetFunctions from a callback run in the namespace, either
 * with one prepared round that the Ping calls then replay or with plain Ping calls in turn; the
 * third starts nmap there and reads its summary. All rely on one numbering of the addresses, the
 * answering ones first and the silent ones directly after.
 */
#include <unistd.h>

#include <chrono>
#include <regex>

#include "bench/echo_bench.h"
#include "engine/discovery/net_functions.h"
#include "engine/model/engine_data.h"

namespace vtx::bench {
namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string Host(int i) {
  return "198.18.1." + std::to_string(i);
}

}  // namespace

// With the defaults, 1 to 54 answer and 55 to 254 are silent. The sum must not exceed 254, as the
// number becomes the last part of the address.
std::vector<std::string> EchoSetting::Hosts() const {
  std::vector<std::string> hosts;
  for (int i = 1; i <= answering + silent; ++i) hosts.push_back(Host(i));
  return hosts;
}

// The pause of 1000 ms falls between attempts, so there is one fewer than attempts: 200 ms and 2
// attempts give 400 + 1000 = 1400 ms.
double EchoSetting::EchoRoundMs() const {
  return static_cast<double>(timeout_ms) * attempts + 1000.0 * (attempts - 1);
}

EchoRun ConcurrentStep(testing::Netns& ns, const EchoSetting& s) {
  EchoRun run;
  ns.RunInside([&] {
    engine::EngineData data;
    engine::NetFunctions net(&data, 0);
    net.OpenPing();
    std::vector<engine::NetFunctions::EchoRequest> requests;
    for (const std::string& h : s.Hosts()) requests.push_back({h, s.attempts});
    // The clock covers the prepared round and the replay, but not opening or closing the ping.
    const Clock::time_point start = Clock::now();
    net.PrepareEchoes(requests, s.timeout_ms);
    for (const std::string& h : s.Hosts())
      run.answered += net.Ping(h, s.timeout_ms, s.attempts) >= 0;
    run.ms = MsSince(start);
    net.ClosePing(true);
  });
  return run;
}

EchoRun SequentialStep(testing::Netns& ns, const EchoSetting& s) {
  EchoRun run;
  double answering_ms = 0, sample_ms = 0;
  // The sample cannot exceed the silent addresses, so the loop below stays within them.
  const int sample = std::min(s.sample, s.silent);
  ns.RunInside([&] {
    engine::EngineData data;
    engine::NetFunctions net(&data, 0);
    net.OpenPing();
    Clock::time_point start = Clock::now();
    for (int i = 1; i <= s.answering; ++i)
      run.answered += net.Ping(Host(i), s.timeout_ms, s.attempts) >= 0;
    answering_ms = MsSince(start);
    start = Clock::now();
    for (int i = 0; i < sample; ++i)
      run.answered += net.Ping(Host(s.answering + 1 + i), s.timeout_ms, s.attempts) >= 0;
    sample_ms = MsSince(start);
    net.ClosePing(true);
  });
  // If 3 sampled addresses took 4200 ms, each counts 1400 ms, and 200 silent ones add 280000 ms. A
  // sample of 0 skips the division and adds nothing for them.
  run.ms = answering_ms + (sample > 0 ? sample_ms / sample * s.silent : 0);
  run.extrapolated = sample < s.silent;
  char note[160];
  std::snprintf(note, sizeof note, "%d answering (%.0f ms) and %d silent (%.0f ms) measured",
                s.answering, answering_ms, sample, sample_ms);
  run.note = note;
  return run;
}

EchoRun NmapStep(testing::Netns& ns, const EchoSetting& s, bool* ok) {
  EchoRun run;
  *ok = access("/usr/bin/nmap", X_OK) == 0;
  if (!*ok) return run;
  // Echo requests only: the silent addresses are silent to echoes alone,
  // and any TCP probe to an address of ours would find it up.
  const std::string range = "198.18.1.1-" + std::to_string(s.answering + s.silent);
  std::string out;
  const Clock::time_point start = Clock::now();
  int rc = ns.Exec({"/usr/bin/nmap", "-n", "-sn", "-PE", range}, &out, 600);
  run.ms = MsSince(start);
  std::smatch m;
  // A summary with "(54 hosts up)" gives 54, and "(1 host up)" matches as well. With no match, or
  // a failed command, answered stays 0.
  if (rc == 0 && std::regex_search(out, m, std::regex(R"(\((\d+) hosts? up\))")))
    run.answered = std::stoi(m[1]);
  run.note = "nmap -n -sn -PE " + range + (rc == 0 ? "" : " failed: " + out);
  return run;
}

}  // namespace vtx::bench

// The echo benchmark's setting and its three ways of echoing one
// registration step: the concurrent round (PrepareEchoes and the Ping calls
// that replay it), the sequential order (Ping one after another), and nmap.
#pragma once

#include <string>
#include <vector>

#include "tests/support/netns.h"

namespace vtx::bench {

struct EchoSetting {
  int answering = 54;  // 198.18.1.1 .. : they answer
  int silent = 200;    // the rest up to .254: their echo requests vanish
  uint32_t timeout_ms = 200;
  int attempts = 2;
  int sample = 3;  // silent addresses the sequential run really pings
  std::vector<std::string> Hosts() const;
  // One target's echo when it stays silent: every time-out and the pauses.
  double EchoRoundMs() const;
};

struct EchoRun {
  double ms = 0;
  int answered = 0;
  bool extrapolated = false;
  std::string note;
};

EchoRun ConcurrentStep(testing::Netns& ns, const EchoSetting& s);
// The answering addresses and s.sample silent ones measured; the other
// silent ones extrapolated from the sample.
EchoRun SequentialStep(testing::Netns& ns, const EchoSetting& s);
// ok false when nmap is not installed.
EchoRun NmapStep(testing::Netns& ns, const EchoSetting& s, bool* ok);

}  // namespace vtx::bench

// Ping and the prepared echoes over real sockets, inside a namespace of
// the test's own: the texts of silent, failing and unsendable targets, the
// prepared step agreeing with the sequential one in a fraction of its
// time, and names resolved from the namespace's own hosts file.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "engine/model/engine_data.h"
#include "tests/discovery/echo/echo_test_util.h"
#include "tests/platform/echo/echo_namespace.h"

namespace vtx::engine {
namespace {

using testing::AddressOf;
using testing::EchoNamespace;
using testing::EchoPeer;
using testing::EchoPeerKind;
using Clock = std::chrono::steady_clock;

const std::vector<EchoPeer> kPeers = {
    {"198.18.7.1", EchoPeerKind::kAnswers},
    {"198.18.7.2", EchoPeerKind::kSilent},
    {"198.18.7.3", EchoPeerKind::kRejects, "host-unreachable"},
    {"198.18.7.9", EchoPeerKind::kUnsendable},
};

const std::vector<NetFunctions::EchoRequest> kStep = {
    {"198.18.7.1", 2}, {"198.18.7.2", 1}, {"198.18.7.3", 2}, {"198.18.7.2", 1},
    {"198.18.7.9", 1}, {"127.0.0.1", 2},  {"198.18.7.2", 1}, {"198.18.7.2", 1},
};

struct StepRun {
  std::vector<PingOutcome> outcomes;
  std::string log;
  long ms = 0;
};

StepRun RunStep(EngineData& data, bool prepared) {
  StepRun run;
  NetFunctions net(&data, 0);
  net.OpenPing();
  auto start = Clock::now();
  if (prepared) net.PrepareEchoes(kStep, 200);
  for (const auto& r : kStep) run.outcomes.push_back(PingOnce(net, r.host, 200, r.attempts));
  run.ms = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  run.log = net.NetLog;
  net.ClosePing(true);
  return run;
}

TEST(PingInNamespace, APreparedStepAgreesWithTheSequentialOneInLessTime) {
  std::string why;
  auto ns = EchoNamespace::Create("ping", kPeers, &why);
  if (!ns) GTEST_SKIP() << "no echo namespace here: " << why;
  EngineData data;
  StepRun sequential, prepared;
  ASSERT_TRUE(ns->ns().RunInside([&] {
    sequential = RunStep(data, false);
    prepared = RunStep(data, true);
  }));
  const std::string err0 = PingErrorText(0);
  EXPECT_EQ(sequential.log, err0 + TimeoutText(0, 11003, "198.18.7.3") +
                                TimeoutText(1, 11003, "198.18.7.3") + err0 + err0 + err0 + err0);
  EXPECT_EQ(prepared.log, sequential.log);
  ASSERT_EQ(prepared.outcomes.size(), sequential.outcomes.size());
  for (size_t i = 0; i < kStep.size(); ++i) {
    SCOPED_TRACE(kStep[i].host);
    const PingOutcome& s = sequential.outcomes[i];
    const PingOutcome& p = prepared.outcomes[i];
    EXPECT_EQ(p.resolved, htonl(AddressOf(kStep[i].host)));
    EXPECT_EQ(p.resolved, s.resolved);
    EXPECT_EQ(p.answered, s.answered);
    // Answers take microseconds here; a busy machine may round one up.
    EXPECT_EQ(p.result < 0, s.result < 0);
    EXPECT_NEAR(p.result, s.result, 5);
  }
  EXPECT_GE(sequential.outcomes[0].result, 0);
  EXPECT_EQ(sequential.outcomes[1].result, -1);
  // Sequential: four silent time-outs and a pause; prepared: the pause.
  EXPECT_GE(sequential.ms, 1800);
  EXPECT_LT(prepared.ms, sequential.ms * 7 / 10);
}

// The probe pings by name inside the namespace, where the namespace's
// hosts file answers and no query can leave.
TEST(PingNames, NamesResolveFromTheNamespacesHostsFile) {
  std::string why;
  auto ns = EchoNamespace::Create("names", kPeers, &why);
  if (!ns) GTEST_SKIP() << "no echo namespace here: " << why;
  ASSERT_TRUE(ns->ns().WriteEtcFile("hosts", "127.0.0.1 localhost\n198.18.7.1 echo-peer\n"));
  ASSERT_TRUE(
      ns->ns().WriteEtcFile("resolv.conf", "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n"));
  std::string out;
  int rc = ns->ns().Exec(
      {"/usr/bin/env", "VTX_ECHO_NAMESPACE_CHILD=1",
       std::string(VTX_BIN_DIR) + "/vtx_ping_names_probe", "echo-peer", "no-such-peer"},
      &out, 60);
  ASSERT_EQ(rc, 0) << out;
  std::istringstream lines(out);
  std::string host, resolved;
  int result = 0;
  long ms = 0;
  ASSERT_TRUE(lines >> host >> result >> resolved >> ms) << out;
  EXPECT_EQ(host, "echo-peer");
  EXPECT_GE(result, 0);
  EXPECT_EQ(resolved, "198.18.7.1");
  ASSERT_TRUE(lines >> host >> result >> resolved >> ms) << out;
  EXPECT_EQ(host, "no-such-peer");
  EXPECT_EQ(result, -1);
  EXPECT_EQ(resolved, "255.255.255.255");
  EXPECT_LT(ms, 200) << "it waited for an echo";
  size_t log_bytes = 1;
  std::string word;
  ASSERT_TRUE(lines >> word >> log_bytes) << out;
  EXPECT_EQ(log_bytes, 0u) << "an unresolved name reports nothing";
}

}  // namespace
}  // namespace vtx::engine

// The echoes of a step sent ahead together: the Ping calls that follow in
// the same order replay them exactly as the sequential calls would have
// gone, and any other call asks the network.
#include <gtest/gtest.h>

#include "engine/model/engine_data.h"
#include "platform/echo/fake_echo.h"
#include "tests/discovery/echo/echo_test_util.h"

namespace vtx::engine {
namespace {

using platform::FakeEchoFacility;
using platform::ScopedFakeEcho;

constexpr uint32_t kLo = 0x7F000001;

struct Step {
  std::string host;
  int attempts;
};

// A mix of answering, silent, failing, slow and unresolvable targets; the
// first host comes twice.
const std::vector<Step> kSteps = {
    {"127.0.0.1", 1}, {"127.0.0.2", 2}, {"127.0.0.3", 2}, {"255.255.255.255", 2},
    {"127.0.0.5", 1}, {"127.0.0.1", 1}, {"127.0.0.6", 0}, {"127.0.0.7", 3},
};

void Script(FakeEchoFacility& fake) {
  fake.Script(kLo, {Reply(0, 0), Reply(11013, 3)});
  fake.Script(kLo + 1, {NoReply(), NoReply()});
  fake.Script(kLo + 2, {Reply(11003, 1), Reply(0, 4)});
  fake.Script(kLo + 4, {Reply(0, 5000)});
  fake.Script(kLo + 6, {NoReply(), Reply(11002, 0), Reply(0, 9)});
}

std::vector<NetFunctions::EchoRequest> Requests() {
  std::vector<NetFunctions::EchoRequest> r;
  for (const Step& s : kSteps) r.push_back({s.host, s.attempts});
  return r;
}

std::vector<PingOutcome> PingAll(NetFunctions& net) {
  std::vector<PingOutcome> out;
  for (const Step& s : kSteps) out.push_back(PingOnce(net, s.host, 200, s.attempts));
  return out;
}

bool AnyLiveEcho(const std::vector<std::string>& events) {
  for (const std::string& e : events)
    if (e == "handle" || e.rfind("echo ", 0) == 0 || e.rfind("pause", 0) == 0) return true;
  return false;
}

class PreparedEchoes : public ::testing::Test {
 protected:
  EngineData data_;
};

TEST_F(PreparedEchoes, ReplayGivesWhatTheSequentialCallsGive) {
  std::vector<PingOutcome> sequential;
  std::string sequential_log;
  {
    auto fake = std::make_shared<FakeEchoFacility>();
    ScopedFakeEcho scoped(fake);
    Script(*fake);
    NetFunctions net(&data_, 0);
    sequential = PingAll(net);
    sequential_log = net.NetLog;
  }
  auto fake = std::make_shared<FakeEchoFacility>();
  ScopedFakeEcho scoped(fake);
  Script(*fake);
  NetFunctions net(&data_, 0);
  EXPECT_EQ(net.PrepareEchoes(Requests(), 200), static_cast<int>(kSteps.size()));
  EXPECT_EQ(net.NetLog, "");
  // Preparing leaves the echo as it found it.
  EXPECT_FALSE(net.EchoLoaded);
  EXPECT_FALSE(net.SocketsStarted);
  std::vector<std::string> round = fake->Events();
  ASSERT_FALSE(round.empty());
  EXPECT_EQ(round[0], "round 6 ttl 127 pause 1000");  // the unresolved and empty ones stay out

  std::vector<PingOutcome> replayed = PingAll(net);
  EXPECT_EQ(replayed, sequential);
  EXPECT_EQ(net.NetLog, sequential_log);
  EXPECT_EQ(fake->Events(), round) << "a replayed Ping sent something";
  // The texts are those of the sequential echo, in its order.
  const std::string err0 = PingErrorText(0);
  EXPECT_EQ(sequential_log, err0 + err0 + TimeoutText(0, 11003, "127.0.0.3") + PingErrorText(5000) +
                                TimeoutText(0, 11013, "127.0.0.1") + err0 +
                                TimeoutText(1, 11002, "127.0.0.7"));
}

struct MismatchCase {
  const char* name;
  std::string host;
  uint32_t timeout_ms;
  int attempts;
  bool drop_first;
};

TEST_F(PreparedEchoes, AnyOtherCallDropsThemAndAsksTheNetwork) {
  const MismatchCase cases[] = {
      {"another host first", "127.0.0.2", 200, 2, false},
      {"another time-out", "127.0.0.1", 300, 1, false},
      {"other attempts", "127.0.0.1", 200, 2, false},
      {"dropped", "127.0.0.1", 200, 1, true},
  };
  for (const MismatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto fake = std::make_shared<FakeEchoFacility>();
    ScopedFakeEcho scoped(fake);
    fake->SetDefault(Reply(0, 2));
    NetFunctions net(&data_, 0);
    ASSERT_EQ(net.PrepareEchoes({{"127.0.0.1", 1}, {"127.0.0.2", 2}}, 200), 2);
    if (c.drop_first) net.DropPreparedEchoes();
    fake->ClearEvents();
    EXPECT_EQ(net.Ping(c.host, c.timeout_ms, c.attempts), 2);
    EXPECT_TRUE(AnyLiveEcho(fake->Events()));
    // What was kept is gone: the matching call goes live as well.
    fake->ClearEvents();
    EXPECT_EQ(net.Ping("127.0.0.2", 200, 2), 2);
    EXPECT_TRUE(AnyLiveEcho(fake->Events()));
  }
}

TEST_F(PreparedEchoes, WithoutAFacilityTheCallsReportItThemselves) {
  ScopedFakeEcho failing(platform::kEchoNoSocket, "none");
  NetFunctions net(&data_, 0);
  EXPECT_EQ(net.PrepareEchoes(Requests(), 200), kPingCannotLoad);
  EXPECT_EQ(net.NetLog, "");
  EXPECT_FALSE(net.SocketsStarted);
  EXPECT_EQ(net.Ping("127.0.0.1", 200, 1), kPingCannotLoad);
  EXPECT_EQ(net.NetLog, "Ping: Could not load ICMP\r\nPing: none\r\n");
}

TEST_F(PreparedEchoes, ARoundWithoutASocketKeepsNothing) {
  auto fake = std::make_shared<FakeEchoFacility>();
  ScopedFakeEcho scoped(fake);
  fake->FailHandles("too many open files");
  NetFunctions net(&data_, 0);
  net.OpenPing();
  EXPECT_EQ(net.PrepareEchoes(Requests(), 200), 0);
  EXPECT_TRUE(net.EchoLoaded);  // it was open before
  fake->ClearEvents();
  net.Ping("127.0.0.1", 200, 1);
  EXPECT_TRUE(AnyLiveEcho(fake->Events()));
}

}  // namespace
}  // namespace vtx::engine

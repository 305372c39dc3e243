// OpenPing, ClosePing and Ping against a scripted echo facility: every
// result code, NetLog text, pause and request of the sequential echo.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "engine/model/engine_data.h"
#include "platform/echo/fake_echo.h"
#include "tests/discovery/echo/echo_test_util.h"

namespace vtx::engine {
namespace {

using platform::FakeEchoFacility;
using platform::ScopedFakeEcho;

// Host byte order, as the fake's script takes it; ResolvedAddress is in network order, hence the
// htonl in the check.
constexpr uint32_t kLo = 0x7F000001;
const std::string kHost = "127.0.0.1";
// Event texts as the fake records them, compared word for word; the 200 is the time-out each
// scripted Ping passes.
const std::string kEcho = "echo 127.0.0.1 ttl 127 timeout 200";
const std::string kPause = "pause 1000";

class PingWithFake : public ::testing::Test {
 protected:
  EngineData data_;
  // Must stay declared before scoped_, which is initialized from it and is destroyed first.
  std::shared_ptr<FakeEchoFacility> fake_ = std::make_shared<FakeEchoFacility>();
  ScopedFakeEcho scoped_{fake_};
};

struct PingCase {
  const char* name;
  std::vector<platform::EchoAttempt> answers;
  int attempts;
  int result;
  int answered;  // -7: left as it was
  std::string log;
  std::vector<std::string> events;
};

TEST_F(PingWithFake, AttemptsGiveTheirResultsTextsAndPauses) {
  // An attempt without a reply record is reported as error code 0.
  const std::string err0 = PingErrorText(0);
  // The attempt number in a time-out text counts from 0, while answered counts from 1: an error
  // and then an answer logs attempt 0 and gives answered 2. A pause stands only between attempts,
  // never after the last. Times above 4095 ms are reported and the result is capped, so 5000 gives
  // 4095; 0xFFFFFFFF is reported as well but, being -1 when signed, slips under the cap and gives
  // 1. A slow error status logs both texts, the slow one first.
  const PingCase cases[] = {
      {"answered at once in 0 ms", {Reply(0, 0)}, 1, 0, 1, "", {"handle", kEcho}},
      {"answered first of three: no pause", {Reply(0, 3)}, 3, 3, 1, "", {"handle", kEcho}},
      {"an error status, then the answer",
       {Reply(11003, 2), Reply(0, 5)},
       2,
       5,
       2,
       TimeoutText(0, 11003, kHost),
       {"handle", kEcho, kPause, kEcho}},
      {"no reply record twice",
       {NoReply(), NoReply()},
       2,
       -1,
       -7,
       err0 + err0,
       {"handle", kEcho, kPause, kEcho}},
      {"an error status, then nothing",
       {Reply(11005, 0), NoReply()},
       2,
       -1,
       -7,
       TimeoutText(0, 11005, kHost) + err0,
       {"handle", kEcho, kPause, kEcho}},
      {"nothing, an error, the answer",
       {NoReply(), Reply(11002, 1), Reply(0, 7)},
       3,
       7,
       3,
       err0 + TimeoutText(1, 11002, kHost),
       {"handle", kEcho, kPause, kEcho, kPause, kEcho}},
      {"a slow answer is reported and capped",
       {Reply(0, 5000)},
       1,
       4095,
       1,
       PingErrorText(5000),
       {"handle", kEcho}},
      {"4095 ms is no fault", {Reply(0, 4095)}, 1, 4095, 1, "", {"handle", kEcho}},
      {"the time is read signed for the result",
       {Reply(0, 0xFFFFFFFFu)},
       1,
       1,
       1,
       PingErrorText(0xFFFFFFFFu),
       {"handle", kEcho}},
      {"a slow error status",
       {Reply(11013, 6000)},
       1,
       -1,
       -7,
       PingErrorText(6000) + TimeoutText(0, 11013, kHost),
       {"handle", kEcho}},
      {"no attempts", {}, 0, -1, -7, "", {"handle"}},
  };
  for (const PingCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh facility for each case, installed over the fixture's, keeps answers and events from
    // running into the next one.
    auto fake = std::make_shared<FakeEchoFacility>();
    ScopedFakeEcho scoped(fake);
    fake->Script(kLo, c.answers);
    NetFunctions net(&data_, 0);
    PingOutcome got = PingOnce(net, kHost, 200, c.attempts);
    EXPECT_EQ(got.result, c.result);
    EXPECT_EQ(got.answered, c.answered);
    // Holds for the failing cases and for zero attempts too: the address is resolved before any
    // echo is sent.
    EXPECT_EQ(got.resolved, htonl(kLo));
    EXPECT_EQ(net.NetLog, c.log);
    EXPECT_EQ(fake->Events(), c.events);
  }
}

// The codes add up: 1 for loading or unloading the echo, plus 2 when the same call also started or
// stopped the sockets; 0 means there was nothing to do. The steps share one object, so their order
// matters.
TEST_F(PingWithFake, OpenAndCloseCodesFollowWhoStartedTheSockets) {
  NetFunctions net(&data_, 0);
  EXPECT_EQ(net.OpenPing(), 3);  // loaded, sockets started now
  EXPECT_TRUE(net.EchoLoaded);
  EXPECT_TRUE(net.SocketsStarted);
  EXPECT_EQ(net.OpenPing(), 0);
  // With false the sockets keep running, which is why the later OpenPing gives 1 and not 3.
  EXPECT_EQ(net.ClosePing(false), 1);
  EXPECT_FALSE(net.EchoLoaded);
  EXPECT_TRUE(net.SocketsStarted);
  EXPECT_EQ(net.ClosePing(true), 0);  // not loaded: nothing happens
  EXPECT_TRUE(net.SocketsStarted);
  EXPECT_EQ(net.OpenPing(), 1);  // the sockets were running
  EXPECT_EQ(net.ClosePing(true), 3);
  EXPECT_FALSE(net.SocketsStarted);
  EXPECT_EQ(net.OpenPing(), 3);
  // Stops the sockets behind the loaded echo, so the ClosePing that follows finds only the echo to
  // unload.
  EXPECT_EQ(net.StopSockets(), 1);
  EXPECT_EQ(net.ClosePing(true), 1);  // 2 * StopSockets() + 1 with nothing to stop
  EXPECT_EQ(net.NetLog, "");
}

struct FailCase {
  const char* name;
  int open_result;
  std::string why;
  bool sockets_before;
  int code;
  std::string log;
};

TEST_F(PingWithFake, AFacilityThatDoesNotOpenIsReportedAndUndone) {
  // The reason follows as a second line only for kEchoNoSocket and only when it is not empty; a
  // failed setup drops its "no filter".
  const FailCase cases[] = {
      {"no socket", platform::kEchoNoSocket, "no ICMP socket opens: the process lacks CAP_NET_RAW",
       false, kPingCannotLoad,
       "Ping: Could not load ICMP\r\nPing: no ICMP socket opens: the process lacks "
       "CAP_NET_RAW\r\n"},
      {"no socket, sockets started before", platform::kEchoNoSocket, "x", true, kPingCannotLoad,
       "Ping: Could not load ICMP\r\nPing: x\r\n"},
      {"no reason given", platform::kEchoNoSocket, "", false, kPingCannotLoad,
       "Ping: Could not load ICMP\r\n"},
      {"setup failed", platform::kEchoSetupFailed, "no filter", false, kPingBindingFailed,
       "Ping: Binding to ICMP failed\r\n"},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedFakeEcho failing(c.open_result, c.why);
    NetFunctions net(&data_, 0);
    if (c.sockets_before) net.StartSockets();
    EXPECT_EQ(net.OpenPing(), c.code);
    EXPECT_EQ(net.NetLog, c.log);
    EXPECT_FALSE(net.EchoLoaded);
    // A failed open stops the sockets it started itself but leaves those that ran before.
    EXPECT_EQ(net.SocketsStarted, c.sockets_before);
    // Ping gives the same code at once and resolves nothing.
    net.NetLog.clear();
    // A recognizable value, to show that Ping returns before it writes the resolved address.
    net.ResolvedAddress = 0x12345678;
    EXPECT_EQ(net.Ping(kHost, 200, 2), c.code);
    EXPECT_EQ(net.NetLog, c.log);
    EXPECT_EQ(net.ResolvedAddress, 0x12345678u);
    EXPECT_EQ(net.SocketsStarted, c.sockets_before);
  }
}

// Three starting states: nothing open, sockets only, and sockets with echo. Ping must leave each
// as it found it.
TEST_F(PingWithFake, PingClosesOnlyWhatItOpened) {
  fake_->SetDefault(Reply(0, 1));
  NetFunctions fresh(&data_, 0);
  EXPECT_EQ(fresh.Ping(kHost, 200, 1), 1);
  EXPECT_FALSE(fresh.EchoLoaded);
  EXPECT_FALSE(fresh.SocketsStarted);

  NetFunctions sockets(&data_, 0);
  sockets.StartSockets();
  EXPECT_EQ(sockets.Ping(kHost, 200, 1), 1);
  EXPECT_FALSE(sockets.EchoLoaded);
  EXPECT_TRUE(sockets.SocketsStarted);

  NetFunctions open(&data_, 0);
  open.OpenPing();
  EXPECT_EQ(open.Ping(kHost, 200, 1), 1);
  EXPECT_TRUE(open.EchoLoaded);
  EXPECT_TRUE(open.SocketsStarted);
}

TEST_F(PingWithFake, AnAddressThatDoesNotResolveSendsNothing) {
  // The limited broadcast address reads as INADDR_NONE itself.
  for (const std::string host : {"", "255.255.255.255"}) {
    SCOPED_TRACE(host);
    fake_->ClearEvents();
    NetFunctions net(&data_, 0);
    // Cleared first, so the 0xFFFFFFFF below must have been written by this call.
    net.ResolvedAddress = 0;
    EXPECT_EQ(PingOnce(net, host, 200, 2).result, -1);
    EXPECT_EQ(net.ResolvedAddress, 0xFFFFFFFFu);
    EXPECT_EQ(net.NetLog, "");
    // Not even a handle was asked for, so the address is checked before one is opened.
    EXPECT_TRUE(fake_->Events().empty());
  }
}

TEST_F(PingWithFake, WithoutAHandleEveryAttemptHasNoReplyRecord) {
  fake_->FailHandles("too many open files");
  NetFunctions net(&data_, 0);
  EXPECT_EQ(net.Ping(kHost, 200, 2), -1);
  EXPECT_EQ(net.NetLog, PingErrorText(0) + PingErrorText(0));
  // The handle is tried once, not per attempt. No echo goes out, yet the pause between the two
  // attempts still takes place and each attempt logs its own error.
  EXPECT_EQ(fake_->Events(), (std::vector<std::string>{"handle", kPause}));
}

}  // namespace
}  // namespace vtx::engine

// Real echoes inside namespaces of the test's own, over raw sockets and
// over ping sockets: answers, clean time-outs, ICMP errors with their
// status, requests that cannot leave, a router's time-exceeded, and a round
// that keeps each target's rhythm.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/echo/socket_echo.h"
#include "tests/platform/echo/echo_namespace.h"

namespace vtx::platform {
namespace {

using testing::AddressOf;
using testing::EchoNamespace;
using testing::EchoPeer;
using testing::EchoPeerKind;
using Clock = std::chrono::steady_clock;

long MsSince(Clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

const std::vector<EchoPeer> kPeers = {
    {"198.18.7.1", EchoPeerKind::kAnswers},
    {"198.18.7.2", EchoPeerKind::kSilent},
    {"198.18.7.3", EchoPeerKind::kRejects, "host-unreachable"},
    {"198.18.7.4", EchoPeerKind::kRejects, "net-unreachable"},
    {"198.18.7.5", EchoPeerKind::kRejects, "port-unreachable"},
    {"198.18.7.6", EchoPeerKind::kRejects, "prot-unreachable"},
    {"198.18.7.7", EchoPeerKind::kRejects, "admin-prohibited"},
    {"198.18.7.9", EchoPeerKind::kUnsendable},
};

class EchoInNamespace : public ::testing::TestWithParam<unsigned> {
 protected:
  void SetUp() override {
    std::string why;
    ns_ = EchoNamespace::Create("echo", kPeers, &why);
    if (!ns_) GTEST_SKIP() << "no echo namespace here: " << why;
    if (GetParam() == kPingSocket && !ns_->EnablePingSockets(&why))
      GTEST_SKIP() << "ping sockets cannot be enabled: " << why;
  }
  // Runs fn inside the namespace with a facility of the kind under test.
  void Inside(const std::function<void(EchoFacility&)>& fn) {
    std::string why = "not run";
    bool ran = ns_->ns().RunInside([&] {
      std::shared_ptr<EchoFacility> f;
      if (OpenSocketEchoFacility(GetParam(), &f, &why) == kEchoOpened) {
        why.clear();
        fn(*f);
      }
    });
    ASSERT_TRUE(ran);
    ASSERT_EQ(why, "");
  }
  std::unique_ptr<EchoNamespace> ns_;
};

struct SingleCase {
  const char* address;
  int result;
  uint32_t status;
  long min_ms, max_ms;  // how long the echo took
};

TEST_P(EchoInNamespace, OneEchoMeetsWhatTheAddressDoes) {
  const SingleCase cases[] = {
      {"198.18.7.1", 1, kIpSuccess, 0, 50},
      {"198.18.7.2", 0, 0, 200, 350},  // silent: the whole time-out
      {"198.18.7.3", 1, kIpDestHostUnreachable, 0, 50},
      {"198.18.7.4", 1, kIpDestNetUnreachable, 0, 50},
      {"198.18.7.5", 1, kIpDestPortUnreachable, 0, 50},
      {"198.18.7.6", 1, kIpDestProtUnreachable, 0, 50},
      {"198.18.7.7", 1, kIpDestHostUnreachable, 0, 50},
      {"198.18.7.9", 0, 0, 0, 50},  // the send fails at once
  };
  Inside([&](EchoFacility& f) {
    auto handle = f.CreateHandle(nullptr);
    ASSERT_NE(handle, nullptr);
    for (const SingleCase& c : cases) {
      SCOPED_TRACE(c.address);
      EchoReply reply;
      auto start = Clock::now();
      EXPECT_EQ(handle->SendEcho(AddressOf(c.address), 127, 200, &reply), c.result);
      long took = MsSince(start);
      EXPECT_GE(took, c.min_ms);
      EXPECT_LT(took, c.max_ms);
      if (c.result == 1) {
        EXPECT_EQ(reply.status, c.status);
        EXPECT_LT(reply.rtt_ms, 50u);
      }
    }
  });
}

TEST_P(EchoInNamespace, ARoundKeepsEveryTargetsAttemptsAndPauses) {
  const std::vector<EchoTarget> targets = {
      {AddressOf("198.18.7.1"), 2, 150}, {AddressOf("198.18.7.2"), 2, 150},
      {AddressOf("198.18.7.3"), 2, 150}, {AddressOf("198.18.7.9"), 2, 150},
      {AddressOf("198.18.7.2"), 1, 100}, {AddressOf("198.18.7.1"), 0, 150},
  };
  Inside([&](EchoFacility& f) {
    std::vector<std::vector<EchoAttempt>> got;
    auto start = Clock::now();
    std::string why;
    ASSERT_EQ(f.EchoRound(targets, 127, 250, &got, &why), 0) << why;
    long took = MsSince(start);
    // The silent pair sets the length: 150 + 250 + 150 ms.
    EXPECT_GE(took, 550);
    EXPECT_LT(took, 800);
    ASSERT_EQ(got.size(), targets.size());
    ASSERT_EQ(got[0].size(), 1u);
    EXPECT_TRUE(got[0][0].replied);
    EXPECT_EQ(got[0][0].status, kIpSuccess);
    ASSERT_EQ(got[1].size(), 2u);
    EXPECT_FALSE(got[1][0].replied);
    EXPECT_FALSE(got[1][1].replied);
    ASSERT_EQ(got[2].size(), 2u);
    for (const EchoAttempt& a : got[2]) {
      EXPECT_TRUE(a.replied);
      EXPECT_EQ(a.status, kIpDestHostUnreachable);
    }
    ASSERT_EQ(got[3].size(), 2u);
    EXPECT_FALSE(got[3][0].replied);
    ASSERT_EQ(got[4].size(), 1u);
    EXPECT_FALSE(got[4][0].replied);
    EXPECT_TRUE(got[5].empty());
  });
}

TEST_P(EchoInNamespace, ARoundOfHundredsOnLoopbackAnswersThemAll) {
  std::vector<EchoTarget> targets;
  for (uint32_t i = 1; i <= 300; ++i) targets.push_back({0x7F000000 + i, 1, 300});
  Inside([&](EchoFacility& f) {
    std::vector<std::vector<EchoAttempt>> got;
    ASSERT_EQ(f.EchoRound(targets, 127, 1000, &got, nullptr), 0);
    int answered = 0;
    for (const auto& attempts : got)
      answered += attempts.size() == 1 && attempts[0].replied && attempts[0].status == 0;
    EXPECT_EQ(answered, 300);
  });
}

// A router namespace between us and a network where nobody answers: a
// request with a time-to-live of 1 dies at the router, and its
// time-exceeded comes back from the router's address.
TEST_P(EchoInNamespace, ARouterReportsAnExpiredTimeToLive) {
  std::string why;
  auto router = testing::Netns::Create("echort", &why);
  if (!router) GTEST_SKIP() << why;
  testing::Netns& us = ns_->ns();
  std::string out;
  const std::vector<std::vector<std::string>> ours = {
      {"ip", "link", "add", "v0", "type", "veth", "peer", "name", "v1", "netns", router->name()},
      {"ip", "addr", "add", "198.18.8.1/24", "dev", "v0"},
      {"ip", "link", "set", "v0", "up"},
      {"ip", "route", "add", "198.18.9.0/24", "via", "198.18.8.2"},
  };
  const std::vector<std::vector<std::string>> theirs = {
      {"ip", "addr", "add", "198.18.8.2/24", "dev", "v1"},
      {"ip", "link", "set", "v1", "up"},
      {"sysctl", "-q", "-w", "net.ipv4.ip_forward=1"},
      {"sysctl", "-q", "-w", "net.ipv4.icmp_ratelimit=0"},
      // On-link behind v1: nobody there answers the neighbour look-up, and
      // the router sends us a redirect, which is no answer either.
      {"ip", "route", "add", "198.18.9.0/24", "dev", "v1"},
  };
  for (const auto& argv : ours) ASSERT_EQ(us.Exec(argv, &out), 0) << out;
  for (const auto& argv : theirs) ASSERT_EQ(router->Exec(argv, &out), 0) << out;
  Inside([&](EchoFacility& f) {
    auto handle = f.CreateHandle(nullptr);
    ASSERT_NE(handle, nullptr);
    EchoReply reply;
    // The first request also waits for the neighbour look-up.
    ASSERT_EQ(handle->SendEcho(AddressOf("198.18.9.1"), 1, 1000, &reply), 1);
    EXPECT_EQ(reply.status, kIpTtlExpiredTransit);
    EXPECT_EQ(reply.address, AddressOf("198.18.8.2"));
    // With a time-to-live to spare it goes on to a network that swallows it.
    EXPECT_EQ(handle->SendEcho(AddressOf("198.18.9.1"), 127, 150, &reply), 0)
        << "status " << reply.status;
  });
}

INSTANTIATE_TEST_SUITE_P(Sockets, EchoInNamespace, ::testing::Values(kRawSocket, kPingSocket),
                         [](const ::testing::TestParamInfo<unsigned>& p) {
                           return std::string(p.param == kRawSocket ? "Raw" : "Ping");
                         });

}  // namespace
}  // namespace vtx::platform

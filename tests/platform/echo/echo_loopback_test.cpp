// Real echoes to 127.0.0.0/8 in the host's namespace: replies come back
// with a round-trip time of 0 ms, each handle gets the replies to its own
// requests, and a round answers hundreds of targets at once.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/echo/socket_echo.h"

namespace vtx::platform {
namespace {

// The first octet is in the top byte, so adding walks through the range: kLoopback + 199 is
// 127.0.0.200.
constexpr uint32_t kLoopback = 0x7F000001;  // 127.0.0.1

// Accepts either kind of socket. On failure it returns nullptr and leaves the reason in *why,
// which the tests print as they skip.
std::shared_ptr<EchoFacility> Facility(std::string* why) {
  std::shared_ptr<EchoFacility> f;
  if (OpenSocketEchoFacility(kPingSocket | kRawSocket, &f, why) != kEchoOpened) return nullptr;
  return f;
}

TEST(EchoLoopback, RepliesComeFromTheTargetWithinAMillisecond) {
  std::string why;
  auto facility = Facility(&why);
  if (!facility) GTEST_SKIP() << why;
  auto handle = facility->CreateHandle(&why);
  ASSERT_NE(handle, nullptr) << why;
  for (uint32_t address : {kLoopback, kLoopback + 4, kLoopback + 199}) {
    EchoReply reply;
    // Not a success value, so the status check below proves that SendEcho filled it in.
    reply.status = 99;
    ASSERT_EQ(handle->SendEcho(address, 127, 300, &reply), 1);
    EXPECT_EQ(reply.status, kIpSuccess);
    EXPECT_EQ(reply.address, address);
    EXPECT_EQ(reply.rtt_ms, 0u);  // microseconds here, truncated
  }
}

TEST(EchoLoopback, HandlesOnSeveralThreadsEachGetTheirOwnReplies) {
  std::string why;
  auto facility = Facility(&why);
  if (!facility) GTEST_SKIP() << why;
  constexpr int kThreads = 4, kEchoes = 100;
  int answered[kThreads] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it. Each thread writes only its own
    // answered[t], so no lock is needed, and the counts are read after the joins.
    threads.emplace_back([&, t] {
      auto handle = facility->CreateHandle(nullptr);
      // A thread without a handle leaves its count at 0, which fails the final check.
      if (!handle) return;
      // A different target for each thread: a reply handed to the wrong handle shows up as a wrong
      // address.
      const uint32_t target = kLoopback + static_cast<uint32_t>(t);
      for (int i = 0; i < kEchoes; ++i) {
        EchoReply reply;
        if (handle->SendEcho(target, 64, 300, &reply) == 1 && reply.address == target &&
            reply.status == kIpSuccess)
          ++answered[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(answered[t], kEchoes) << "thread " << t;
}

TEST(EchoLoopback, ARoundAnswersHundredsOfTargetsAtTheirFirstAttempt) {
  std::string why;
  auto facility = Facility(&why);
  if (!facility) GTEST_SKIP() << why;
  std::vector<EchoTarget> targets;
  // Up to two attempts of 300 ms each.
  for (uint32_t i = 0; i < 250; ++i) targets.push_back({kLoopback + i, 2, 300});
  std::vector<std::vector<EchoAttempt>> attempts;
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(facility->EchoRound(targets, 127, 1000, &attempts, &why), 0) << why;
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(attempts.size(), targets.size());
  for (size_t i = 0; i < attempts.size(); ++i) {
    // The first reply ends a target's turn, so its second attempt is never made.
    ASSERT_EQ(attempts[i].size(), 1u) << "target " << i;
    EXPECT_TRUE(attempts[i][0].replied);
    EXPECT_EQ(attempts[i][0].status, kIpSuccess);
  }
  // One unanswered attempt would by itself use up 300 ms, so this limit holds only if no target
  // had to wait out its time.
  EXPECT_LT(took, std::chrono::milliseconds(300));
}

}  // namespace
}  // namespace vtx::platform

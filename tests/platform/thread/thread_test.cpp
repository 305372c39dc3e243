/*
 * Checks how a Thread's sleeping, suspending and terminating act on each other. The bodies report
 * through atomics, which the test reads while they run or after Join. Timing checks use a steady
 * clock and mostly lower bounds or generous upper ones, so that a slow machine does not fail them.
 */
#include "platform/thread/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace vtx::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Returns false after 5 s instead of hanging the test when the body never gets there.
bool WaitFor(const std::atomic<int>& value, int at_least) {
  auto end = Clock::now() + 5s;
  while (value.load() < at_least) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

TEST(Thread, SleepWaitsItsTime) {
  Thread t;
  std::atomic<int> result{-1};
  auto begin = Clock::now();
  t.Start([&] { result = t.Sleep(50) ? 1 : 0; });
  t.Join();
  EXPECT_GE(Clock::now() - begin, 50ms);
  EXPECT_EQ(result.load(), 1);
}

TEST(Thread, TerminateWakesASleep) {
  Thread t;
  std::atomic<int> result{-1};
  // Ten minutes: the test can end in time only if Terminate cuts the sleep short, which Sleep
  // reports as false.
  t.Start([&] { result = t.Sleep(600000) ? 1 : 0; });
  std::this_thread::sleep_for(20ms);
  auto begin = Clock::now();
  t.Terminate();
  t.Join();
  EXPECT_LT(Clock::now() - begin, 1s);
  EXPECT_EQ(result.load(), 0);
  EXPECT_TRUE(t.Terminated());
}

TEST(Thread, SuspendedBodyStopsAtTheNextCheckUntilResumed) {
  Thread t;
  std::atomic<int> steps{0};
  // Suspended before Start, so the body must be held at its very first check and count nothing.
  t.Suspend();
  t.Start([&] {
    while (t.CheckSuspended()) {
      steps.fetch_add(1);
      t.Sleep(1);
    }
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(steps.load(), 0);
  t.Resume();
  EXPECT_TRUE(WaitFor(steps, 3));
  t.Suspend();
  // Lets a step already past its check finish; a count read at once could still grow by one.
  std::this_thread::sleep_for(20ms);
  int held = steps.load();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(steps.load(), held);
  EXPECT_TRUE(t.Suspended());
  t.Terminate();  // also ends a suspended body
  t.Join();
}

TEST(Thread, SleepThatEndsWhileSuspendedReturnsOnlyAfterResume) {
  Thread t;
  std::atomic<int> woke{0};
  t.Start([&] {
    t.Sleep(20);
    woke = 1;
  });
  t.Suspend();
  // Far longer than the body's 20 ms sleep, so that sleep runs out during the suspension.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(woke.load(), 0);
  t.Resume();
  EXPECT_TRUE(WaitFor(woke, 1));
  t.Join();
}

TEST(Thread, ResumeDoesNotShortenASleep) {
  Thread t;
  auto begin = Clock::now();
  t.Start([&] { t.Sleep(100); });
  // Resume has to wake a suspended body, yet the wake-up must not count as the end of the 100 ms.
  t.Suspend();
  t.Resume();
  t.Join();
  EXPECT_GE(Clock::now() - begin, 100ms);
}

TEST(Thread, DestructorEndsASleepingBody) {
  auto begin = Clock::now();
  {
    // Neither Terminate nor Join is called: leaving the block must do both jobs through the
    // destructor.
    Thread t;
    t.Start([&] { t.Sleep(600000); });
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_LT(Clock::now() - begin, 1s);
}

}  // namespace
}  // namespace vtx::platform

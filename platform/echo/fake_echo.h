// A scripted echo facility for tests: every echo meets the next answer
// scripted for its address (a reply with a status and a round-trip time,
// or no reply record), pauses pass at once, and every event is written
// down so that a test sees what was sent, with which time-to-live and
// time-out, and where the sequential pauses fell.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/echo/echo.h"

namespace vtx::platform {

class FakeEchoFacility final : public EchoFacility {
 public:
  // The answers the next echoes to address meet, in order, after those
  // scripted before; once they are used up the address gets the default.
  void Script(uint32_t address, const std::vector<EchoAttempt>& answers);
  // The answer of unscripted echoes; at first: no reply record.
  void SetDefault(const EchoAttempt& answer);
  // CreateHandle gives nullptr with this reason (empty: handles again).
  void FailHandles(const std::string& why);

  // In order: "handle", "echo ADDRESS ttl T timeout MS", "pause MS",
  // "round N ttl T pause MS" and one "round-echo ADDRESS timeout MS" for each
  // attempt of the round.
  std::vector<std::string> Events() const;
  void ClearEvents();

  std::unique_ptr<EchoHandle> CreateHandle(std::string* why) override;
  int EchoRound(const std::vector<EchoTarget>& targets, uint8_t ttl, uint32_t pause_ms,
                std::vector<std::vector<EchoAttempt>>* attempts, std::string* why) override;
  void Pause(uint32_t ms) override;

  // For the handles.
  EchoAttempt Answer(uint32_t address, const std::string& event);

 private:
  mutable std::mutex mutex_;
  std::map<uint32_t, std::deque<EchoAttempt>> scripts_;
  EchoAttempt default_;
  std::string handle_failure_;
  std::vector<std::string> events_;
};

// While it lives, OpenEchoFacility hands out the fake, or fails with
// open_result and why; afterwards what was there before returns.
class ScopedFakeEcho {
 public:
  explicit ScopedFakeEcho(std::shared_ptr<FakeEchoFacility> fake);
  ScopedFakeEcho(int open_result, const std::string& why);
  ~ScopedFakeEcho();
  ScopedFakeEcho(const ScopedFakeEcho&) = delete;
  ScopedFakeEcho& operator=(const ScopedFakeEcho&) = delete;

 private:
  EchoOpener previous_;
};

// "a.b.c.d" of an address.
std::string DottedAddress(uint32_t address);

}  // namespace vtx::platform

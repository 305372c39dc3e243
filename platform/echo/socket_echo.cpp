/*
 * Carries out single echoes and rounds over real ICMP sockets. The facility remembers only which
 * kinds are allowed; each handle and each round opens a socket of its own, and what they share is
 * the process-wide sequence counter. A handle keeps its socket from one echo to the next, so late
 * answers can turn up and are sorted out by sequence and target. A round's socket closes when the
 * round returns.
 */
#include "platform/echo/socket_echo.h"

#include <chrono>
#include <thread>

#include "platform/echo/echo_round.h"

namespace vtx::platform {
namespace {

using Clock = std::chrono::steady_clock;

class SocketEchoHandle final : public EchoHandle {
 public:
  explicit SocketEchoHandle(std::unique_ptr<IcmpSocket> socket) : socket_(std::move(socket)) {}

  int SendEcho(uint32_t address, uint8_t ttl, uint32_t timeout_ms, EchoReply* reply) override {
    // Set anew for each echo because the value belongs to the socket. A failure here or in sending
    // gives 0, the same result as a time-out.
    if (socket_->SetTtl(ttl) != 0) return 0;
    const uint16_t sequence = NextEchoSequence();
    // Taken before sending, so that even the fastest reply is not older than its request.
    const Clock::time_point sent = Clock::now();
    if (socket_->Send(address, sequence) != 0) return 0;
    const Clock::time_point deadline = sent + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      IcmpArrival a;
      // Arrivals are read before the clock is checked: a reply already waiting counts even if the
      // thread woke late, and a time-out of 0 still gets one look.
      while (socket_->Receive(&a)) {
        // Replies to earlier requests of this handle, or about other
        // targets, are not this request's.
        if (a.sequence != sequence || a.target != address) continue;
        reply->address = a.from;
        reply->status = a.status;
        // Whole milliseconds, cut off: 1.9 ms gives 1, and anything under 1 ms gives 0.
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(a.at - sent).count();
        reply->rtt_ms = ms < 0 ? 0 : static_cast<uint32_t>(ms);
        return 1;
      }
      if (Clock::now() >= deadline) return 0;
      socket_->WaitUntil(deadline);
    }
  }

 private:
  std::unique_ptr<IcmpSocket> socket_;
};

class SocketEchoFacility final : public EchoFacility {
 public:
  explicit SocketEchoFacility(unsigned kinds) : kinds_(kinds) {}

  std::unique_ptr<EchoHandle> CreateHandle(std::string* why) override {
    std::unique_ptr<IcmpSocket> socket;
    if (IcmpSocket::Open(kinds_, &socket, why) != kEchoOpened) return nullptr;
    return std::make_unique<SocketEchoHandle>(std::move(socket));
  }

  int EchoRound(const std::vector<EchoTarget>& targets, uint8_t ttl, uint32_t pause_ms,
                std::vector<std::vector<EchoAttempt>>* attempts, std::string* why) override {
    std::unique_ptr<IcmpSocket> socket;
    int rc = IcmpSocket::Open(kinds_, &socket, why);
    // Returns before *attempts is touched, so the caller's lists stay as they were.
    if (rc != kEchoOpened) return rc;
    if (socket->SetTtl(ttl) != 0) {
      if (why) *why = "the socket does not take the time-to-live";
      return kEchoSetupFailed;
    }
    RunEchoRound(*socket, targets, pause_ms, attempts);
    return 0;
  }

  void Pause(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

 private:
  const unsigned kinds_;
};

}  // namespace

int OpenSocketEchoFacility(unsigned kinds, std::shared_ptr<EchoFacility>* out, std::string* why) {
  // What opens now is what the handles will open: a socket is the whole
  // of the "library".
  std::unique_ptr<IcmpSocket> probe;
  // The probe closes on return. Later opens choose again among the kinds, in the namespace of the
  // thread that makes them, and can still fail.
  int rc = IcmpSocket::Open(kinds, &probe, why);
  if (rc != kEchoOpened) return rc;
  *out = std::make_shared<SocketEchoFacility>(kinds);
  return kEchoOpened;
}

}  // namespace vtx::platform

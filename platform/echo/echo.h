// The echo facility: ICMP echo requests and their replies.  Opening the
// facility stands for loading the echo library; an echo handle sends one
// request at a time and waits for its reply record; a round sends the
// echoes of many targets at once.
//
// The facility is shared by the whole process: OpenEchoFacility hands every
// caller the same one while anybody holds it, and every member may be
// called from any thread (each handle and each round has a socket of its
// own).  Tests put a fake in its place with SetEchoOpenerForTesting.
//
// Addresses are IPv4 numbers with the first octet in the most significant
// byte.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vtx::platform {

// The status of a reply record: 0 for an echo reply, else the Windows IP_*
// code of the ICMP error that came back for the request.
inline constexpr uint32_t kIpSuccess = 0;
inline constexpr uint32_t kIpDestNetUnreachable = 11002;
inline constexpr uint32_t kIpDestHostUnreachable = 11003;
inline constexpr uint32_t kIpDestProtUnreachable = 11004;
inline constexpr uint32_t kIpDestPortUnreachable = 11005;
inline constexpr uint32_t kIpPacketTooBig = 11009;
inline constexpr uint32_t kIpBadRoute = 11012;
inline constexpr uint32_t kIpTtlExpiredTransit = 11013;
inline constexpr uint32_t kIpTtlExpiredReassembly = 11014;
inline constexpr uint32_t kIpParamProblem = 11015;
inline constexpr uint32_t kIpSourceQuench = 11016;
inline constexpr uint32_t kIpGeneralFailure = 11050;

// One reply record.
struct EchoReply {
  uint32_t address = 0;  // who sent it: the target, or the router that reported an error
  uint32_t status = kIpSuccess;
  uint32_t rtt_ms = 0;  // whole milliseconds since the request left, truncated
};

class EchoHandle {
 public:
  virtual ~EchoHandle() = default;
  // Sends one echo request and waits at most timeout_ms for its reply.
  // 1 and *reply when a reply record came back (the echo reply, or an ICMP
  // error about this very request); 0 when none came in time or the request
  // could not be sent.
  virtual int SendEcho(uint32_t address, uint8_t ttl, uint32_t timeout_ms, EchoReply* reply) = 0;
};

// One target of a round: its attempts follow each other as a sequential
// echo would send them.
struct EchoTarget {
  uint32_t address = 0;
  int attempts = 1;
  uint32_t timeout_ms = 0;
};

// What one attempt met.
struct EchoAttempt {
  bool replied = false;  // a reply record came back
  uint32_t status = kIpSuccess;
  uint32_t rtt_ms = 0;
};

class EchoFacility {
 public:
  virtual ~EchoFacility() = default;
  // A handle with a socket of its own; nullptr and *why when none opens.
  virtual std::unique_ptr<EchoHandle> CreateHandle(std::string* why) = 0;
  // Echoes every target at once.  A target's next attempt leaves pause_ms
  // after its previous one ended (time-out, error reply or failed send);
  // its attempts stop at the first status-0 reply.  (*attempts)[i] gets
  // what each attempt of targets[i] met, in order.  0 done; kEchoNoSocket
  // or kEchoSetupFailed and *why when no socket could be had.
  virtual int EchoRound(const std::vector<EchoTarget>& targets, uint8_t ttl, uint32_t pause_ms,
                        std::vector<std::vector<EchoAttempt>>* attempts, std::string* why) = 0;
  // The wait between two attempts of a sequential echo.
  virtual void Pause(uint32_t ms) = 0;
};

// Results of opening the facility.
inline constexpr int kEchoOpened = 0;
inline constexpr int kEchoNoSocket = -1;  // no kind of ICMP socket opens: *why says what is missing
inline constexpr int kEchoSetupFailed = -2;  // a socket opened but could not be set up

// The process-wide facility: the one already open, else a new one over
// ping sockets or raw sockets, whichever opens here.
int OpenEchoFacility(std::shared_ptr<EchoFacility>* out, std::string* why);

// While an opener is set, OpenEchoFacility returns what it gives instead;
// an empty one restores the sockets.  Returns the opener it replaces.
using EchoOpener = std::function<int(std::shared_ptr<EchoFacility>* out, std::string* why)>;
EchoOpener SetEchoOpenerForTesting(EchoOpener opener);

}  // namespace vtx::platform

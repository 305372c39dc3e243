// Echo requests of NetFunctions: opening and closing the echo facility,
// the sequential Ping, and the echoes of a registration step sent ahead
// together, whose outcomes the Ping calls of that step then replay.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>

#include "engine/discovery/net_functions.h"
#include "platform/echo/echo.h"
#include "platform/netbrowse/host_info.h"

namespace vtx::engine {
namespace {

constexpr uint32_t kNoAddress = 0xFFFFFFFFu;  // INADDR_NONE
constexpr uint32_t kAttemptPauseMs = 1000;
constexpr uint32_t kLongestRtt = 4095;

// The address of host in network byte order; kNoAddress when it does not
// resolve.
uint32_t ResolveHost(const std::string& host) {
  std::vector<uint32_t> addresses;
  if (host.empty() || platform::ResolveIPv4(host, &addresses) != 0 || addresses.empty())
    return kNoAddress;
  return htonl(addresses.front());
}

// What attempt i met goes into the log; true when it was answered, with
// its round-trip time in *result.
bool TakeAttempt(NetFunctions& net, const platform::EchoAttempt& a, int i, const std::string& host,
                 int* result) {
  if (!a.replied) {
    net.ReportNetError(0, "ping");
    return false;
  }
  if (a.rtt_ms > kLongestRtt) net.ReportNetError(a.rtt_ms, "ping");
  if (a.status == platform::kIpSuccess) {
    // The time is taken as the signed value the reply record holds.
    const int64_t rtt = std::llabs(static_cast<int64_t>(static_cast<int32_t>(a.rtt_ms)));
    *result = static_cast<int>(std::min<int64_t>(rtt, kLongestRtt));
    return true;
  }
  net.NetLog += "Ping: Timeout (" + std::to_string(i) + ",#" + std::to_string(a.status) + "), " +
                host + "\r\n";
  return false;
}

}  // namespace

int NetFunctions::OpenPing() {
  if (EchoLoaded) return 0;
  const int r = StartSockets();
  if (r < 0) return r;
  std::string why;
  std::shared_ptr<platform::EchoFacility> facility;
  const int rc = platform::OpenEchoFacility(&facility, &why);
  if (rc != platform::kEchoOpened || !facility) {
    const bool binding = rc == platform::kEchoSetupFailed;
    if (binding) {
      NetLog += "Ping: Binding to ICMP failed\r\n";
    } else {
      NetLog += "Ping: Could not load ICMP\r\n";
      // What is missing, so that an administrator knows what to grant.
      if (!why.empty()) NetLog += "Ping: " + why + "\r\n";
    }
    if (r == 1) StopSockets();
    return binding ? kPingBindingFailed : kPingCannotLoad;
  }
  echo_ = std::move(facility);
  EchoLoaded = true;
  return 2 * r + 1;
}

int NetFunctions::ClosePing(bool stop_sockets) {
  if (!EchoLoaded) return 0;
  echo_.reset();
  EchoLoaded = false;
  return stop_sockets ? 2 * StopSockets() + 1 : 1;
}

int NetFunctions::Ping(const std::string& host, uint32_t timeout_ms, int attempts,
                       int* answered_attempt) {
  // A kept outcome answers only the call it was prepared for; any other
  // call means the order changed, and the rest is stale.
  bool replay = false;
  PreparedEcho kept;
  if (!prepared_.empty()) {
    const PreparedEcho& front = prepared_.front();
    if (front.host == host && front.timeout_ms == timeout_ms && front.attempts == attempts) {
      kept = std::move(prepared_.front());
      prepared_.pop_front();
      replay = true;
    } else {
      prepared_.clear();
    }
  }

  const int e = OpenPing();
  if (e < 0) return e;
  int result = -1;
  ResolvedAddress = replay ? kept.resolved : ResolveHost(host);
  if (ResolvedAddress != kNoAddress) {
    if (replay) {
      // The attempts already happened: their pauses too.
      for (size_t i = 0; i < kept.tries.size(); ++i) {
        const PreparedAttempt& t = kept.tries[i];
        if (TakeAttempt(*this, {t.replied, t.status, t.rtt_ms}, static_cast<int>(i), host,
                        &result)) {
          if (answered_attempt) *answered_attempt = static_cast<int>(i) + 1;
          break;
        }
      }
    } else if (echo_) {
      // Without a handle every request fails to leave: no reply records.
      std::unique_ptr<platform::EchoHandle> handle = echo_->CreateHandle(nullptr);
      const uint32_t address = ntohl(ResolvedAddress);
      for (int i = 0; i < attempts; ++i) {
        platform::EchoReply reply;
        platform::EchoAttempt a;
        a.replied = handle && handle->SendEcho(address, EchoTtl, timeout_ms, &reply) == 1;
        a.status = reply.status;
        a.rtt_ms = reply.rtt_ms;
        if (TakeAttempt(*this, a, i, host, &result)) {
          if (answered_attempt) *answered_attempt = i + 1;
          break;
        }
        if (i + 1 < attempts) echo_->Pause(kAttemptPauseMs);
      }
    }
  }
  if (e != 0) ClosePing(e == 3);
  return result;
}

int NetFunctions::PrepareEchoes(const std::vector<EchoRequest>& requests, uint32_t timeout_ms) {
  prepared_.clear();
  // A failure to open is left for the Ping calls to report, each as it
  // would without this step.
  const size_t log_size = NetLog.size();
  const int e = OpenPing();
  if (e < 0) {
    NetLog.resize(log_size);
    return e;
  }
  std::vector<platform::EchoTarget> targets;
  std::vector<size_t> target_of;  // request index -> target index, or SIZE_MAX
  for (const EchoRequest& r : requests) {
    PreparedEcho p;
    p.host = r.host;
    p.timeout_ms = timeout_ms;
    p.attempts = r.attempts;
    p.resolved = ResolveHost(r.host);
    if (p.resolved != kNoAddress && r.attempts > 0) {
      target_of.push_back(targets.size());
      targets.push_back({ntohl(p.resolved), r.attempts, timeout_ms});
    } else {
      target_of.push_back(SIZE_MAX);
    }
    prepared_.push_back(std::move(p));
  }
  std::vector<std::vector<platform::EchoAttempt>> outcomes;
  if (!echo_ || echo_->EchoRound(targets, EchoTtl, kAttemptPauseMs, &outcomes, nullptr) != 0 ||
      outcomes.size() != targets.size()) {
    // No round: the Ping calls ask the network themselves.
    prepared_.clear();
  } else {
    for (size_t i = 0; i < prepared_.size(); ++i) {
      if (target_of[i] == SIZE_MAX) continue;
      for (const platform::EchoAttempt& a : outcomes[target_of[i]])
        prepared_[i].tries.push_back({a.replied, a.status, a.rtt_ms});
    }
  }
  if (e != 0) ClosePing(e == 3);
  return static_cast<int>(prepared_.size());
}

void NetFunctions::DropPreparedEchoes() {
  prepared_.clear();
}

}  // namespace vtx::engine

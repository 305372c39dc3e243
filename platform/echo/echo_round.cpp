/*
 * Echoes many targets at once over one socket, on the calling thread. Round loops: it sends every
 * attempt that is due, waits for the nearest deadline or next start, reads the replies and expires
 * what is overdue. Each attempt ends in Finish, which records it and either closes the target or
 * schedules its next attempt. by_sequence_ leads from an arriving reply back to its target.
 */
#include "platform/echo/echo_round.h"

#include <unordered_map>

namespace vtx::platform {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSendsBetweenReads = 32;

// Between attempts only next matters; sent, deadline and sequence hold for the attempt in flight.
struct TargetState {
  int started = 0;  // attempts sent (or tried)
  bool in_flight = false;
  bool done = false;
  uint16_t sequence = 0;
  Clock::time_point sent;
  Clock::time_point deadline;
  Clock::time_point next;  // when the next attempt leaves
};

// Truncates, so 1.9 ms is 1; a negative span becomes 0 instead of wrapping to a huge number.
uint32_t WholeMs(Clock::duration d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<uint32_t>(ms);
}

class Round {
 public:
  Round(IcmpSocket& socket, const std::vector<EchoTarget>& targets, uint32_t pause_ms,
        std::vector<std::vector<EchoAttempt>>* attempts)
      : socket_(socket),
        targets_(targets),
        pause_(pause_ms),
        out_(*attempts),
        state_(targets.size()) {
    out_.assign(targets.size(), {});
    const Clock::time_point start = Clock::now();
    for (size_t i = 0; i < targets.size(); ++i) {
      state_[i].next = start;
      // A target with no attempts is done from the start and keeps an empty result list.
      state_[i].done = targets[i].attempts <= 0;
    }
  }

  void Run() {
    for (;;) {
      SendDue();
      Clock::time_point wake;
      if (!NextWake(&wake)) return;
      socket_.WaitUntil(wake);
      // Replies are read before deadlines are checked, so one already queued still counts when the
      // wait ran up to its deadline.
      CollectReplies();
      ExpireDeadlines();
    }
  }

 private:
  void SendDue() {
    int sent = 0;
    for (size_t i = 0; i < targets_.size(); ++i) {
      TargetState& s = state_[i];
      if (s.done || s.in_flight || s.next > Clock::now()) continue;
      // Replies of a long burst are read as it goes, before they can fill
      // the socket's receive queue.
      if (++sent % kSendsBetweenReads == 0) CollectReplies();
      s.sequence = FreshSequence();
      ++s.started;
      s.sent = Clock::now();
      if (socket_.Send(targets_[i].address, s.sequence) != 0) {
        // A request that cannot leave ends its attempt at once, as a failed send does.
        Finish(i, EchoAttempt{}, s.sent);
        continue;
      }
      s.in_flight = true;
      s.deadline = s.sent + std::chrono::milliseconds(targets_[i].timeout_ms);
      by_sequence_[s.sequence] = i;
    }
  }

  // A number still in flight is skipped, since reusing it would overwrite another target's entry
  // in by_sequence_.
  uint16_t FreshSequence() {
    uint16_t seq;
    do seq = NextEchoSequence();
    while (by_sequence_.count(seq) != 0);
    return seq;
  }

  bool NextWake(Clock::time_point* wake) {
    bool any = false;
    for (const TargetState& s : state_) {
      if (s.done) continue;
      Clock::time_point t = s.in_flight ? s.deadline : s.next;
      if (!any || t < *wake) *wake = t;
      any = true;
    }
    return any;
  }

  void CollectReplies() {
    IcmpArrival a;
    while (socket_.Receive(&a)) {
      auto it = by_sequence_.find(a.sequence);
      // No entry means the attempt has already ended, for example a reply after its time-out.
      if (it == by_sequence_.end()) continue;
      const size_t i = it->second;
      // The number alone is not proof: a late reply may carry one since given to another target.
      if (a.target != targets_[i].address) continue;
      Finish(i, EchoAttempt{true, a.status, WholeMs(a.at - state_[i].sent)}, a.at);
    }
  }

  void ExpireDeadlines() {
    const Clock::time_point now = Clock::now();
    for (size_t i = 0; i < targets_.size(); ++i) {
      if (state_[i].in_flight && state_[i].deadline <= now) {
        // The attempt ends at its deadline, not at the time of waking. With a time-out of 1000 ms
        // and a pause of 100, the next one is due at 1100 even if the loop woke at 1020.
        Finish(i, EchoAttempt{}, state_[i].deadline);
      }
    }
  }

  void Finish(size_t i, const EchoAttempt& attempt, Clock::time_point ended) {
    TargetState& s = state_[i];
    // A failed send was never entered in by_sequence_, so there is nothing to erase.
    if (s.in_flight) by_sequence_.erase(s.sequence);
    s.in_flight = false;
    out_[i].push_back(attempt);
    // started already includes this attempt. An error reply counts as replied but does not stop
    // the retries.
    if ((attempt.replied && attempt.status == kIpSuccess) || s.started >= targets_[i].attempts) {
      s.done = true;
    } else {
      s.next = ended + std::chrono::milliseconds(pause_);
    }
  }

  IcmpSocket& socket_;
  const std::vector<EchoTarget>& targets_;
  const uint32_t pause_;
  std::vector<std::vector<EchoAttempt>>& out_;
  std::vector<TargetState> state_;
  std::unordered_map<uint16_t, size_t> by_sequence_;
};

}  // namespace

void RunEchoRound(IcmpSocket& socket, const std::vector<EchoTarget>& targets, uint32_t pause_ms,
                  std::vector<std::vector<EchoAttempt>>* attempts) {
  Round(socket, targets, pause_ms, attempts).Run();
}

}  // namespace vtx::platform

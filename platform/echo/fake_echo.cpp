/*
 * Plays back scripted answers in place of a network and logs what was asked of it in call order.
 * Handles and rounds both draw their answers through Answer, which takes them from one queue per
 * address, so echoes to the same address use up the same script whichever path they come by. One
 * mutex guards the scripts, the default, the failure text and the log. Handles keep a plain
 * pointer to the facility, which must outlive them.
 */
#include "platform/echo/fake_echo.h"

namespace vtx::platform {
namespace {

class FakeEchoHandle final : public EchoHandle {
 public:
  explicit FakeEchoHandle(FakeEchoFacility* fake) : fake_(fake) {}
  // A scripted error status still counts as one reply; only an attempt without a reply record
  // gives 0, and then *reply is left as it was. The address filled in is the target's, even for a
  // status that a router would normally send.
  int SendEcho(uint32_t address, uint8_t ttl, uint32_t timeout_ms, EchoReply* reply) override {
    EchoAttempt a =
        fake_->Answer(address, "echo " + DottedAddress(address) + " ttl " + std::to_string(ttl) +
                                   " timeout " + std::to_string(timeout_ms));
    if (!a.replied) return 0;
    reply->address = address;
    reply->status = a.status;
    reply->rtt_ms = a.rtt_ms;
    return 1;
  }

 private:
  FakeEchoFacility* fake_;
};

}  // namespace

std::string DottedAddress(uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

void FakeEchoFacility::Script(uint32_t address, const std::vector<EchoAttempt>& answers) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto& queue = scripts_[address];
  queue.insert(queue.end(), answers.begin(), answers.end());
}

void FakeEchoFacility::SetDefault(const EchoAttempt& answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  default_ = answer;
}

void FakeEchoFacility::FailHandles(const std::string& why) {
  std::lock_guard<std::mutex> lock(mutex_);
  handle_failure_ = why;
}

std::vector<std::string> FakeEchoFacility::Events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

void FakeEchoFacility::ClearEvents() {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.clear();
}

EchoAttempt FakeEchoFacility::Answer(uint32_t address, const std::string& event) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Logged under the same lock that picks the answer, so with several threads the order of events
  // is the order in which answers were used up.
  events_.push_back(event);
  auto it = scripts_.find(address);
  // A used-up queue stays in the map, so it has to be tested for emptiness before front().
  if (it == scripts_.end() || it->second.empty()) return default_;
  EchoAttempt a = it->second.front();
  it->second.pop_front();
  return a;
}

std::unique_ptr<EchoHandle> FakeEchoFacility::CreateHandle(std::string* why) {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back("handle");
  if (!handle_failure_.empty()) {
    if (why) *why = handle_failure_;
    return nullptr;
  }
  return std::make_unique<FakeEchoHandle>(this);
}

int FakeEchoFacility::EchoRound(const std::vector<EchoTarget>& targets, uint8_t ttl,
                                uint32_t pause_ms, std::vector<std::vector<EchoAttempt>>* attempts,
                                std::string* why) {
  {
    // The lock ends with this block because Answer takes the same mutex, which is not recursive;
    // holding it through the loop would deadlock.
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back("round " + std::to_string(targets.size()) + " ttl " + std::to_string(ttl) +
                      " pause " + std::to_string(pause_ms));
    if (!handle_failure_.empty()) {
      if (why) *why = handle_failure_;
      return kEchoNoSocket;
    }
  }
  // Drops what the caller had there; a target with no attempts keeps an empty list.
  attempts->assign(targets.size(), {});
  for (size_t i = 0; i < targets.size(); ++i) {
    for (int k = 0; k < targets[i].attempts; ++k) {
      EchoAttempt a =
          Answer(targets[i].address, "round-echo " + DottedAddress(targets[i].address) +
                                         " timeout " + std::to_string(targets[i].timeout_ms));
      (*attempts)[i].push_back(a);
      // An error status does not end the attempts. With three attempts and the script "time
      // exceeded, success", two entries are recorded and the third echo is not asked for.
      if (a.replied && a.status == kIpSuccess) break;
    }
  }
  return 0;
}

void FakeEchoFacility::Pause(uint32_t ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back("pause " + std::to_string(ms));
}

ScopedFakeEcho::ScopedFakeEcho(std::shared_ptr<FakeEchoFacility> fake) {
  // The lambda holds its own reference, so the fake lives at least as long as the opener is
  // installed.
  previous_ = SetEchoOpenerForTesting([fake](std::shared_ptr<EchoFacility>* out, std::string*) {
    *out = fake;
    return kEchoOpened;
  });
}

ScopedFakeEcho::ScopedFakeEcho(int open_result, const std::string& why) {
  previous_ =
      SetEchoOpenerForTesting([open_result, why](std::shared_ptr<EchoFacility>*, std::string* w) {
        if (w) *w = why;
        return open_result;
      });
}

// Nested objects must go in reverse order of creation, or an opener already replaced would come
// back.
ScopedFakeEcho::~ScopedFakeEcho() {
  SetEchoOpenerForTesting(std::move(previous_));
}

}  // namespace vtx::platform

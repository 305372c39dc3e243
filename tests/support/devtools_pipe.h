// The browser's end of Chromium's DevTools protocol over
// --remote-debugging-pipe: JSON messages, each ended by a NUL byte, that
// Chromium reads from its fd 3 and answers on its fd 4.  Enough of it to
// evaluate scripts in the page Chromium opened, the way a reader's clicks
// and keys would act there (DevTools evaluation is not bound by the page's
// Content-Security-Policy, so the page itself needs no hook).
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vtx::testing {

class DevToolsPipe {
 public:
  using Clock = std::chrono::steady_clock;
  // to: the write end of Chromium's fd 3; from: the read end of its fd 4.
  DevToolsPipe(int to, int from, Clock::time_point deadline)
      : to_(to), from_(from), deadline_(deadline) {}

  // Waits until the page is loaded, then evaluates each script in turn
  // (awaiting a promise it returns) and gives back each value as text (a
  // string as it is, anything else as JSON); an error or the deadline ends
  // the list early, with *error set.  Then asks the browser to close.
  std::vector<std::string> Evaluate(const std::vector<std::string>& scripts, std::string* error);

 private:
  // The reply to one command; null with *error set when none came.
  nlohmann::json Call(const std::string& method, const nlohmann::json& params,
                      const std::string& session, std::string* error);
  // The page's session, attached to the first target of type "page".
  std::string AttachToPage(std::string* error);

  int to_, from_;
  Clock::time_point deadline_;
  std::string pending_;  // bytes read past the last whole message
  int next_id_ = 1;
};

}  // namespace vtx::testing

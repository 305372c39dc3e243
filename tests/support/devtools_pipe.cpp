#include "tests/support/devtools_pipe.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace vtx::testing {

nlohmann::json DevToolsPipe::Call(const std::string& method, const nlohmann::json& params,
                                  const std::string& session, std::string* error) {
  const int id = next_id_++;
  nlohmann::json message = {{"id", id}, {"method", method}, {"params", params}};
  if (!session.empty()) message["sessionId"] = session;
  const std::string bytes = message.dump() + '\0';
  for (size_t sent = 0; sent < bytes.size();) {
    const ssize_t n = write(to_, bytes.data() + sent, bytes.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = method + ": the browser's pipe is closed";
      return nullptr;
    }
    sent += static_cast<size_t>(n);
  }
  for (;;) {
    // Events and the replies of others come in between: only ours counts.
    for (size_t end; (end = pending_.find('\0')) != std::string::npos;) {
      nlohmann::json reply = nlohmann::json::parse(pending_.substr(0, end), nullptr, false);
      pending_.erase(0, end + 1);
      if (!reply.is_object() || reply.value("id", 0) != id) continue;
      if (reply.contains("error")) {
        *error = method + ": " + reply["error"].dump();
        return nullptr;
      }
      return reply.value("result", nlohmann::json::object());
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    if (left <= 0) {
      *error = method + ": no reply before the time-out";
      return nullptr;
    }
    pollfd p{from_, POLLIN, 0};
    const int rc = poll(&p, 1, static_cast<int>(left));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) continue;
    char buf[65536];
    const ssize_t n = read(from_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = method + ": the browser closed its pipe";
      return nullptr;
    }
    pending_.append(buf, static_cast<size_t>(n));
  }
}

std::string DevToolsPipe::AttachToPage(std::string* error) {
  // The page may not be listed yet right after the start.
  while (Clock::now() < deadline_) {
    const nlohmann::json targets = Call("Target.getTargets", nlohmann::json::object(), "", error);
    if (targets.is_null()) return "";
    for (const auto& t : targets.value("targetInfos", nlohmann::json::array())) {
      if (t.value("type", "") != "page") continue;
      const nlohmann::json attached =
          Call("Target.attachToTarget", {{"targetId", t.value("targetId", "")}, {"flatten", true}},
               "", error);
      return attached.is_null() ? "" : attached.value("sessionId", "");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  *error = "no page to attach to before the time-out";
  return "";
}

std::vector<std::string> DevToolsPipe::Evaluate(const std::vector<std::string>& scripts,
                                                std::string* error) {
  std::vector<std::string> values;
  const std::string session = AttachToPage(error);
  if (session.empty()) return values;
  auto evaluate = [&](const std::string& script, nlohmann::json* value) {
    const nlohmann::json r = Call(
        "Runtime.evaluate",
        {{"expression", script}, {"returnByValue", true}, {"awaitPromise", true}}, session, error);
    if (r.is_null()) return false;
    if (r.contains("exceptionDetails")) {
      *error = "the script threw: " + r["exceptionDetails"].dump();
      return false;
    }
    *value = r["result"].value("value", nlohmann::json());
    return true;
  };
  // Right after the start the target may still show its first, empty
  // document, already "complete": the page counts once it is the one asked
  // for and has loaded.
  nlohmann::json state;
  while (
      evaluate("location.href !== 'about:blank' && document.readyState === 'complete'", &state) &&
      state != true) {
    if (Clock::now() >= deadline_) {
      *error = "the page did not load before the time-out";
      return values;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!error->empty()) return values;
  for (const std::string& script : scripts) {
    nlohmann::json value;
    if (!evaluate(script, &value)) break;
    values.push_back(value.is_string() ? value.get<std::string>() : value.dump());
  }
  std::string ignored;
  Call("Browser.close", nlohmann::json::object(), "", &ignored);
  return values;
}

}  // namespace vtx::testing

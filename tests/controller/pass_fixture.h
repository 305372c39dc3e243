// The setting of a controller pass under test: a fresh state folder (the
// registry), a fake clock, a fake sleeper and a fake service manager, and a
// log file configured in "Engine_Log".
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/keepalive.h"
#include "controller/sparky_thread.h"
#include "platform/datetime/datetime.h"
#include "platform/registry/registry.h"
#include "tests/controller/fake_service_manager.h"
#include "tests/controller/fake_sleeper.h"
#include "tests/support/temp_dir.h"

namespace vtx::controller::testing {

// Names the cases of a table by their name field.
struct CaseName {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& c) const {
    return c.param.name;
  }
};

inline const platform::DateTime kStart = platform::EncodeDateTime(2024, 5, 6, 12, 0, 0);

// The lines of a keep-alive check and of a terminate.
inline const std::string kTimeOut = "Time out! Checking keep-alive signal";
inline const std::string kAlive = "Still alive. Waiting";
inline const std::string kTerminating =
    "Terminating the Vantorix Engine process, because it's non-responding";
inline const std::string kTerminated = "Vantorix Engine terminated";
inline const std::string kTerminateFailed = "Failed to terminate the engine";

class PassFixture {
 public:
  PassFixture() {
    platform::SetClockForTesting(&clock_);
    auto scm = std::make_unique<FakeServiceManager>();
    scm_ = scm.get();
    sparky_ = std::make_unique<TSparkyThread>(std::move(scm), &sleeper_);
    SetText(kEngineLogValue, LogPath());
  }
  virtual ~PassFixture() { platform::SetClockForTesting(nullptr); }

  std::string LogPath() const { return state_.path() + "/controller.log"; }

  template <typename Write>
  void WithKey(Write write) {
    platform::Registry reg;
    ASSERT_TRUE(reg.OpenKey(common::kServiceKey, true));
    write(reg);
    reg.CloseKey();
  }
  void SetInteger(const char* name, int32_t v) {
    WithKey([&](platform::Registry& r) { r.WriteInteger(name, v); });
  }
  void SetText(const char* name, const std::string& v) {
    WithKey([&](platform::Registry& r) { r.WriteString(name, v); });
  }
  void SetStamp(platform::DateTime t) {
    auto bytes = common::EncodeEngineTime(t);
    WithKey([&](platform::Registry& r) {
      r.WriteBinaryData(common::kEngineTime, bytes.data(), bytes.size());
    });
  }
  void Delete(const char* name) {
    WithKey([&](platform::Registry& r) { r.DeleteValue(name); });
  }
  // The engine reports progress now.
  void Refresh() { SetStamp(platform::Now()); }

  // The lines of the log; every line must end with CR LF.
  std::vector<std::string> LogLines() const {
    std::string text = vtx::testing::ReadFileOrEmpty(LogPath());
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find("\r\n", at);
      if (end == std::string::npos) {
        ADD_FAILURE() << "unterminated log line: " << text.substr(at);
        break;
      }
      lines.push_back(text.substr(at, end - at));
      at = end + 2;
    }
    return lines;
  }
  int CountLines(const std::string& line) const {
    int n = 0;
    for (const auto& l : LogLines()) n += l == line;
    return n;
  }

  // The date-time text ms after the start of the test.
  static std::string At(int64_t ms) {
    return platform::DateTimeToStr(kStart + static_cast<double>(ms) / 86400000.0);
  }
  static std::string StillRunning(int64_t countdown) {
    return "Still running - sleep. Msec's to next is-alive check: " + std::to_string(countdown);
  }
  static std::string NextScan(int minutes, int64_t ms) {
    return "Time to next scan: " + std::to_string(minutes) + " minutes from now (" + At(ms) + ")";
  }

 protected:
  vtx::testing::ScopedStateDir state_;
  platform::FixedClock clock_{kStart};
  FakeSleeper sleeper_{clock_};
  FakeServiceManager* scm_ = nullptr;
  std::unique_ptr<TSparkyThread> sparky_;
};

}  // namespace vtx::controller::testing

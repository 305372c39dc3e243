// The controller's worker: in an endless series of passes it starts the
// engine service, watches it while it runs, terminates the engine process
// when the engine's keep-alive stamp ("Engine_Time") stops advancing, and
// sleeps before the next pass.  It never talks to the engine: it uses the
// service manager, the engine's process and the values of the engine's
// registry key (common::kServiceKey):
//
//   "Engine_Log"      string   the controller's log file; no log when missing
//   "Engine_TimeOut"  integer  watch time-out in minutes, 2..1440 (else 3)
//   "Engine_Time"     binary   the engine's keep-alive stamp
//   "Engine_Sleep"    integer  pause between passes in minutes (<= 0: 5)
//
// Threads: Start runs Execute on the object's own thread; Suspend, Resume
// and Terminate may then be called from any thread.  RunPass and Execute may
// also be called directly (the tests do, with their own Sleeper); the public
// fields belong to the thread that runs the passes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "controller/sleeper.h"
#include "platform/datetime/datetime.h"
#include "platform/service_manager/service_manager.h"
#include "platform/thread/thread.h"

namespace vtx::controller {

inline constexpr const char* kEngineServiceName = "VTXEngine";
inline constexpr const char* kEngineLogValue = "Engine_Log";
inline constexpr const char* kEngineTimeOutValue = "Engine_TimeOut";
inline constexpr const char* kEngineSleepValue = "Engine_Sleep";

inline constexpr int32_t kStartPollMs = 5000;           // while the engine starts
inline constexpr int32_t kRunPollMs = 10000;            // while the engine runs
inline constexpr int64_t kKeepAliveLimitMs = 180000;    // a younger stamp is alive
inline constexpr int32_t kInitialCountdownMs = 300000;  // before the time-out is read
inline constexpr int32_t kNoKeyCountdownMs = 900000;    // engine key cannot be opened
inline constexpr int32_t kDefaultCountdownMs = 180000;  // no "Engine_TimeOut"
inline constexpr int32_t kDefaultTimeOutMinutes = 3;    // replaces one out of range
inline constexpr int32_t kMinTimeOutMinutes = 2;
inline constexpr int32_t kMaxTimeOutMinutes = 1440;
inline constexpr int32_t kAfterTerminateMs = 5000;
inline constexpr int32_t kTerminatedExitCode = -999;
inline constexpr int32_t kDefaultSleepMinutes = 5;   // no "Engine_Sleep"
inline constexpr int32_t kFallbackPauseMs = 300000;  // pass ended early or pause <= 0
// KeepAliveAge of a stamp a year or more away.
inline constexpr int64_t kAgeOfOldStamp = 1000000;

class TSparkyThread final {
 public:
  // scm: the service manager the passes use.  sleeper: how they wait; null
  // for the object's own thread.  time_scale (1 in production) divides the
  // waits and multiplies the stamp ages, so that a test build runs the same
  // passes faster.
  explicit TSparkyThread(std::unique_ptr<platform::ServiceManager> scm, Sleeper* sleeper = nullptr,
                         int32_t time_scale = 1);
  ~TSparkyThread();  // terminates and joins the thread when it was started

  // The thread; running at once.
  void Start();
  // Stops the passes wherever they are: in a wait or between two steps.
  void Suspend();
  void Resume();
  // Abandons the pass in progress at its next wait; the thread then ends.
  void Terminate();

  // Until termination: a pass, then the pause SleepMinutes (or 300000 ms).
  void Execute();
  // One pass: start the engine, wait while it starts, watch it, read the
  // pause.  Every failure is logged and ends the pass early; when the start
  // fails because the engine runs already, that engine first gets one
  // keep-alive check (a hung one is terminated, so the next pass starts a
  // fresh engine).
  void RunPass();
  // Appends text + CR LF to LogFileName; nothing when that is empty or the
  // file cannot be opened.
  void LogLine(std::string_view text) const;
  // now - stamp in milliseconds; kAgeOfOldStamp when they are 365 days or
  // more apart (or a stamp is not a number).  A stamp in the future counts by
  // its distance, so a garbage stamp never passes for a fresh one.
  static int64_t KeepAliveAge(platform::DateTime now, platform::DateTime stamp);

  // The pause before the next pass in minutes; -1 until the pass read it.
  int32_t SleepMinutes = -1;
  // The log file of the pass; empty = no log.
  std::string LogFileName;

 private:
  bool EngineAlive();
  // The watch of a running engine; false when the pass ends in it.
  bool Watch(platform::ServiceHandle& service, platform::ServiceStatusProcess& status,
             int64_t countdown);
  // When the start failed: an engine that runs already gets one keep-alive
  // check, as at an expired watch, and is terminated when it fails it.
  void CheckRunningEngine(platform::ServiceHandle& service);
  // The keep-alive check of an expired countdown, logged; true when the
  // engine is alive.
  bool CheckKeepAlive();
  // Terminates the engine process pid with kTerminatedExitCode, logged, then
  // waits kAfterTerminateMs; false when the controller stops in that wait.
  bool TerminateEngine(platform::ServiceHandle& service, uint32_t pid);
  void ReadPause();

  std::unique_ptr<platform::ServiceManager> scm_;
  int32_t time_scale_;
  platform::Thread thread_;  // before the sleeper that refers to it
  ThreadSleeper own_sleeper_;
  Sleeper& sleeper_;
};

}  // namespace vtx::controller

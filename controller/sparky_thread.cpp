/*
 * Runs the controller's worker thread, which starts the engine service, watches it and then
 * pauses, over and over. RunPass does one round: it starts the service, waits until it has left
 * the pending state, and hands a running engine to Watch, which polls it and terminates its
 * process when the keep-alive stamp is too old. Each wait and checkpoint goes through the sleeper,
 * and false from it abandons the pass. SleepMinutes carries the pause from the pass to Execute,
 * and LogFileName, read at the start of a pass, directs its log lines.
 */
#include "controller/sparky_thread.h"

#include <cmath>

#include "common/keepalive.h"
#include "controller/engine_key.h"
#include "platform/files/files.h"

namespace vtx::controller {

using platform::ServiceState;
using platform::ServiceStatusProcess;

// A sleeper passed in is only referenced, so it must outlive this object; with null the thread's
// own sleeper is used.
TSparkyThread::TSparkyThread(std::unique_ptr<platform::ServiceManager> scm, Sleeper* sleeper,
                             int32_t time_scale)
    : scm_(std::move(scm)),
      time_scale_(time_scale),
      own_sleeper_(thread_, time_scale),
      sleeper_(sleeper ? *sleeper : own_sleeper_) {}

TSparkyThread::~TSparkyThread() {
  // The thread runs Execute on this object, so it has to be told to end and then joined before the
  // members go away.
  thread_.Terminate();
  thread_.Join();
}

void TSparkyThread::Start() {
  thread_.Start([this] { Execute(); });
}

void TSparkyThread::Suspend() {
  thread_.Suspend();
}
void TSparkyThread::Resume() {
  thread_.Resume();
}
void TSparkyThread::Terminate() {
  thread_.Terminate();
}

void TSparkyThread::Execute() {
  while (sleeper_.Checkpoint()) {
    // Marks a pass that has not reached ReadPause. If it returns early, the value stays -1 and the
    // fallback pause applies, as it does for a configured value of zero or less; 15 gives 900000
    // ms. The product is widened first because large minute counts would overflow 32 bits.
    SleepMinutes = -1;
    RunPass();
    int64_t pause = SleepMinutes > 0 ? int64_t{SleepMinutes} * 60000 : kFallbackPauseMs;
    if (!sleeper_.Sleep(pause)) return;
  }
}

void TSparkyThread::RunPass() {
  int64_t countdown = kInitialCountdownMs;
  // Without this a log value removed from the registry would go on being used.
  LogFileName.clear();

  EngineKey key;
  if (key.Open()) {
    if (auto log = key.Text(kEngineLogValue)) {
      LogFileName = *log;
      LogLine("---" + platform::DateTimeToStr(platform::Now()));
    }
  } else {
    // Without the key there is no time-out to read either: watch longer.
    countdown = kNoKeyCountdownMs;
  }
  key.Close();
  if (!sleeper_.Checkpoint()) return;

  std::string error;
  std::unique_ptr<platform::ServiceHandle> service = scm_->OpenService(kEngineServiceName, &error);
  if (!service) {
    LogLine("Failed to open the service manager interface");
    return;
  }
  if (!sleeper_.Checkpoint()) return;

  // Fails too when the engine still runs from before: started by hand, or
  // left by a controller that stopped or a watch that lost the status.
  if (!scm_->StartService(*service, &error)) {
    LogLine("Failed to send start command to Vantorix Engine");
    // The pass ends after this check without reading the configured pause, so the next attempt
    // follows after the fallback pause.
    if (sleeper_.Checkpoint()) CheckRunningEngine(*service);
    return;
  }
  if (!sleeper_.Checkpoint()) return;

  ServiceStatusProcess status;
  if (!scm_->QueryServiceStatusEx(*service, &status, &error)) {
    LogLine("Could not get Vantorix Engine status - closing");
    return;
  }
  while (status.state == ServiceState::kStartPending) {
    LogLine("Waiting for the Vantorix Engine to start");
    if (!sleeper_.Sleep(kStartPollMs)) return;
    // A separate variable keeps the last good status when the query fails. That status is still
    // start-pending, so the engine is not watched and the pass goes on to read its pause.
    ServiceStatusProcess next;
    if (!scm_->QueryServiceStatusEx(*service, &next, &error)) {
      LogLine("Could not get Vantorix Engine status - closing");
      break;  // with the last status
    }
    status = next;
  }
  if (!sleeper_.Checkpoint()) return;

  // Read anew now that the start is over. If the key does not open this time, the countdown chosen
  // at the top of the pass stays in force.
  if (key.Open()) {
    if (auto minutes = key.Integer(kEngineTimeOutValue)) {
      int32_t t = *minutes;
      // A value out of range is replaced by the default, not moved to the nearest limit.
      if (t < kMinTimeOutMinutes || t > kMaxTimeOutMinutes) t = kDefaultTimeOutMinutes;
      LogLine("Engine time out (minutes): " + std::to_string(t));
      countdown = int64_t{t} * 60000;
    } else {
      LogLine("Using default period (3min)");
      countdown = kDefaultCountdownMs;
    }
  }
  key.Close();
  if (!sleeper_.Checkpoint()) return;

  // An engine that already finished or failed at once is not watched.
  if (status.state == ServiceState::kRunning && !Watch(*service, status, countdown)) return;
  if (!sleeper_.Checkpoint()) return;

  ReadPause();
  service.reset();
  LogLine(" --- ");
}

// Returns true only once the service reports stopped; false means that the controller is stopping
// or the status was lost, and the caller then gives up the pass. The caller's status is updated at
// every successful poll, so a terminate aims at the process ID reported last.
bool TSparkyThread::Watch(platform::ServiceHandle& service, ServiceStatusProcess& status,
                          int64_t countdown) {
  const int64_t configured = countdown;
  std::string error;
  LogLine("The engine is running");
  for (;;) {
    if (!sleeper_.Sleep(kRunPollMs)) return false;
    countdown -= kRunPollMs;
    LogLine("Still running - sleep. Msec's to next is-alive check: " + std::to_string(countdown));
    if (!scm_->QueryServiceStatusEx(service, &status, &error)) {
      LogLine("Failed to get service status!");
      return false;
    }
    if (status.state == ServiceState::kStopped) break;
    if (!sleeper_.Checkpoint()) return false;

    // At exactly 0 the engine still gets one more poll. Once the time is up, a fresh stamp
    // restores the full configured countdown, which also makes the terminate test below false.
    // While the countdown stays expired, the stamp is checked again at every poll, so an engine
    // that recovers is left running.
    if (countdown < 0 && CheckKeepAlive()) countdown = configured;
    // The countdown stays expired after a terminate: a failed attempt is
    // repeated at the next poll until the service reports stopped.
    if (countdown < 0 && !TerminateEngine(service, status.process_id)) return false;
  }
  LogLine("Scanning Engine Stopped");
  return true;
}

void TSparkyThread::CheckRunningEngine(platform::ServiceHandle& service) {
  std::string error;
  ServiceStatusProcess status;
  if (!scm_->QueryServiceStatusEx(service, &status, &error)) return;
  // Only an engine that has taken its lock: one still starting has had no
  // chance to report yet.
  if (status.state != ServiceState::kRunning) return;
  // There is no countdown on this path: a stale or missing stamp leads straight to the terminate.
  // Its result is not needed, since the pass ends either way.
  if (!CheckKeepAlive()) TerminateEngine(service, status.process_id);
}

bool TSparkyThread::CheckKeepAlive() {
  LogLine("Time out! Checking keep-alive signal");
  if (!EngineAlive()) return false;
  LogLine("Still alive. Waiting");
  return true;
}

// The return value tells whether the controller may go on, not whether the process was ended; a
// failed attempt shows only in the log.
bool TSparkyThread::TerminateEngine(platform::ServiceHandle& service, uint32_t pid) {
  std::string error;
  LogLine("Terminating the Vantorix Engine process, because it's non-responding");
  // The process of the last status; the service manager refuses one that no
  // longer runs as the engine, and the attempt counts as failed.
  std::unique_ptr<platform::ProcessHandle> process = scm_->OpenProcess(service, pid, &error);
  bool terminated =
      process != nullptr && scm_->TerminateProcess(*process, kTerminatedExitCode, &error);
  LogLine(terminated ? "Vantorix Engine terminated" : "Failed to terminate the engine");
  return sleeper_.Sleep(kAfterTerminateMs);
}

bool TSparkyThread::EngineAlive() {
  EngineKey key;
  // Stays false when the key cannot be opened or the stamp is missing or malformed, so an engine
  // that never reported counts as hung.
  bool alive = false;
  if (key.Open()) {
    if (auto stamp = key.Time(common::kEngineTime)) {
      // The sleeper divides waits by time_scale_, so the age is multiplied by it to match: at a
      // scale of 60, one real second counts as 60000 ms.
      alive = KeepAliveAge(platform::Now(), *stamp) * time_scale_ < kKeepAliveLimitMs;
    }
  }
  key.Close();
  return alive;
}

void TSparkyThread::ReadPause() {
  EngineKey key;
  // The default stands when the key or the value is missing. A value that is present is taken
  // without a range check; Execute deals with zero and negative ones.
  SleepMinutes = kDefaultSleepMinutes;
  if (key.Open()) {
    if (auto minutes = key.Integer(kEngineSleepValue)) SleepMinutes = *minutes;
  }
  key.Close();
  LogLine("Time to next scan: " + std::to_string(SleepMinutes) + " minutes from now (" +
          platform::DateTimeToStr(platform::Now()) + ")");
}

// Opens and closes the file for each line, so nothing is held open between the steps of a pass. An
// empty name means that logging is off.
void TSparkyThread::LogLine(std::string_view text) const {
  if (LogFileName.empty()) return;
  std::unique_ptr<platform::File> file;
  if (platform::DefaultFileSystem().Open(LogFileName, platform::Disposition::kOpenAlways,
                                         platform::kFileWrite | platform::kFileWriteThrough,
                                         &file) != 0) {
    return;  // the line is lost; the pass goes on
  }
  std::string line(text);
  line += "\r\n";
  // If the end cannot be found the line is dropped, since writing at the current position could
  // overwrite earlier lines.
  if (file->SeekToEnd() >= 0) file->Write(line.data(), line.size());
  file->Close();
}

int64_t TSparkyThread::KeepAliveAge(platform::DateTime now, platform::DateTime stamp) {
  // Date-times count in days, and the distance ignores direction, so a stamp ahead of the clock
  // ages like one behind it.
  double apart = std::fabs(now - stamp);
  if (!(apart < 365.0)) return kAgeOfOldStamp;  // NaN too
  double days = std::floor(apart);
  // Whole days and the remainder are converted separately: 1.25 days give 86400000 + 21600000 =
  // 108000000 ms.
  return static_cast<int64_t>(days) * 86400000 + std::llround((apart - days) * 86400000.0);
}

}  // namespace vtx::controller

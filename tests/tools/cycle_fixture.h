// What the tests of the cycle view arrange: keep-alive values as an engine
// leaves them, a process that holds the engine's run lock the way a running
// engine does, and a tool whose output is read line by line while it runs.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vtx::testing {

// Writes "Engine_Step", "Engine_Progress" and, unless empty, "Engine_Time"
// (a date-time) into the \Service key of the current state folder.
void WriteKeepAlive(int32_t step, int32_t progress, std::optional<double> stamp);

// A child process holding $VTX_STATE_DIR/run/VTXEngine.lock, so that the
// engine counts as running, until End (a normal end) or Kill (a death).
class EngineRunStandIn final {
 public:
  EngineRunStandIn();
  ~EngineRunStandIn();
  EngineRunStandIn(const EngineRunStandIn&) = delete;
  EngineRunStandIn& operator=(const EngineRunStandIn&) = delete;

  pid_t pid() const { return pid_; }
  void End();
  void Kill();

 private:
  void Reap();
  pid_t pid_ = -1;
  int release_fd_ = -1;  // closing it lets the child end
};

// One of our programs running with its standard output on a pipe.
class RunningTool final {
 public:
  RunningTool(const std::string& program, const std::vector<std::string>& args);
  ~RunningTool();
  RunningTool(const RunningTool&) = delete;
  RunningTool& operator=(const RunningTool&) = delete;

  // The next line without its "\n"; empty optional when none came within
  // timeout_ms or the output ended.
  std::optional<std::string> ReadLine(int timeout_ms = 10000);
  // Everything up to the end of the output.
  std::string ReadRest(int timeout_ms = 10000);
  void Signal(int sig);
  // The exit status, or -1 when it did not exit normally within timeout_ms
  // (it is killed then).
  int Wait(int timeout_ms = 10000);

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string buffer_;
  bool eof_ = false;
  bool reaped_ = false;
};

}  // namespace vtx::testing

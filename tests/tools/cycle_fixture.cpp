#include "tests/tools/cycle_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "common/keepalive.h"
#include "platform/registry/registry.h"
#include "platform/service_manager/run_files.h"

namespace vtx::testing {

void WriteKeepAlive(int32_t step, int32_t progress, std::optional<double> stamp) {
  platform::Registry reg;
  if (!reg.OpenKey(common::kServiceKey, true)) throw std::runtime_error("no service key");
  reg.BeginUpdate();
  reg.WriteInteger(common::kEngineStep, step);
  reg.WriteInteger(common::kEngineProgress, progress);
  if (stamp) {
    auto bytes = common::EncodeEngineTime(*stamp);
    reg.WriteBinaryData(common::kEngineTime, bytes.data(), bytes.size());
  } else {
    // A stamp from an earlier call would otherwise survive beside the new step and progress.
    reg.DeleteValue(common::kEngineTime);
  }
  reg.EndUpdate();
  reg.CloseKey();
}

EngineRunStandIn::EngineRunStandIn() {
  std::string error;
  if (!platform::MakeRunDir(&error)) throw std::runtime_error(error);
  const std::string lock_path = platform::RunFilePath("VTXEngine", platform::RunFile::kLock);
  int ready[2], release[2];
  if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Only async-signal-safe calls here: the lock, a byte to say so, and a
    // wait for the parent's end of the release pipe.
    close(ready[0]);
    // A write end left open in the child would keep its own read below from ever seeing end of
    // file.
    close(release[1]);
    int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    struct flock lock {};
    // Locks taken with fcntl are not inherited over fork, so the child takes it itself; start and
    // length stay 0, which covers the whole file.
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fd < 0 || fcntl(fd, F_SETLK, &lock) != 0) _exit(3);
    char byte = 1;
    if (write(ready[1], &byte, 1) != 1) _exit(4);
    while (read(release[0], &byte, 1) > 0) {
    }
    _exit(0);
  }
  // With this copy closed, a child that exits before sending its byte makes the read below return
  // 0 instead of blocking.
  close(ready[1]);
  close(release[0]);
  release_fd_ = release[1];
  char byte = 0;
  const bool locked = read(ready[0], &byte, 1) == 1;
  close(ready[0]);
  if (!locked) {
    Reap();
    throw std::runtime_error("the stand-in could not take the engine's lock");
  }
}

EngineRunStandIn::~EngineRunStandIn() {
  End();
}

void EngineRunStandIn::End() {
  // A second call finds both members at -1 and does nothing, so the destructor may follow End or
  // Kill.
  if (release_fd_ >= 0) close(release_fd_);
  release_fd_ = -1;
  Reap();
}

void EngineRunStandIn::Kill() {
  if (pid_ > 0) kill(pid_, SIGKILL);
  End();
}

void EngineRunStandIn::Reap() {
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

RunningTool::RunningTool(const std::string& program, const std::vector<std::string>& args) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(out[1], 1);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(out[1]);
  out_fd_ = out[0];
}

RunningTool::~RunningTool() {
  if (!reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
}

std::optional<std::string> RunningTool::ReadLine(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // The buffer is searched before eof_ is looked at, so lines received before the output ended
    // are still handed out.
    const size_t nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (eof_ || left.count() <= 0) return std::nullopt;
    pollfd p{out_fd_, POLLIN, 0};
    // A time-out or an interrupted poll goes back to the deadline check above.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    const ssize_t n = read(out_fd_, chunk, sizeof chunk);
    if (n <= 0) {
      eof_ = true;
    } else {
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }
}

// The time-out counts anew for each line, not for the whole; text after the last newline comes
// from the buffer.
std::string RunningTool::ReadRest(int timeout_ms) {
  std::string rest;
  while (auto line = ReadLine(timeout_ms)) rest += *line + "\n";
  rest += buffer_;
  buffer_.clear();
  return rest;
}

void RunningTool::Signal(int sig) {
  // Once reaped, the number may belong to another process.
  if (!reaped_) kill(pid_, sig);
}

int RunningTool::Wait(int timeout_ms) {
  if (reaped_) return -1;
  int status = 0;
  for (int waited = 0; waited <= timeout_ms; waited += 10) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped_ = true;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  reaped_ = true;
  return -1;
}

}  // namespace vtx::testing

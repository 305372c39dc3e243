// The benchmark's clean-up whatever way it ends.  Its agents run in
// sessions of their own, so an interrupt or a kill of the benchmark alone
// would leave them, their namespace and their folders behind.  A small child
// in a session of its own waits on a pipe that only this process writes;
// the pipe closes when we end, by a return, an exit, a signal or SIGKILL
// alike, and the child then kills what is left in the namespace, deletes
// it and removes the folders it was told of.
#pragma once

#include <sys/types.h>

#include <string>

namespace vtx::bench {

class ExitCleanup {
 public:
  ExitCleanup() = default;
  // Closes the pipe and waits until the child has cleaned up.
  ~ExitCleanup();
  ExitCleanup(const ExitCleanup&) = delete;
  ExitCleanup& operator=(const ExitCleanup&) = delete;

  // Starts the child for the namespace netns; false with *why when it
  // could not be started.
  bool Start(const std::string& netns, std::string* why);
  // A folder the child removes (with everything in it) once we have ended.
  void Add(const std::string& folder);

 private:
  pid_t child_ = -1;
  int pipe_ = -1;  // the writing end
};

}  // namespace vtx::bench

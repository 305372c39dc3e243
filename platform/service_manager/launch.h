// Starts a program detached from the caller, as a service manager starts a
// service: in a session of its own (it is not the caller's child and does
// not end with the caller), standard input from /dev/null, standard output
// and error appended to an output file, no other descriptor inherited,
// signal dispositions and mask reset, working folder "/".  The umask is the
// caller's: the services set the modes of their files themselves.
//
// Threads: safe to call from any thread of a multi-threaded process (the
// forked children call only async-signal-safe functions).
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace vtx::platform {

struct LaunchRequest {
  std::vector<std::string> argv;  // argv[0] is the program's path
  std::vector<std::string> env;   // "NAME=value" entries
  // Opened for appending before the process is made, created with mode
  // 0640 when missing; a link or anything but a regular file there fails
  // the launch.
  std::string output_path;
};

// Launches the program.  on_created runs once the process exists and before
// it execs, with its pid (so a record of it exists before the program can
// act); when it returns false the process ends without running the program.
// Returns the pid once the exec succeeded; false with *error ("cannot start
// PROGRAM: reason") when the output file cannot be opened, the process could
// not be made or the exec failed.
bool LaunchDetached(const LaunchRequest& request,
                    const std::function<bool(pid_t, std::string*)>& on_created, pid_t* pid,
                    std::string* error);

// ImagePath of a service definition as a command line: environment
// references %NAME% are expanded (unknown ones stay as written, "%%" is a
// "%"); a program in double quotes may be followed by arguments separated
// by blanks; an unquoted text is the program alone, blanks included.
std::vector<std::string> ImagePathCommand(const std::string& image_path);

}  // namespace vtx::platform

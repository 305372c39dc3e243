// Runs one of our programs as a child process and collects what it did.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace vtx::testing {

struct ProgramResult {
  int exit_status = -1;  // 0..255, or -1 when it did not exit normally
  int term_signal = 0;   // the signal that ended it, 0 when it exited
  std::string out;       // standard output
  std::string err;       // standard error
};

// Path of a program of this build (build/bin/NAME).
std::string ProgramPath(const std::string& name);

// Runs program with args; env entries are set (or, with an empty value
// "NAME=", removed) on top of this process's environment.  stdin_text is fed
// to the program's standard input.  Kills it after timeout_seconds.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env = {},
                         const std::string& stdin_text = "", int timeout_seconds = 60);

}  // namespace vtx::testing

// The command line of vtx-reg, modelled on reg.exe: a verb, its positional
// arguments and switches.  Switches are case-insensitive and start with "/"
// or "-".  An argument starting with "/" that is not a known switch is taken
// as a positional argument, so that absolute file names work.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vtx::tools {

struct RegArgs {
  std::string verb;                       // query, add, delete, export, import
  std::vector<std::string> positional;    // KEY, or KEY FILE, or FILE
  std::optional<std::string> value_name;  // /v NAME; "" for /ve (the default value)
  std::optional<std::string> type;        // /t
  std::optional<std::string> data;        // /d
  bool force = false;                     // /f
  bool overwrite_file = false;            // /y
  bool regedit5 = false;                  // /5: export as Version 5.00 (UTF-16LE)
  bool help = false;                      // --help, -h, /?
};

// Fills args from argv[1..]; false with *error set when the arguments do not
// fit a verb.  A request for help in place of the verb or of a switch
// succeeds whatever else is there.
bool ParseRegArgs(int argc, char** argv, RegArgs* args, std::string* error);

// The usage text, ending in a newline.
const char* RegUsage();

}  // namespace vtx::tools

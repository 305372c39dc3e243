// vtx-reg: query and edit the machine registry from the command line, in the
// manner of reg.exe.
#include <exception>
#include <iostream>

#include "tools/vtx-reg/reg_args.h"
#include "tools/vtx-reg/reg_commands.h"

namespace {

int Run(int argc, char** argv) {
  vtx::tools::RegArgs args;
  std::string error;
  if (!vtx::tools::ParseRegArgs(argc, argv, &args, &error)) {
    std::cerr << "vtx-reg: " << error << "\n" << vtx::tools::RegUsage();
    return 1;
  }
  if (args.help) {
    std::cout << vtx::tools::RegUsage();
    return 0;
  }
  return vtx::tools::RunRegCommand(args, std::cout, std::cerr);
}

}  // namespace

int main(int argc, char** argv) {
  // The last resort: whatever escapes ends in a message, never an abort.
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "vtx-reg: " << e.what() << "\n";
  }
  return 1;
}

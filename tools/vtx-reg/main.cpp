// vtx-reg: query and edit the machine registry from the command line, in the
// manner of reg.exe.
#include <iostream>

#include "tools/vtx-reg/reg_args.h"
#include "tools/vtx-reg/reg_commands.h"

int main(int argc, char** argv) {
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

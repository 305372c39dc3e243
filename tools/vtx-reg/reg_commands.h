// The verbs of vtx-reg over the machine registry.  Each returns the exit
// status (0 or 1) and writes what it shows to out, problems to err as one
// line "vtx-reg: ...".
#pragma once

#include <ostream>

#include "tools/vtx-reg/reg_args.h"

namespace vtx::tools {

int RunRegCommand(const RegArgs& args, std::ostream& out, std::ostream& err);

}  // namespace vtx::tools

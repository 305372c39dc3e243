// The command line of vtx-db: a verb, its positional arguments and the
// switches --json, --csv (stats only), --stats and --out (report only)
// and --help.
#pragma once

#include <string>
#include <vector>

namespace vtx::tools {

struct DbArgs {
  std::string verb;                     // info, records, engine, info-blocks, devices, ...
  std::vector<std::string> positional;  // FILE, or FILE SECTION
  bool json = false;
  bool csv = false;
  bool help = false;
  std::string stats;  // report: --stats FILE.zs3
  std::string out;    // report: --out DIR
};

// Fills args from argv[1..]; false with *error set when they fit no verb.
// --help anywhere succeeds whatever else is there.
bool ParseDbArgs(int argc, char** argv, DbArgs* args, std::string* error);

// The usage text, ending in a newline.
const char* DbUsage();

}  // namespace vtx::tools

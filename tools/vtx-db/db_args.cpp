#include "tools/vtx-db/db_args.h"

#include <string_view>

namespace vtx::tools {

const char* DbUsage() {
  return "usage: vtx-db info        FILE          [--json]\n"
         "       vtx-db records     FILE SECTION  [--json]\n"
         "       vtx-db engine      FILE          [--json]\n"
         "       vtx-db info-blocks FILE          [--json]\n"
         "\n"
         "Shows what a database file (.zdb) holds; never changes it.\n"
         "\n"
         "  info     the file header, then each section with its block chain\n"
         "           (newest block first) and totals\n"
         "  records  every record of SECTION (an index or a title) with its packed\n"
         "           address and a hex dump; a section without a fixed record size\n"
         "           is shown as its blocks' used areas in 64-byte chunks\n"
         "  engine   the engine header kept in the user header area, field by field\n"
         "  info-blocks  the information blocks of the cycles, newest first, with\n"
         "           their messages\n"
         "  --json   the same as one JSON document\n"
         "\n"
         "Exit status: 0 done, 1 the file could not be read, 2 wrong arguments.\n";
}

bool ParseDbArgs(int argc, char** argv, DbArgs* args, std::string* error) {
  *args = DbArgs{};
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--help" || a == "-h") {
      args->help = true;
      return true;
    }
    if (a == "--json") {
      args->json = true;
    } else if (a.size() > 1 && a[0] == '-') {
      *error = "unknown option '" + std::string(a) + "'";
      return false;
    } else {
      words.emplace_back(a);
    }
  }
  if (words.empty()) {
    *error = "no command given";
    return false;
  }
  args->verb = words[0];
  args->positional.assign(words.begin() + 1, words.end());
  size_t wanted = 0;
  if (args->verb == "info" || args->verb == "engine" || args->verb == "info-blocks") {
    wanted = 1;
  } else if (args->verb == "records") {
    wanted = 2;
  } else {
    *error = "unknown command '" + args->verb + "'";
    return false;
  }
  if (args->positional.size() != wanted) {
    *error = args->verb + (wanted == 1 ? " takes FILE" : " takes FILE SECTION");
    return false;
  }
  return true;
}

}  // namespace vtx::tools

#include "tools/vtx-reg/reg_args.h"

#include <string_view>

namespace vtx::tools {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

struct VerbRule {
  const char* verb;
  size_t positional;     // how many positional arguments it takes
  const char* switches;  // the switches it accepts, each followed by a space
};

constexpr VerbRule kVerbs[] = {
    {"query", 1, "v ve "}, {"add", 1, "v ve t d f "}, {"delete", 1, "v ve f "},
    {"export", 2, "y 5 "}, {"import", 1, ""},
};

constexpr std::string_view kAllSwitches = "v ve t d f y 5 ";

bool Accepts(std::string_view list, const std::string& name) {
  // The name is matched as a whole word: the first test covers the head of the list, the second
  // the rest. Thus "e" is not found inside "ve ".
  return list.find(name + " ") == 0 || list.find(" " + name + " ") != std::string_view::npos;
}

bool IsHelp(std::string_view arg) {
  std::string a = Lower(arg);
  return a == "--help" || a == "-h" || a == "/?" || a == "-?" || a == "/h";
}

}  // namespace

const char* RegUsage() {
  return "usage: vtx-reg query  KEY [/v NAME | /ve]\n"
         "       vtx-reg add    KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f]\n"
         "       vtx-reg delete KEY [/v NAME | /ve] /f\n"
         "       vtx-reg export KEY FILE [/y] [/5]\n"
         "       vtx-reg import FILE\n"
         "\n"
         "Edits the machine registry kept in $VTX_STATE_DIR/registry/HKLM.reg\n"
         "(VTX_STATE_DIR defaults to /var/lib/vantorix).\n"
         "\n"
         "  KEY      HKLM\\PATH or HKEY_LOCAL_MACHINE\\PATH; no other root is kept here\n"
         "  /v NAME  the value NAME; /ve the default (unnamed) value\n"
         "  /t TYPE  REG_SZ (the default), REG_EXPAND_SZ, REG_DWORD or REG_BINARY\n"
         "  /d DATA  text; a REG_DWORD in decimal or 0x hex; a REG_BINARY as hex\n"
         "           digits such as 0102ab\n"
         "  /f       add: overwrite an existing value; delete: required, as there\n"
         "           is no prompt to confirm\n"
         "  /y       export: overwrite an existing FILE\n"
         "  /5       export: write the form of Windows' registry editor, \"Windows\n"
         "           Registry Editor Version 5.00\" in UTF-16LE, instead of REGEDIT4\n"
         "\n"
         "add without /v or /ve creates the key only.  import merges a registry\n"
         "file, REGEDIT4 or Version 5.00 (UTF-16LE with its byte-order mark, or\n"
         "UTF-8; its texts must fit Windows-1252, the hive's code page), a regular\n"
         "file of at most 64 MiB; [-KEY] deletes a key and \"NAME\"=- a value.\n"
         "export writes FILE (mode 0640) in one step and never through a link,\n"
         "FIFO or device.  A string value is its text up to the first NUL; export\n"
         "keeps the stored bytes.  Switches may start with / or -\n"
         "and ignore letter case.  Exit status 0 on success, 1 on error.\n";
}

bool ParseRegArgs(int argc, char** argv, RegArgs* args, std::string* error) {
  if (argc >= 2 && IsHelp(argv[1])) {
    args->help = true;
    return true;
  }
  if (argc < 2) {
    *error = "no command given";
    return false;
  }
  args->verb = Lower(argv[1]);
  const VerbRule* rule = nullptr;
  for (const VerbRule& r : kVerbs) {
    if (args->verb == r.verb) rule = &r;
  }
  if (!rule) {
    *error = "unknown command '" + std::string(argv[1]) + "'";
    return false;
  }
  for (int i = 2; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (IsHelp(arg)) {
      args->help = true;
      return true;
    }
    bool looks_like_switch = arg.size() > 1 && (arg[0] == '/' || arg[0] == '-');
    std::string name = looks_like_switch ? Lower(arg.substr(1)) : "";
    if (!looks_like_switch || !Accepts(kAllSwitches, name)) {
      if (looks_like_switch && arg[0] == '-') {
        *error = "unknown switch '" + std::string(arg) + "'";
        return false;
      }
      args->positional.emplace_back(arg);
      continue;
    }
    if (!Accepts(rule->switches, name)) {
      *error = "switch '" + std::string(arg) + "' does not apply to " + args->verb;
      return false;
    }
    std::optional<std::string>* slot = nullptr;
    if (name == "v" || name == "ve") {
      slot = &args->value_name;
    } else if (name == "t") {
      slot = &args->type;
    } else if (name == "d") {
      slot = &args->data;
    }
    if (slot) {
      if (slot->has_value()) {
        *error = name == "v" || name == "ve" ? "give /v or /ve once"
                                             : "switch '" + std::string(arg) + "' given twice";
        return false;
      }
      if (name == "ve") {
        *slot = "";
        continue;
      }
      if (i + 1 >= argc) {
        *error = "switch '" + std::string(arg) + "' needs an argument";
        return false;
      }
      *slot = argv[++i];
    } else if (name == "f") {
      args->force = true;
    } else if (name == "y") {
      args->overwrite_file = true;
    } else if (name == "5") {
      args->regedit5 = true;
    }
  }
  if (args->positional.size() != rule->positional) {
    *error = args->verb + " takes " +
             (rule->positional == 2    ? "KEY and FILE"
              : args->verb == "import" ? "one FILE"
                                       : "one KEY");
    return false;
  }
  if (args->verb == "add" && !args->value_name && (args->type || args->data)) {
    *error = "/t and /d need /v NAME or /ve";
    return false;
  }
  if (args->verb == "delete" && !args->force) {
    *error = "delete needs /f, as there is no prompt to confirm";
    return false;
  }
  return true;
}

}  // namespace vtx::tools

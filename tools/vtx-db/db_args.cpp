#include "tools/vtx-db/db_args.h"

#include <string_view>

namespace vtx::tools {

const char* DbUsage() {
  return "usage: vtx-db info        FILE          [--json]\n"
         "       vtx-db records     FILE SECTION  [--json]\n"
         "       vtx-db engine      FILE          [--json]\n"
         "       vtx-db info-blocks FILE          [--json]\n"
         "       vtx-db devices     FILE          [--json]\n"
         "       vtx-db users       FILE          [--json]\n"
         "       vtx-db domains     FILE          [--json]\n"
         "       vtx-db monitors    FILE          [--json]\n"
         "       vtx-db events      FILE          [--json]\n"
         "       vtx-db history     FILE DEVICE   [--json]\n"
         "       vtx-db usage       FILE USER     [--json]\n"
         "       vtx-db stats       FILE.zs3      [--json | --csv]\n"
         "       vtx-db plot        FILE.zs3 OUT.svg\n"
         "       vtx-db report      FILE [--stats FILE.zs3] --out DIR\n"
         "\n"
         "Shows what a database file (.zdb) or a statistics file (.zs3) holds;\n"
         "never changes it.\n"
         "\n"
         "  info     the file header, then each section with its block chain\n"
         "           (newest block first) and totals\n"
         "  records  every record of SECTION (an index or a title) with its packed\n"
         "           address and a hex dump; a section without a fixed record size\n"
         "           is shown as its blocks' used areas in 64-byte chunks\n"
         "  engine   the engine header kept in the user header area, field by field\n"
         "  info-blocks  the information blocks of the cycles, newest first, with\n"
         "           their messages\n"
         "  devices  the stored device records, one line each, in the order records\n"
         "           shows them, deleted ones marked\n"
         "  users    the same for the stored user records\n"
         "  domains  the stored domain and workgroup records, the built-in ones\n"
         "           included\n"
         "  monitors the stored monitors: kind, flags, probe budget, state, IPv4\n"
         "           range with the addresses left out of it, and ports\n"
         "  events   the events the last cycle stored (the block EventsAddress\n"
         "           names): kind, flags, subject and monitor by name, value, the\n"
         "           refused ports and probed address of the data, and text\n"
         "  history  a device (a name in any letter case, or its id): its current\n"
         "           basic and extended state, then its earlier states newest first\n"
         "           with their times and the fields that differ from the next\n"
         "           newer state (old → new)\n"
         "  usage    a user (name or id): the devices the user was seen on, newest\n"
         "           first, and the device states linked to the user\n"
         "  stats    a statistics file: its title, revision, columns and value\n"
         "           width, then one line per record (a 4-byte column named Time as\n"
         "           \"yyyy-mm-dd hh:nn\"; the engine's file: time, devices, users)\n"
         "  plot     the same file drawn as an SVG image into OUT.svg: every value\n"
         "           column over time, with a legend (a file at OUT.svg is replaced;\n"
         "           a link there is refused)\n"
         "  report   the database as a static HTML report in DIR (index.html, made\n"
         "           when missing; a link or a non-folder at DIR is refused): overview,\n"
         "           device table, each device's state and history, users with the\n"
         "           devices they used, the last cycle's events, and with --stats the\n"
         "           statistics file as a chart; it needs no server and fetches nothing\n"
         "  --json   the same as one JSON document\n"
         "  --csv    stats only: the records as CSV, a line of column names first\n"
         "\n"
         "Names are shown as UTF-8 (the file keeps Windows-1252); in the plain listing\n"
         "control characters appear as \\xNN, and \"-\" stands for an empty name and\n"
         "a time that never was.  With --json, devices, users, domains and monitors\n"
         "give an array of objects, history, usage and events one object; a time is \"yyyy-mm-dd "
         "hh:nn:ss\" or "
         "null, its stored\n"
         "value beside it in KEY_packed; flags and status words are numbers:\n"
         "  devices  record_address name description device_id type type_name domain_id\n"
         "           domain_name device_flags address reach_status presence_alert\n"
         "           online_seconds offline_seconds created_date last_online_time\n"
         "           confirmed_time deleted (address and domain_name may be null)\n"
         "  users    the same, and cycle_uses usage_count\n"
         "  domains  record_address name dns_suffix domain_id domain_flags\n"
         "           created_date last_seen_time active_seconds inactive_seconds\n"
         "           deleted\n"
         "  monitors record_address monitor_id kind kind_name monitor_flags\n"
         "           flag_names probe_budget monitor_state range_first range_last\n"
         "           excluded[] ports[] deleted\n"
         "  events   events_address events_block_size used_length fixed_time\n"
         "           events[{offset length code kind kind_name flags flag_names\n"
         "           subject_id subject{type id name deleted} monitor{id kind\n"
         "           kind_name deleted} value data[] ports[] address text}] error\n"
         "  history  device{record_address name device_id type type_name\n"
         "           history_count deleted}, basic and extended: {states error};\n"
         "           a state: address (null: the current one) current state_time\n"
         "           [confirmed_time: basic only] fields{NAME: value}\n"
         "           changes[{field old new}] (against the next newer state)\n"
         "  stats    revision columns width value_size title names[] header_size\n"
         "           record_size record_count records[{KEY: value, a time also\n"
         "           KEY_packed}] (KEY: the column name in lower case, column_N when\n"
         "           empty or taken) trailing_bytes error\n"
         "  usage    user{record_address name device_id domain_id domain_name\n"
         "           usage_count history_count deleted}, devices[{device_id name\n"
         "           block_address slot state state_address state_time\n"
         "           confirmed_time}], states[{address device_id device_name user_id\n"
         "           state_time confirmed_time}], usage_error, states_error\n"
         "\n"
         "Exit status: 0 done, 1 the file could not be read, the device or user is not\n"
         "stored, a chain is broken, loops or leaves its section, or a record or the\n"
         "events block does not hold together (what could be read is shown), or a\n"
         "statistics file is truncated, is no statistics file or ends in a partial\n"
         "record (the whole records are shown), 2 wrong arguments.\n";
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
    } else if (a == "--csv") {
      args->csv = true;
    } else if (a == "--stats" || a == "--out") {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        *error = std::string(a) + " takes a file name";
        return false;
      }
      (a == "--stats" ? args->stats : args->out) = argv[++i];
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
  if (args->verb == "info" || args->verb == "engine" || args->verb == "info-blocks" ||
      args->verb == "devices" || args->verb == "users" || args->verb == "domains" ||
      args->verb == "monitors" || args->verb == "events" || args->verb == "stats" ||
      args->verb == "report") {
    wanted = 1;
  } else if (args->verb == "records" || args->verb == "history" || args->verb == "usage" ||
             args->verb == "plot") {
    wanted = 2;
  } else {
    *error = "unknown command '" + args->verb + "'";
    return false;
  }
  if (args->csv && args->verb != "stats") {
    *error = "--csv is for stats only";
    return false;
  }
  if (args->csv && args->json) {
    *error = "--json and --csv exclude each other";
    return false;
  }
  if ((!args->stats.empty() || !args->out.empty()) && args->verb != "report") {
    *error = "--stats and --out are for report only";
    return false;
  }
  if (args->verb == "report" && (args->out.empty() || args->json)) {
    *error = args->json ? "report writes HTML; --json is not for it" : "report takes --out DIR";
    return false;
  }
  if (args->verb == "plot" && args->json) {
    *error = "plot writes an SVG image; --json is not for it";
    return false;
  }
  if (args->positional.size() != wanted) {
    const char* second = args->verb == "records"   ? " SECTION"
                         : args->verb == "history" ? " DEVICE"
                         : args->verb == "plot"    ? " OUT.svg"
                                                   : " USER";
    *error = args->verb + " takes FILE" + (wanted == 1 ? "" : second);
    return false;
  }
  return true;
}

}  // namespace vtx::tools

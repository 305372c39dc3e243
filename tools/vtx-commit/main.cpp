// vtx-commit: writes a commit file for the engine, as the administration
// client would, or lists the records of one.
#include <charconv>
#include <exception>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/vtx-commit/commit_tool.h"
#include "tools/vtx-commit/monitor_args.h"

namespace {

constexpr const char* kUsage =
    "usage: vtx-commit FILE ignore NAME...       the ignore list becomes NAME... (at most 28)\n"
    "       vtx-commit FILE engine --log-level N [--scan-interval MINUTES]\n"
    "                          [--echo-timeout MS] [--computer-echo-retries N]\n"
    "                          [--device-echo-retries N]\n"
    "                                            the engine settings: the engine's defaults\n"
    "                                            with these values\n"
    "       vtx-commit FILE monitor --id N --kind K [--flags HEX] [--budget SECONDS]\n"
    "                          [--range FIRST-LAST [--exclude ADDRESS]...] [--ports P,P,...]\n"
    "                                            a monitor, new or replacing the one of id N:\n"
    "                                            kind 192 probes the ports of each address of\n"
    "                                            its range, 193 watches users (the engine takes\n"
    "                                            no other kind from a commit file)\n"
    "       vtx-commit FILE device-monitors --device-id N --monitors ID,... [--monitors2 ID,...]\n"
    "                                            the monitors assigned to the stored device N\n"
    "       vtx-commit FILE dump                 list the records: kind, committer, length\n"
    "options: --append           add the record to FILE instead of replacing it\n"
    "         --committer NAME   who commits (default \"vtx-commit\")\n"
    "         --help\n"
    "FILE is normally commit.bdat in the engine's database folder; it is replaced in\n"
    "one step, so the engine never reads half a file.  FILE must be a regular file or\n"
    "missing (a link, FIFO or device is refused) and at most 1024 MiB, as the engine\n"
    "reads no larger one.\n";

// What Parse collects and Run acts on. The option groups of the commands are kept apart so that
// Parse can tell when an option was given to the wrong command.
struct Args {
  std::vector<std::string> positional;  // FILE, command, names
  bool append = false, help = false;
  std::string committer = "vtx-commit";
  vtx::tools::EngineSettingsArgs engine;
  vtx::tools::MonitorArgs monitor;
  vtx::tools::DeviceMonitorArgs device;
};

// Accepts the text only when all of it is a number within min and max: "12x" fails because the
// conversion stops before the x, and a value too large for T fails through ec. *out is left
// untouched on failure, so an option that was refused does not look set.
template <class T>
bool ParseNumber(std::string_view text, T min, T max, std::optional<T>* out) {
  T v{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < min || v > max) return false;
  *out = v;
  return true;
}

// Works in two passes: the loop sorts the arguments into options and positional words, then the
// command is checked against the options seen. Options may therefore stand before or after the
// command. *error must be empty on entry, because the loop reads it to tell a bad monitor option
// from an unknown one.
bool Parse(int argc, char** argv, Args* a, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // An option given last has no value, matches none of the branches that need one, and ends up
    // in the "missing value" message below.
    bool has_value = i + 1 < argc;
    if (arg == "--help" || arg == "-h") {
      a->help = true;
    } else if (arg == "--append") {
      a->append = true;
    } else if (arg == "--committer" && has_value) {
      a->committer = argv[++i];
    } else if (arg == "--log-level" && has_value) {
      if (!ParseNumber<int>(argv[++i], 0, 9, &a->engine.log_level)) {
        *error = "--log-level takes 0 to 9";
        return false;
      }
    } else if (arg == "--scan-interval" && has_value) {
      if (!ParseNumber<uint32_t>(argv[++i], 1, 0xFFFFFFFFu, &a->engine.scan_interval)) {
        *error = "--scan-interval takes a number of minutes from 1";
        return false;
      }
    } else if (arg == "--echo-timeout" && has_value) {
      if (!ParseNumber<uint32_t>(argv[++i], 1, 60000, &a->engine.echo_timeout)) {
        *error = "--echo-timeout takes 1 to 60000 milliseconds";
        return false;
      }
    } else if ((arg == "--computer-echo-retries" || arg == "--device-echo-retries") && has_value) {
      auto* field = arg == "--computer-echo-retries" ? &a->engine.computer_echo_retries
                                                     : &a->engine.device_echo_retries;
      if (!ParseNumber<int>(argv[++i], 0, 9, field)) {
        *error = std::string(arg) + " takes 0 to 9";
        return false;
      }
    } else if (bool used = false; ParseMonitorOption(arg, has_value ? argv[i + 1] : nullptr,
                                                     &a->monitor, &a->device, &used, error)) {
      // Skips the value, which ParseMonitorOption has read but cannot step over itself.
      ++i;
    } else if (!error->empty()) {
      // A text in *error means that the option was known and its value bad; without one the
      // argument goes on to the tests below.
      return false;
    } else if (arg.starts_with("--")) {
      *error = "unknown option or missing value: " + std::string(arg);
      return false;
    } else {
      a->positional.emplace_back(arg);
    }
  }
  // Help needs neither FILE nor a command, so it is answered before they are counted. A bad option
  // anywhere on the line has already failed by now.
  if (a->help) return true;
  if (a->positional.size() < 2) {
    *error = "FILE and a command are needed";
    return false;
  }
  const std::string& command = a->positional[1];
  const bool engine_options = a->engine.any();
  const bool monitor_options = a->monitor.any, device_options = a->device.any;
  const bool other_options = monitor_options || device_options;
  const bool two = a->positional.size() == 2;
  // Each command accepts only its own options, so a misplaced one is an error and not silently
  // ignored. An unknown command matches none of these lines and reaches the common message.
  if (command == "ignore" && a->positional.size() > 2 && !engine_options && !other_options)
    return true;
  // The log level is required here, not in EnginePayload: "engine --scan-interval 5" alone is
  // refused.
  if (command == "engine" && two && a->engine.log_level && !other_options) return true;
  // A missing --id or --kind is not noticed here; MonitorPayload reports it with a more exact
  // message.
  if (command == "monitor" && two && !engine_options && !device_options) return true;
  if (command == "device-monitors" && two && !engine_options && !monitor_options) return true;
  // A dump only reads, so --append has no meaning for it.
  if (command == "dump" && two && !engine_options && !other_options && !a->append) return true;
  *error = "wrong arguments for '" + command + "'";
  return false;
}

int Fail(const std::string& error) {
  std::cerr << "vtx-commit: " << error << "\n";
  return 1;
}

// Carries out one command and returns the exit status: 0 when done, 1 when the work failed, 2 when
// the arguments were wrong. The new content is built completely in memory before the file is
// written, so a refused payload, committer or append leaves the file as it was.
int Run(int argc, char** argv) {
  using namespace vtx::tools;
  Args args;
  std::string error;
  if (!Parse(argc, argv, &args, &error)) {
    std::cerr << "vtx-commit: " << error << "\n" << kUsage;
    return 2;
  }
  if (args.help) {
    std::cout << kUsage;
    return 0;
  }
  const std::string& path = args.positional[0];
  const std::string& command = args.positional[1];

  std::string bytes;
  // Only a dump and an append need what the file holds; a replacement
  // checks the name when it writes.
  if ((command == "dump" || args.append) && !ReadCommitFile(path, args.append, &bytes, &error)) {
    return Fail(error);
  }
  // The whole records are listed even when the file ends badly; the leftover bytes then turn the
  // exit status into 1.
  if (command == "dump") {
    size_t left = DumpCommitFile(bytes, std::cout);
    if (left == 0) return 0;
    return Fail(path + ": the last " + std::to_string(left) + " bytes do not form a whole record");
  }

  std::string payload, kind;
  if (command == "ignore") {
    kind = "_Ignore";
    // Parse has made sure that at least one name follows the command, so begin() + 2 lies before
    // the end.
    payload = IgnorePayload({args.positional.begin() + 2, args.positional.end()}, &error);
  } else if (command == "monitor") {
    kind = "Monitor";
    payload = MonitorPayload(args.monitor, &error);
    // A missing kind becomes 0 here, but then the payload is empty and no note is printed. The
    // note is not an error: a monitor of kind 2 is still written.
    const uint8_t k = args.monitor.kind.value_or(0);
    if (!payload.empty() && k != 192 && k != 193) {
      std::cerr << "vtx-commit: note: the engine drops commit records of monitor kind " << int{k}
                << " (\"Monitor object dropped\"); it keeps kinds 192 and 193\n";
    }
  } else if (command == "device-monitors") {
    kind = "DD_Monitor";
    payload = DeviceMonitorsPayload(args.device, &error);
  } else {
    kind = "_Engine";
    payload = EnginePayload(args.engine);
  }
  // An empty payload means its builder has already set the error, so CommitRecord is skipped to
  // keep that message. Both failures then leave by the same return.
  std::string record = payload.empty() ? "" : CommitRecord(kind, args.committer, payload, &error);
  if (record.empty()) return Fail(error);

  // Records are found by walking from the start of the file, so one placed behind an incomplete
  // record could not be found at its true beginning.
  if (args.append && !bytes.empty() && LeftOverBytes(bytes) != 0) {
    return Fail(path + " does not end with a whole record; nothing appended");
  }
  // An append also rewrites the whole file, old bytes first, and so gets the same one-step
  // replacement as a new file.
  if (!WriteCommitFileAtomically(path, bytes + record, &error)) return Fail(error);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The last resort: whatever escapes ends in a message, never an abort.
  try {
    // The handler for bad_alloc must stay first, since it derives from std::exception and the
    // general one would catch it.
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    return Fail("out of memory");
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

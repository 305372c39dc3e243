#include "tools/vtx-reg/reg_commands.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <new>
#include <string_view>

#include "platform/registry/hive.h"
#include "platform/registry/registry.h"
#include "platform/registry/regular_file.h"

namespace vtx::tools {
namespace {

using platform::Registry;
using platform::RegistryError;

// Not derived from std::exception, so a handler for that type does not catch it; it has to be
// caught by name, as RunRegCommand does.
struct Failure {
  std::string message;
};

constexpr std::string_view kRootName = "HKEY_LOCAL_MACHINE";
// As the hive itself: an export shows no one more than the hive does.
constexpr mode_t kExportFileMode = 0640;

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The key as the Registry takes it; refuses any root but the machine's.
std::string CheckKey(const std::string& key) {
  // Without a backslash find gives npos and substr takes the whole text, so a bare "HKLM" passes.
  // The comparison is of the whole first part: "HKLMX\A" is refused.
  std::string root = Upper(key.substr(0, key.find('\\')));
  if (root != "HKLM" && root != kRootName) {
    throw Failure{"only HKLM (HKEY_LOCAL_MACHINE) keys are kept here, not '" + key + "'"};
  }
  return key;
}

// Takes a path below the root, such as "A\B"; an empty one is the root itself.
std::string Shown(const std::string& path) {
  return path.empty() ? std::string(kRootName) : std::string(kRootName) + "\\" + path;
}

std::string ValueShown(const std::string& name) {
  return name.empty() ? "the default value" : "the value '" + name + "'";
}

const char* TypeName(uint32_t type) {
  // The position in the list is the type code, REG_DWORD being 4, so entries must not be reordered
  // or left out.
  static const char* const kNames[] = {"REG_NONE",
                                       "REG_SZ",
                                       "REG_EXPAND_SZ",
                                       "REG_BINARY",
                                       "REG_DWORD",
                                       "REG_DWORD_BIG_ENDIAN",
                                       "REG_LINK",
                                       "REG_MULTI_SZ",
                                       "REG_RESOURCE_LIST",
                                       "REG_FULL_RESOURCE_DESCRIPTOR",
                                       "REG_RESOURCE_REQUIREMENTS_LIST",
                                       "REG_QWORD"};
  // Null for codes of 12 and above, for which PrintValue makes up a name from the number.
  return type < std::size(kNames) ? kNames[type] : nullptr;
}

bool IsString(uint32_t type) {
  return type == platform::kRegSz || type == platform::kRegExpandSz;
}

std::string DataText(uint32_t type, const std::vector<uint8_t>& data) {
  char buf[16];
  if (IsString(type)) return platform::StringValueText(data);
  // A REG_DWORD of any other length is shown as plain bytes further down, so odd data stays
  // visible.
  if (type == platform::kRegDword && data.size() == 4) {
    // The lowest byte comes first: 01 02 00 00 is 0x201. The casts keep the top byte from being
    // shifted into the sign bit of an int.
    uint32_t v = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                 static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
    std::snprintf(buf, sizeof buf, "0x%x", v);
    return buf;
  }
  std::string out;
  // Two digits per byte without separators, a form that ParseBinary accepts back.
  for (uint8_t b : data) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    out += buf;
  }
  return out;
}

// The name as stored, whatever case the user typed.
std::string StoredName(const Registry& reg, const std::string& name) {
  // Only ASCII letters are folded. A name with no match is returned as given.
  for (const std::string& stored : reg.GetValueNames()) {
    if (Upper(stored) == Upper(name)) return stored;
  }
  return name;
}

// Bytes of a string value that follow its first NUL: no reader uses them.
size_t IgnoredBytes(uint32_t type, const std::vector<uint8_t>& data) {
  if (!IsString(type)) return 0;
  // The bytes "ab", NUL, "cd" have a text of 2, so 5 - 2 - 1 = 2 are ignored. Without a NUL the
  // text fills the data and the result is 0, which also keeps the subtraction from wrapping.
  size_t text = platform::StringValueText(data).size();
  return text < data.size() ? data.size() - text - 1 : 0;
}

void PrintValue(const Registry& reg, const std::string& given, std::ostream& out,
                std::ostream& err) {
  std::string name = StoredName(reg, given);
  uint32_t type = 0;
  std::vector<uint8_t> data = reg.ReadRaw(name, &type);
  // A type without a name is shown by number: 12 becomes REG_TYPE_0xC.
  std::string type_text = TypeName(type) ? TypeName(type) : "REG_TYPE_0x" + [type] {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%X", type);
    return std::string(buf);
  }();
  out << "    " << (name.empty() ? "(Default)" : name) << "    " << type_text << "    "
      << DataText(type, data) << "\n";
  // The note goes to err so that the listing on out keeps its form.
  if (size_t ignored = IgnoredBytes(type, data); ignored > 0) {
    err << "vtx-reg: note: " << ValueShown(name) << " holds " << ignored
        << " bytes after its first NUL; every reader ignores them\n";
  }
}

int Query(const RegArgs& args, std::ostream& out, std::ostream& err) {
  platform::ForbidRegistryWrites();
  Registry reg;
  std::string key = CheckKey(args.positional[0]);
  if (!reg.OpenKeyReadOnly(key)) throw Failure{"the key " + key + " does not exist"};
  std::string path = reg.CurrentPath();
  // Tested before the heading is written, so a missing value leaves out empty.
  if (args.value_name && !reg.ValueExists(*args.value_name)) {
    throw Failure{ValueShown(*args.value_name) + " does not exist under " + Shown(path)};
  }
  out << "\n" << Shown(path) << "\n";
  if (args.value_name) {
    PrintValue(reg, *args.value_name, out, err);
    out << "\n";
    return 0;
  }
  for (const std::string& name : reg.GetValueNames()) PrintValue(reg, name, out, err);
  out << "\n";
  // Subkeys are listed by path only, one level deep; their values are not read.
  for (const std::string& sub : reg.GetKeyNames()) out << Shown(path) << "\\" << sub << "\n";
  return 0;
}

uint32_t ParseDword(const std::string& text) {
  std::string_view digits = text;
  int base = 10;
  // "0x" alone is too short for the prefix, stays decimal and is refused at the "x".
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits.remove_prefix(2);
    base = 16;
  }
  if (digits.empty()) throw Failure{"REG_DWORD data '" + text + "' is not a number"};
  uint64_t v = 0;
  for (char c : digits) {
    // 99 is above either base, so one comparison refuses both a foreign character and a hex letter
    // in a decimal number.
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : 99;
    if (d >= base) throw Failure{"REG_DWORD data '" + text + "' is not a number"};
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    // Checked after every digit, so v is at most 0xffffffff before the next step and the 64-bit
    // product cannot wrap, however long the text. 4294967296 is refused at its last digit.
    if (v > 0xffffffffu) throw Failure{"REG_DWORD data '" + text + "' is above 0xffffffff"};
  }
  return static_cast<uint32_t>(v);
}

std::vector<uint8_t> ParseBinary(const std::string& text) {
  auto digit = [&](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw Failure{"REG_BINARY data '" + text + "' is not hex digits"};
  };
  // Keeps text[i + 1] below within the text. Empty text passes and gives a value of no bytes.
  if (text.size() % 2 != 0) {
    throw Failure{"REG_BINARY data '" + text + "' needs two hex digits per byte"};
  }
  std::vector<uint8_t> out;
  for (size_t i = 0; i < text.size(); i += 2) {
    // "0102ab" becomes 01 02 AB, the last from 10 * 16 + 11 = 171.
    out.push_back(static_cast<uint8_t>(digit(text[i]) * 16 + digit(text[i + 1])));
  }
  return out;
}

// The type code and bytes that add stores, checked before anything is written.
std::vector<uint8_t> AddData(const RegArgs& args, uint32_t* type) {
  std::string type_name = Upper(args.type.value_or("REG_SZ"));
  // Without /d a string is stored empty and a REG_BINARY has no bytes, but a REG_DWORD is refused,
  // as ParseDword needs a digit.
  std::string data = args.data.value_or("");
  if (type_name == "REG_SZ" || type_name == "REG_EXPAND_SZ") {
    *type = type_name == "REG_SZ" ? platform::kRegSz : platform::kRegExpandSz;
    std::vector<uint8_t> bytes(data.begin(), data.end());
    // The stored string includes its terminating NUL, so "ab" takes 3 bytes and IgnoredBytes finds
    // nothing after it.
    bytes.push_back(0);
    return bytes;
  }
  if (type_name == "REG_DWORD") {
    *type = platform::kRegDword;
    uint32_t v = ParseDword(data);
    // Lowest byte first, the order in which DataText puts the number together again.
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
  }
  if (type_name == "REG_BINARY") {
    *type = platform::kRegBinary;
    return ParseBinary(data);
  }
  // args.type holds a value here: a missing one was read as REG_SZ and has returned above.
  throw Failure{"unknown type '" + *args.type +
                "': use REG_SZ, REG_EXPAND_SZ, REG_DWORD or REG_BINARY"};
}

int Add(const RegArgs& args, std::ostream& out) {
  std::string key = CheckKey(args.positional[0]);
  uint32_t type = 0;
  std::vector<uint8_t> data;
  // Everything is checked before the first write: a refused command leaves
  // the hive as it was, not even creating the key.
  if (args.value_name) {
    data = AddData(args, &type);
    if (std::string e = platform::CheckValueName(*args.value_name); !e.empty()) throw Failure{e};
    if (std::string e = platform::CheckValueData(data.size()); !e.empty()) throw Failure{e};
  }
  Registry reg;
  // With false the key is only looked up, not created, so a refusal further down leaves no new key
  // behind.
  bool existed = reg.OpenKey(key, false);  // checks the key path too
  if (args.value_name) {
    // /f matters only for a value that is already there; a new one needs no permission.
    if (existed && reg.ValueExists(*args.value_name) && !args.force) {
      throw Failure{ValueShown(*args.value_name) + " exists under " + Shown(reg.CurrentPath()) +
                    "; use /f to overwrite it"};
    }
    // Creating the key and writing the value make one replacement of the hive.
    reg.BeginUpdate();
    reg.OpenKey(key, true);
    reg.WriteRaw(*args.value_name, type, data.data(), data.size());
    reg.EndUpdate();
  } else if (!existed) {
    // Reached only without a value name. A key that already exists is left as it is, and the
    // command still reports success.
    reg.OpenKey(key, true);
  }
  reg.CloseKey();
  out << "The operation completed successfully.\n";
  return 0;
}

int Delete(const RegArgs& args, std::ostream& out) {
  std::string key = CheckKey(args.positional[0]);
  Registry reg;
  // A value name limits the deletion to that value; without one the key itself goes.
  if (args.value_name) {
    if (!reg.OpenKey(key, false)) throw Failure{"the key " + key + " does not exist"};
    if (!reg.DeleteValue(*args.value_name)) {
      throw Failure{ValueShown(*args.value_name) + " does not exist under " +
                    Shown(reg.CurrentPath())};
    }
    reg.CloseKey();
  } else if (!reg.DeleteKey(key)) {
    throw Failure{"the key " + key + " does not exist"};
  }
  out << "The operation completed successfully.\n";
  return 0;
}

int Export(const RegArgs& args, std::ostream& out) {
  platform::ForbidRegistryWrites();
  std::string key = CheckKey(args.positional[0]);
  const std::string& file = args.positional[1];
  if (std::string e = platform::CheckRegularOrMissing(file); !e.empty()) throw Failure{e};
  std::error_code ec;
  if (!args.overwrite_file && std::filesystem::exists(file, ec)) {
    throw Failure{file + " exists; use /y to overwrite it"};
  }
  Registry reg;
  std::string text = reg.ExportKey(
      key, args.regedit5 ? platform::RegFileForm::kRegedit5 : platform::RegFileForm::kRegedit4);
  std::string error;
  if (platform::ReplaceRegularFile(file, file + ".tmp" + std::to_string(::getpid()), text,
                                   kExportFileMode, &error) != 0) {
    throw Failure{error};
  }
  out << "The operation completed successfully.\n";
  return 0;
}

int Import(const RegArgs& args, std::ostream& out) {
  const std::string& file = args.positional[0];
  std::string text, error;
  // The file is read whole, within the size limit, before a Registry is created.
  if (platform::ReadRegularFile(file, platform::kMaxHiveFileSize, "hive", &text, &error) != 0) {
    throw Failure{error};
  }
  Registry reg;
  // No CheckKey here, as the key paths are inside the text and are left to ImportText.
  reg.ImportText(text, file);
  out << "The operation completed successfully.\n";
  return 0;
}

}  // namespace

// The handlers index args.positional without checking its size, so args must have passed
// ParseRegArgs. Every path that does not return from a handler ends in status 1; exceptions other
// than the three caught here go on to the caller.
int RunRegCommand(const RegArgs& args, std::ostream& out, std::ostream& err) {
  try {
    if (args.verb == "query") return Query(args, out, err);
    if (args.verb == "add") return Add(args, out);
    if (args.verb == "delete") return Delete(args, out);
    if (args.verb == "export") return Export(args, out);
    if (args.verb == "import") return Import(args, out);
    err << "vtx-reg: unknown command '" << args.verb << "'\n";
  } catch (const Failure& f) {
    err << "vtx-reg: " << f.message << "\n";
  } catch (const RegistryError& e) {
    // Raised by the registry itself, for instance for a key path it does not accept.
    err << "vtx-reg: " << e.what() << "\n";
  } catch (const std::bad_alloc&) {
    err << "vtx-reg: out of memory\n";
  }
  return 1;
}

}  // namespace vtx::tools

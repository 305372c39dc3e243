// Any bytes as a hive file or an import file.  The parser must neither crash
// nor hang; whatever it accepts must serialize to text that parses back into
// an equal hive, and serializing that again must give the same text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/registry/hive.h"
#include "platform/registry/hive_text.h"

using vtx::platform::Hive;
using vtx::platform::HiveTextMode;
using vtx::platform::ParseHiveText;
using vtx::platform::SerializeHive;

namespace {

[[noreturn]] void Broken(const char* what, const std::string& text) {
  std::fprintf(stderr, "round trip broken: %s\n--- serialized ---\n%s\n", what, text.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  for (HiveTextMode mode : {HiveTextMode::kHive, HiveTextMode::kImport}) {
    Hive hive;
    if (!ParseHiveText(input, "input", mode, &hive).empty()) continue;
    std::string once = SerializeHive(hive);
    Hive again;
    std::string error = ParseHiveText(once, "serialized", HiveTextMode::kHive, &again);
    if (!error.empty()) Broken(error.c_str(), once);
    if (!(again == hive)) Broken("the hives differ", once);
    if (SerializeHive(again) != once) Broken("the second text differs", once);
  }
  return 0;
}

// Any bytes as a hive file or an import file.  The parser must neither crash
// nor hang; whatever it accepts must serialize to text that parses back into
// an equal hive, and serializing that again must give the same text.  An
// import is also merged a second time into the hive it made, so that its
// deletions meet keys and values that exist.  The text of every string value
// must be what its data holds before the first NUL.  The same bytes as an
// import file of either form (REGEDIT4, or Version 5.00 in UTF-16LE or
// UTF-8) must, when accepted, come back equal through the Version 5.00
// writer, whose output is stable.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/registry/hive.h"
#include "platform/registry/hive_text.h"
#include "platform/registry/reg_file.h"

using vtx::platform::Hive;
using vtx::platform::HiveKey;
using vtx::platform::HiveTextMode;
using vtx::platform::HiveValue;
using vtx::platform::ParseHiveText;
using vtx::platform::ParseRegFile;
using vtx::platform::SerializeHive;
using vtx::platform::SerializeKeyRegedit5;

namespace {

[[noreturn]] void Broken(const char* what, const std::string& text) {
  std::fprintf(stderr, "round trip broken: %s\n--- serialized ---\n%s\n", what, text.c_str());
  std::abort();
}

void CheckRoundTrip(const Hive& hive) {
  std::string once = SerializeHive(hive);
  Hive again;
  std::string error = ParseHiveText(once, "serialized", HiveTextMode::kHive, &again);
  if (!error.empty()) Broken(error.c_str(), once);
  if (!(again == hive)) Broken("the hives differ", once);
  if (SerializeHive(again) != once) Broken("the second text differs", once);
}

void CheckRegedit5RoundTrip(const Hive& hive) {
  std::string once = SerializeKeyRegedit5(hive, "");
  Hive again;
  std::string error = ParseRegFile(once, "serialized", &again);
  if (!error.empty()) Broken(error.c_str(), once);
  if (!(again == hive)) Broken("the hives differ after Version 5.00", once);
  if (SerializeKeyRegedit5(again, "") != once) Broken("the second Version 5.00 text differs", once);
}

void CheckStringTexts(const HiveKey& key) {
  for (const HiveValue* v : key.Values()) {
    if (v->type != vtx::platform::kRegSz && v->type != vtx::platform::kRegExpandSz) continue;
    std::string text = vtx::platform::StringValueText(v->data);
    if (text.size() > v->data.size() || text.find('\0') != std::string::npos ||
        (text.size() > 0 && std::memcmp(text.data(), v->data.data(), text.size()) != 0) ||
        (text.size() < v->data.size() && v->data[text.size()] != 0)) {
      std::fprintf(stderr, "string text of '%s' is not its data up to the first NUL\n",
                   v->name.c_str());
      std::abort();
    }
  }
  for (const HiveKey* child : key.Children()) CheckStringTexts(*child);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  for (HiveTextMode mode : {HiveTextMode::kHive, HiveTextMode::kImport}) {
    Hive hive;
    if (!ParseHiveText(input, "input", mode, &hive).empty()) continue;
    CheckRoundTrip(hive);
    CheckStringTexts(hive.root());
    if (mode == HiveTextMode::kImport) {
      std::string error = ParseHiveText(input, "again", mode, &hive);
      if (!error.empty())
        Broken(("accepted once, refused when merged again: " + error).c_str(), "");
      CheckRoundTrip(hive);
    }
  }
  Hive imported;
  if (ParseRegFile(input, "input", &imported).empty()) {
    CheckRoundTrip(imported);
    CheckRegedit5RoundTrip(imported);
  }
  return 0;
}

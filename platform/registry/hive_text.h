// The text form of a hive: REGEDIT4, the format of the hive file and of the
// files that vtx-reg exports and imports, and the same syntax under the
// header of Version 5.00.  docs/registry-hive.md and docs/reg-files.md
// describe them; the parser accepts everything the writer produces and the
// writer's output parses back into an equal hive.
//
// Bytes are 8-bit text: nothing is decoded or re-encoded here, except that
// in the Version 5.00 form the hex lists of REG_SZ, REG_EXPAND_SZ and
// REG_MULTI_SZ values hold UTF-16LE, which is kept as Windows-1252.  The
// UTF-16LE of a whole Version 5.00 file is reg_file.h's part.  Parsing is
// linear in the size of the input; it never reads beyond it, whatever it
// holds.
#pragma once

#include <string>
#include <string_view>

#include "platform/registry/hive.h"

namespace vtx::platform {

// The first line of each form.
inline constexpr std::string_view kRegedit4Header = "REGEDIT4";
inline constexpr std::string_view kRegedit5Header = "Windows Registry Editor Version 5.00";

enum class HiveTextMode {
  kHive,    // the stored hive: deletions are an error
  kImport,  // a file to merge: "[-KEY]" deletes a key, "NAME"=- deletes a value
};

// Applies text to hive, key header by key header.  Returns an empty text on
// success, otherwise "SOURCE:LINE: what is wrong".  After an error the hive
// holds whatever came before the faulty line: parse into a scratch hive when
// that matters.
std::string ParseHiveText(std::string_view text, std::string_view source, HiveTextMode mode,
                          Hive* hive, RegFileForm form = RegFileForm::kRegedit4);

// No line of a registry file may be longer (in bytes, or characters of a
// Version 5.00 file); the writer's longest, a 1 MiB text of backslashes
// under a name of 16 383, is about 2.1 MiB.
inline constexpr size_t kMaxRegFileLineLength = size_t{4} << 20;

// The whole hive as REGEDIT4 text, keys in a stable order (every key after its
// parent, subkeys by folded name), values in stored order, LF line ends.
std::string SerializeHive(const Hive& hive);
// The same for one key and everything below it.  The key must exist.
std::string SerializeKey(const Hive& hive, std::string_view path,
                         RegFileForm form = RegFileForm::kRegedit4);

}  // namespace vtx::platform

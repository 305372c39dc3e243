// The REGEDIT4 text form of a hive: the format of the hive file and of the
// files that vtx-reg exports and imports.  docs/registry-hive.md describes
// the syntax; the parser accepts everything the writer produces and the
// writer's output parses back into an equal hive.
//
// Bytes are 8-bit ANSI text in an unknown code page: nothing is decoded or
// re-encoded.  Parsing is linear in the size of the input; it never reads
// beyond it, whatever it holds.
#pragma once

#include <string>
#include <string_view>

#include "platform/registry/hive.h"

namespace vtx::platform {

enum class HiveTextMode {
  kHive,    // the stored hive: deletions are an error
  kImport,  // a file to merge: "[-KEY]" deletes a key, "NAME"=- deletes a value
};

// Applies text to hive, key header by key header.  Returns an empty text on
// success, otherwise "SOURCE:LINE: what is wrong".  After an error the hive
// holds whatever came before the faulty line: parse into a scratch hive when
// that matters.
std::string ParseHiveText(std::string_view text, std::string_view source, HiveTextMode mode,
                          Hive* hive);

// The whole hive as REGEDIT4 text, keys in a stable order (every key after its
// parent, subkeys by folded name), values in stored order, LF line ends.
std::string SerializeHive(const Hive& hive);
// The same for one key and everything below it.  The key must exist.
std::string SerializeKey(const Hive& hive, std::string_view path);

}  // namespace vtx::platform

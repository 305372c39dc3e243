// Registry files as administrators carry them between machines: REGEDIT4
// (8-bit, the hive's own text) and "Windows Registry Editor Version 5.00",
// which Windows' registry editor and reg.exe write in UTF-16LE with a
// byte-order mark (some tools write the same text in UTF-8, with or without
// one).  docs/reg-files.md describes both as vtx-reg reads and writes them.
//
// The texts of a Version 5.00 file are kept in the hive in Windows-1252; a
// character that code page cannot hold refuses the file, naming the line,
// so that an import never changes a text behind the administrator's back.
#pragma once

#include <string>
#include <string_view>

#include "platform/registry/hive.h"

namespace vtx::platform {

// Merges an import file of either form into hive ("[-KEY]" and "NAME"=-
// delete).  The form is told by the first bytes: a UTF-16LE or UTF-8
// byte-order mark, or the header line.  Returns an empty text on success,
// otherwise "SOURCE:LINE: what is wrong"; the hive may then hold part of the
// file, so callers parse into a scratch hive first (Registry::ImportText
// does).
std::string ParseRegFile(std::string_view bytes, std::string_view source, Hive* hive);

// The key and everything below it as a Version 5.00 file: UTF-16LE with a
// byte-order mark, CRLF line ends, string data of hex lists in UTF-16LE and
// hex lists wrapped as Windows' registry editor wraps them.  The key must
// exist.
std::string SerializeKeyRegedit5(const Hive& hive, std::string_view path);

}  // namespace vtx::platform

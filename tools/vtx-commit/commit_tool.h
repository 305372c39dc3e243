// The work of vtx-commit: building commit records, reading and writing
// commit files.  Errors are returned as text; nothing here throws but
// std::bad_alloc.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vtx::tools {

// One record: the 48-byte header and the payload.  Empty with *error set
// when the kind or the committer does not fit its field.
std::string CommitRecord(const std::string& kind, const std::string& committer,
                         const std::string& payload, std::string* error);

// The "_Ignore" payload: one block holding `names` (at most 28, each 1..31
// bytes).
std::string IgnorePayload(const std::vector<std::string>& names, std::string* error);

// The engine settings a commit may set; the others keep the defaults.
struct EngineSettingsArgs {
  std::optional<int> log_level;
  std::optional<uint32_t> scan_interval;
  std::optional<uint32_t> echo_timeout;      // milliseconds
  std::optional<int> computer_echo_retries;  // echo attempts of computers, less one
  std::optional<int> device_echo_retries;    // of other devices
  bool any() const {
    return log_level || scan_interval || echo_timeout || computer_echo_retries ||
           device_echo_retries;
  }
};

// The "_Engine" payload: the engine's default settings block with the given
// fields replaced.
std::string EnginePayload(const EngineSettingsArgs& settings);
std::string EnginePayload(std::optional<int> log_level, std::optional<uint32_t> scan_interval);

// The whole file; false with *error when it cannot be read, is a link or
// anything but a regular file, or is larger than the engine's bound
// (kMaxCommitFileSize).  A missing file reads as empty when missing_ok.
bool ReadCommitFile(const std::string& path, bool missing_ok, std::string* bytes,
                    std::string* error);

// Replaces `path` with `bytes` in one step: a temporary file beside it is
// created exclusively (mode 0640), written, synced and renamed over it, so
// the engine never sees half a file.  `path` must hold a regular file or
// nothing: a link, device or FIFO there is refused, never replaced.
bool WriteCommitFileAtomically(const std::string& path, const std::string& bytes,
                               std::string* error);

// Lists the records, one line each: kind, committer and payload length,
// separated by tabs.  The bytes left over that do not form a whole record.
size_t DumpCommitFile(const std::string& bytes, std::ostream& out);

// The bytes at the end that do not form a whole record (0 for a file that
// can be appended to).
size_t LeftOverBytes(const std::string& bytes);

}  // namespace vtx::tools

/*
 * Builds commit records as raw bytes and moves whole commit files between memory and disk. A
 * caller makes a payload, has CommitRecord put the header in front, and passes the result, after
 * any older records, to WriteCommitFileAtomically. Builders that can fail return an empty string,
 * the file functions return false, and *error holds the reason. Records lie end to end without a
 * separator, so finding the next one depends on the length in the header.
 */
#include "tools/vtx-commit/commit_tool.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "engine/config/commit_file.h"
#include "engine/model/ansi_text.h"
#include "engine/model/engine_data.h"
#include "platform/registry/regular_file.h"

namespace vtx::tools {
namespace {

// As the files the engine makes beside it.
constexpr mode_t kCommitFileMode = 0640;

}  // namespace

using engine::CommitRecordHeader;

// The length in the header counts the payload alone: a payload of 196 bytes gives a record of 48 +
// 196 = 244 bytes.
std::string CommitRecord(const std::string& kind, const std::string& committer,
                         const std::string& payload, std::string* error) {
  CommitRecordHeader header{};
  // The engine reads the kind up to its first zero or the field's end; the
  // committer is kept zero-terminated for the client's sake.
  if (kind.empty() || kind.size() > sizeof header.Kind) {
    *error = "record kind '" + kind + "' must have 1 to 12 characters";
    return "";
  }
  // One byte of the field is reserved for the zero, so 31 characters pass and 32 do not, while a
  // kind may fill its field completely.
  if (committer.size() >= sizeof header.Committer) {
    *error = "committer name must be shorter than 32 characters";
    return "";
  }
  header.PayloadLength = static_cast<uint32_t>(payload.size());
  engine::SetPaddedText(header.Kind, kind);
  engine::SetText(header.Committer, committer);
  std::string out(reinterpret_cast<const char*>(&header), sizeof header);
  return out + payload;
}

std::string IgnorePayload(const std::vector<std::string>& names, std::string* error) {
  engine::PortMappingsRecord block{};
  // Checked before the loop because the count bounds the index into EntryNames.
  if (names.empty() || names.size() > engine::kPortMappingEntries) {
    *error = "an ignore list holds 1 to 28 names";
    return "";
  }
  block.EntryCount = static_cast<uint8_t>(names.size());
  block.MappingKind = 1;  // ignore list
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i].empty() || names[i].size() >= sizeof block.EntryNames[i]) {
      *error = "name '" + names[i] + "' must have 1 to 31 characters";
      return "";
    }
    engine::SetText(block.EntryNames[i], names[i]);
  }
  return std::string(reinterpret_cast<const char*>(&block), sizeof block);
}

std::string EnginePayload(std::optional<int> log_level, std::optional<uint32_t> scan_interval) {
  EngineSettingsArgs settings;
  settings.log_level = log_level;
  settings.scan_interval = scan_interval;
  return EnginePayload(settings);
}

// Starts from a fresh EngineData and overwrites only the fields that are set. The casts to int8_t
// do not check the range, so the caller must; the command line lets through 0 to 9.
std::string EnginePayload(const EngineSettingsArgs& s) {
  auto data = std::make_unique<engine::EngineData>();
  if (s.log_level) data->LogLevel = static_cast<int8_t>(*s.log_level);
  if (s.scan_interval) data->ScanInterval = *s.scan_interval;
  if (s.echo_timeout) data->EchoTimeout = *s.echo_timeout;
  if (s.computer_echo_retries)
    data->ComputerEchoRetries = static_cast<int8_t>(*s.computer_echo_retries);
  if (s.device_echo_retries) data->DeviceEchoRetries = static_cast<int8_t>(*s.device_echo_retries);
  return std::string(
      reinterpret_cast<const char*>(data->StoredBytes()) + engine::kSettingsBlockOffset,
      engine::kSettingsBlockSize);
}

bool ReadCommitFile(const std::string& path, bool missing_ok, std::string* bytes,
                    std::string* error) {
  // The engine's own bound: a larger file is one it would not read either.
  int rc = platform::ReadRegularFile(path, static_cast<size_t>(engine::kMaxCommitFileSize),
                                     "commit file", bytes, error);
  // Only absence is forgiven: any other failure is still reported. The text is cleared so that
  // success leaves no message behind.
  if (rc == -ENOENT && missing_ok) {
    error->clear();
    return true;
  }
  return rc == 0;
}

bool WriteCommitFileAtomically(const std::string& path, const std::string& bytes,
                               std::string* error) {
  if (bytes.size() > static_cast<size_t>(engine::kMaxCommitFileSize)) {
    *error = "nothing written: " + path + " would be larger than the " +
             std::to_string(engine::kMaxCommitFileSize >> 20) + " MiB a commit file may hold";
    return false;
  }
  // The process id keeps two running processes from using the same temporary name, and the shared
  // folder keeps the rename within one directory.
  std::string temp = path + ".tmp" + std::to_string(getpid());
  return platform::ReplaceRegularFile(path, temp, bytes, kCommitFileMode, error) == 0;
}

size_t DumpCommitFile(const std::string& bytes, std::ostream& out) {
  engine::CommitRecordReader reader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  engine::CommitRecordView record;
  while (reader.Next(&record)) {
    out << engine::TextOf(record.header.Kind) << '\t' << engine::TextOf(record.header.Committer)
        << '\t' << record.header.PayloadLength << '\n';
  }
  // For a 244-byte record followed by 10 stray bytes, one line is printed and 10 returned.
  return reader.Left();
}

size_t LeftOverBytes(const std::string& bytes) {
  engine::CommitRecordReader reader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  engine::CommitRecordView record;
  while (reader.Next(&record)) {
  }
  return reader.Left();
}

}  // namespace vtx::tools

/*
 * Builds the paths of a service's run files and probes, reads and writes what is there.
 * RunFilePath joins the service name unchecked, so a name from outside has to pass
 * IsValidServiceName first. Records are read through ReadSmallFile and then cut up by NextWord and
 * ParseInteger, while writes go through WriteFileReplacing. Nothing is cached: each query looks at
 * the file system or at /proc anew, and its answer can be out of date as soon as it returns.
 */
#include "platform/service_manager/run_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>

#include "platform/files/files.h"
#include "platform/files/regular_file.h"
#include "platform/registry/registry.h"

namespace vtx::platform {
namespace {

constexpr size_t kSmallFileLimit = 65536;

const char* Suffix(RunFile which) {
  switch (which) {
    case RunFile::kLock:
      return ".lock";
    case RunFile::kPid:
      return ".pid";
    case RunFile::kExit:
      return ".exit";
    case RunFile::kStart:
      return ".start";
    case RunFile::kOut:
      return ".out";
    case RunFile::kPaused:
      return ".paused";
  }
  // Reached only by a value outside the enumeration; with no default label the compiler can warn
  // when a new RunFile has no case.
  return "";
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Splits off the next white-space separated word of s.
std::string_view NextWord(std::string_view* s) {
  *s = Trim(*s);
  // At the end of the text the word comes out empty, and ParseInteger turns that into a missing
  // field. " 12 34" gives "12" and leaves " 34".
  size_t end = 0;
  while (end < s->size() && !IsSpace((*s)[end])) ++end;
  std::string_view word = s->substr(0, end);
  s->remove_prefix(end);
  return word;
}

}  // namespace

std::string ServiceRunDir() {
  return StateDir() + "/run";
}

std::string RunFilePath(const std::string& service, RunFile which) {
  return ServiceRunDir() + "/" + service + Suffix(which);
}

bool RunFileIsRegular(const std::string& service, RunFile which) {
  struct stat st;
  // lstat looks at a link itself, so even a link to a regular file fails S_ISREG.
  return lstat(RunFilePath(service, which).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsValidServiceName(std::string_view name) {
  if (name.empty() || name.size() > 256 || name == "." || name == "..") return false;
  for (char c : name) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and UTF-8 names
    // would be refused.
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

bool MakeRunDir(std::string* error) {
  std::string dir = ServiceRunDir();
  // Readable by administrators who query the services, writable by root
  // alone, whatever the umask.
  int rc = DefaultFileSystem().CreateDirectories(dir, 0755);
  if (rc != 0) {
    *error = "cannot create the run folder " + dir + ": " + std::strerror(-rc);
    return false;
  }
  return true;
}

bool QueryLockHolder(const std::string& service, LockHolder* holder, std::string* error) {
  *holder = {};
  std::string path = RunFilePath(service, RunFile::kLock);
  std::string why;
  int fd = OpenRegularFile(path, O_RDONLY, &why);
  if (fd == -ENOENT) return true;
  if (fd < 0) {
    *error = why;
    return false;
  }
  struct flock lock = {};
  // Asks whether a write lock could be placed, because that conflicts with read and write locks
  // alike. Nothing is locked, so a read-only descriptor is enough; length 0 reaches to the end of
  // the file, however long.
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  int rc;
  do {
    rc = fcntl(fd, F_GETLK, &lock);
  } while (rc < 0 && errno == EINTR);
  // Kept before close, which may change errno.
  int saved = errno;
  close(fd);
  if (rc < 0) {
    *error = FileErrorText(saved, "cannot examine the lock of", path);
    return false;
  }
  // F_GETLK sets the type to F_UNLCK when nothing conflicts; otherwise it overwrites the structure
  // with the lock in the way.
  if (lock.l_type != F_UNLCK) {
    holder->held = true;
    holder->pid = lock.l_pid > 0 ? lock.l_pid : 0;
  }
  return true;
}

std::optional<int64_t> ParseInteger(std::string_view text) {
  text = Trim(text);
  // from_chars accepts a leading "-" but not a "+".
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses "12x", and ec refuses values beyond 64 bits.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool WriteFileReplacing(const std::string& path, const std::string& text, std::string* error) {
  FileReplacement replacement;
  return replacement.Prepare(path, text, 0644, error) == 0 && replacement.Commit(error) == 0;
}

std::optional<std::string> ReadSmallFile(const std::string& path) {
  int fd = OpenRegularFile(path, O_RDONLY);
  if (fd < 0) return std::nullopt;
  std::string text;
  int rc = ReadAtMost(fd, kSmallFileLimit, &text);
  close(fd);
  if (rc != 0) return std::nullopt;
  return text;
}

bool WriteStartRecord(const std::string& service, const StartRecord& record, std::string* error) {
  std::string text = std::to_string(record.pid) + " " + std::to_string(record.start_ticks) + " " +
                     std::to_string(record.started_at) + "\n";
  return WriteFileReplacing(RunFilePath(service, RunFile::kStart), text, error);
}

std::optional<StartRecord> ReadStartRecord(const std::string& service) {
  auto text = ReadSmallFile(RunFilePath(service, RunFile::kStart));
  if (!text) return std::nullopt;
  std::string_view rest = *text;
  // Separate statements fix the order, since each NextWord call moves rest on. "4321 987
  // 1700000000\n" fills all three and leaves nothing; a fourth word would make the record
  // malformed.
  auto pid = ParseInteger(NextWord(&rest));
  auto ticks = ParseInteger(NextWord(&rest));
  auto at = ParseInteger(NextWord(&rest));
  if (!pid || !ticks || !at || !Trim(rest).empty()) return std::nullopt;
  // Checked before the casts below, which would turn a large number into some other pid and
  // negative ticks into a huge count.
  if (*pid <= 0 || *pid > INT32_MAX || *ticks < 0) return std::nullopt;
  return StartRecord{static_cast<pid_t>(*pid), static_cast<uint64_t>(*ticks), *at};
}

std::optional<uint64_t> ProcessStartTicks(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  auto text = ReadSmallFile("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  // "PID (COMM) STATE PPID ...": COMM may hold anything, so fields are
  // counted from the last ")".  STATE is field 3, start time field 22.
  size_t close_paren = text->rfind(')');
  if (close_paren == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(*text).substr(close_paren + 1);
  std::string_view state = NextWord(&rest);
  // A zombie still has a stat line with its start time, so without this test it would pass for a
  // live process.
  if (state == "Z" || state == "X" || state == "x") return std::nullopt;
  // Drops fields 4 to 21, eighteen words, so that the next one is field 22. A line that is too
  // short yields an empty word and thus no value.
  for (int field = 4; field < 22; ++field) NextWord(&rest);
  auto ticks = ParseInteger(NextWord(&rest));
  if (!ticks || *ticks < 0) return std::nullopt;
  return static_cast<uint64_t>(*ticks);
}

}  // namespace vtx::platform

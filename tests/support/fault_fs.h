// A platform::FileSystem for crash and I/O-error tests.  It forwards every
// call to a real file system and on the way:
//   - counts the writes (Write and WriteAt on any file it opened), from 1;
//   - remembers, per file, what each write since the file's last successful
//     Sync overwrote, so that DropUnsyncedData() can put it back;
//   - fails the Nth write, once or from then on, with -EIO or a short write;
//   - "cuts the power" at the Nth write: that write and every later operation
//     fail with -EIO, until DropUnsyncedData() turns the machine back on with
//     only what was synced (and what the caller lets survive) on disk;
//   - fails every Sync while asked to.
//
// The model: data reaches the disk only through Sync (fdatasync of one file);
// unsynced writes may be lost in any subset.  Creating, deleting and
// renaming a file count as durable at once.  Files are restored through the base file system
// and shortened with truncate(2), so the base must be backed by real paths.
//
// Threads: every call may come from any thread (one mutex inside).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/files/files.h"

namespace vtx::testing {

class FaultFileSystem final : public platform::FileSystem {
 public:
  enum class WriteFailure {
    kError,       // the write returns -EIO and writes nothing
    kShortWrite,  // the write stores the first half and returns its size
  };

  // One write that had not reached the disk when the power went.
  struct UnsyncedWrite {
    std::string path;
    uint64_t offset = 0, size = 0;
    uint64_t number = 0;  // its place in the write count
  };

  // base: the file system to forward to (the POSIX one when null).
  explicit FaultFileSystem(platform::FileSystem* base = nullptr);
  ~FaultFileSystem() override;

  // Write number n (counting every write since construction, from 1) fails;
  // with persistent every later write fails too.
  void FailWrite(uint64_t n, WriteFailure how = WriteFailure::kError, bool persistent = false);
  // Write number n and every operation after it fail with -EIO.
  void CutPowerAtWrite(uint64_t n);
  void CutPowerNow();
  // While set, Sync returns -EIO and syncs nothing.
  void SetSyncFails(bool fails);
  // Cancels the pending write faults and the sync failure (not a cut power).
  void ClearFaults();

  uint64_t Writes() const;
  uint64_t Syncs() const;           // successful ones
  uint64_t InjectedFaults() const;  // writes and syncs failed on purpose
  bool PowerIsCut() const;
  // The writes not yet synced, oldest first.
  std::vector<UnsyncedWrite> Unsynced() const;

  // Loses the unsynced writes as a power cut would: every byte goes back to
  // what it held at its file's last Sync, except the bytes of writes that
  // survive(w) keeps (a later write wins where writes overlap); each file
  // is shortened to its synced size or the end of the last surviving write.
  // Then the power is back on and everything counts as synced.  0 or the
  // first error of the base file system.
  int DropUnsyncedData(const std::function<bool(const UnsyncedWrite&)>& survives = {});

  int Open(const std::string& path, platform::Disposition disposition, unsigned flags,
           std::unique_ptr<platform::File>* out) override;
  bool Exists(const std::string& path) override;
  bool DirectoryExists(const std::string& path) override;
  int64_t FileSize(const std::string& path) override;
  int Delete(const std::string& path) override;
  // The unsynced writes go with the file to its new name.  Files still open
  // under the old name keep counting writes under it: rename closed files.
  int Rename(const std::string& from, const std::string& to) override;
  int Identify(const std::string& path, platform::FileIdentity* id) override;
  int CreateDirectories(const std::string& path, unsigned mode) override;
  int FindFiles(const std::string& folder, const std::string& pattern,
                std::vector<std::string>* names) override;

 private:
  class FaultFile;
  struct Pending {
    uint64_t number, offset;
    std::vector<uint8_t> old;  // what the range held before; zeros past the old end
  };
  struct FileState {
    uint64_t synced_size = 0;
    std::vector<Pending> pending;
  };

  // Decides the fate of write number ++writes_: 0 to go ahead, -EIO, or a
  // positive size to write instead (short write).  Called with mu_ held.
  int64_t NextWrite(size_t size);
  int64_t DoWrite(FaultFile& file, const void* data, size_t size, int64_t offset);
  int DoSync(platform::File& base, const std::string& path);
  FileState& StateOf(const std::string& path, int64_t size_now);
  int Restore(const std::string& path, FileState& state,
              const std::function<bool(const UnsyncedWrite&)>& survives);

  platform::FileSystem* base_;
  mutable std::mutex mu_;
  std::map<std::string, FileState> files_;
  uint64_t writes_ = 0, syncs_ = 0, injected_ = 0;
  uint64_t fail_at_ = 0, cut_at_ = 0;
  WriteFailure fail_how_ = WriteFailure::kError;
  bool fail_persistent_ = false, sync_fails_ = false, power_cut_ = false;
};

}  // namespace vtx::testing

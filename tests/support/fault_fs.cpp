/*
 * Wraps a base file system so that tests can make writes and syncs fail and can roll files back to
 * their last synced bytes. Open hands out FaultFile handles, whose writes and syncs come back to
 * DoWrite and DoSync. DoWrite asks NextWrite what the write may do, saves the bytes it will cover
 * and only then writes; DoSync drops the saved bytes, and DropUnsyncedData puts them back through
 * Restore. This history is kept by path in files_, so it outlives a closed handle. Handles hold a
 * plain pointer to the file system, which must outlive them.
 */
#include "tests/support/fault_fs.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace vtx::testing {
namespace {

using platform::Disposition;
using platform::File;

// Disjoint, sorted byte ranges [first, second).
using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;

// The parts of [a, b) that no range of taken covers.
Ranges Uncovered(const Ranges& taken, uint64_t a, uint64_t b) {
  // Moves a past each taken range in turn, so taken must be sorted and disjoint. With taken
  // {[2,4), [6,8)} and [0,10) it emits [0,2), moves a to 4, emits [4,6), moves a to 8, and the
  // tail gives [8,10).
  Ranges out;
  for (const auto& [x, y] : taken) {
    if (y <= a || x >= b) continue;
    if (x > a) out.emplace_back(a, x);
    a = std::max(a, y);
    if (a >= b) return out;
  }
  if (a < b) out.emplace_back(a, b);
  return out;
}

void Take(Ranges& taken, uint64_t a, uint64_t b) {
  taken.emplace_back(a, b);
  std::sort(taken.begin(), taken.end());
  Ranges merged;
  for (const auto& r : taken) {
    // Touching ranges merge too: [0,2) and [2,4) become [0,4). The max matters when one range lies
    // inside another: after [0,10), [2,4) must leave the end at 10.
    if (!merged.empty() && r.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, r.second);
    } else {
      merged.push_back(r);
    }
  }
  taken.swap(merged);
}

}  // namespace

class FaultFileSystem::FaultFile final : public File {
 public:
  FaultFile(FaultFileSystem* fs, std::unique_ptr<File> base, bool readable)
      : File(base->Path()), fs_(fs), base_(std::move(base)), readable_(readable) {}

  int64_t Size() override {
    if (fs_->PowerIsCut()) return -EIO;
    return base_->Size();
  }
  int64_t SeekToEnd() override {
    if (fs_->PowerIsCut()) return -EIO;
    int64_t end = base_->Size();
    if (end >= 0) position_ = end;
    return end;
  }
  int64_t Write(const void* data, size_t size) override {
    int64_t n = WriteAt(data, size, position_);
    // Moves by what was stored, so after a short write the next one continues right behind the
    // stored part.
    if (n > 0) position_ += n;
    return n;
  }
  int64_t ReadAt(void* data, size_t size, int64_t offset) override {
    if (fs_->PowerIsCut()) return -EIO;
    return base_->ReadAt(data, size, offset);
  }
  int64_t WriteAt(const void* data, size_t size, int64_t offset) override {
    return fs_->DoWrite(*this, data, size, offset);
  }
  int Sync() override { return fs_->DoSync(*base_, Path()); }
  int Close() override {
    reader_.reset();
    return base_->Close();
  }
  int TryLockExclusive() override {
    if (fs_->PowerIsCut()) return -EIO;
    return base_->TryLockExclusive();
  }

  File& base() { return *base_; }
  // Reads what a write is about to overwrite, through a second handle when
  // this one was opened for writing only.
  int64_t ReadOld(void* data, size_t size, int64_t offset) {
    // Goes to the base directly: DoWrite holds mu_ here, and PowerIsCut or the wrapper's own Open
    // would lock it a second time.
    if (readable_) return base_->ReadAt(data, size, offset);
    if (!reader_) {
      int rc = fs_->base_->Open(Path(), Disposition::kOpenExisting, platform::kFileRead, &reader_);
      if (rc != 0) return rc;
    }
    return reader_->ReadAt(data, size, offset);
  }

 private:
  FaultFileSystem* fs_;
  std::unique_ptr<File> base_;
  std::unique_ptr<File> reader_;
  bool readable_;
  int64_t position_ = 0;
};

FaultFileSystem::FaultFileSystem(platform::FileSystem* base)
    : base_(base ? base : &platform::DefaultFileSystem()) {}

FaultFileSystem::~FaultFileSystem() = default;

// n is compared with the running count, not counted from this call. After 5 writes, n = 3 does
// nothing, while with persistent it fails write 6 and those after it. A new call replaces the
// previous fault; 0 means none.
void FaultFileSystem::FailWrite(uint64_t n, WriteFailure how, bool persistent) {
  std::lock_guard lock(mu_);
  fail_at_ = n;
  fail_how_ = how;
  fail_persistent_ = persistent;
}

void FaultFileSystem::CutPowerAtWrite(uint64_t n) {
  std::lock_guard lock(mu_);
  cut_at_ = n;
}

void FaultFileSystem::CutPowerNow() {
  std::lock_guard lock(mu_);
  power_cut_ = true;
}

void FaultFileSystem::SetSyncFails(bool fails) {
  std::lock_guard lock(mu_);
  sync_fails_ = fails;
}

void FaultFileSystem::ClearFaults() {
  std::lock_guard lock(mu_);
  fail_at_ = cut_at_ = 0;
  fail_persistent_ = sync_fails_ = false;
}

uint64_t FaultFileSystem::Writes() const {
  std::lock_guard lock(mu_);
  return writes_;
}

uint64_t FaultFileSystem::Syncs() const {
  std::lock_guard lock(mu_);
  return syncs_;
}

uint64_t FaultFileSystem::InjectedFaults() const {
  std::lock_guard lock(mu_);
  return injected_;
}

bool FaultFileSystem::PowerIsCut() const {
  std::lock_guard lock(mu_);
  return power_cut_;
}

std::vector<FaultFileSystem::UnsyncedWrite> FaultFileSystem::Unsynced() const {
  std::lock_guard lock(mu_);
  std::vector<UnsyncedWrite> out;
  for (const auto& [path, state] : files_) {
    for (const Pending& p : state.pending) out.push_back({path, p.offset, p.old.size(), p.number});
  }
  // files_ is ordered by path; the write numbers run across all files and give back the order in
  // time.
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return a.number < b.number; });
  return out;
}

// Returns the byte count to store, or -EIO. The count goes up first, so refused writes use up a
// number too. A cut is tested before a failure and wins when both name the same write.
int64_t FaultFileSystem::NextWrite(size_t size) {
  ++writes_;
  if (power_cut_) return -EIO;
  if (cut_at_ != 0 && writes_ == cut_at_) {
    power_cut_ = true;
    ++injected_;
    return -EIO;
  }
  if (fail_at_ != 0 && (writes_ == fail_at_ || (fail_persistent_ && writes_ > fail_at_))) {
    ++injected_;
    if (fail_how_ == WriteFailure::kError) return -EIO;
    return static_cast<int64_t>(size / 2);
  }
  return static_cast<int64_t>(size);
}

int64_t FaultFileSystem::DoWrite(FaultFile& file, const void* data, size_t size, int64_t offset) {
  std::lock_guard lock(mu_);
  int64_t n = NextWrite(size);
  if (n < 0) return n;
  int64_t size_now = file.base().Size();
  if (size_now < 0) return size_now;
  // Must come before the write: for a file not seen yet, size_now becomes the synced size, and a
  // later size would include the new bytes.
  FileState& state = StateOf(file.Path(), size_now);
  // The buffer starts as zeros and only the part inside the file is read. With size 100, offset 90
  // and n = 20, 10 bytes are read and 10 stay zero.
  Pending p{writes_, static_cast<uint64_t>(offset), std::vector<uint8_t>(n)};
  if (offset < size_now) {
    int64_t old = file.ReadOld(p.old.data(), std::min<int64_t>(n, size_now - offset), offset);
    if (old < 0) return old;
  }
  int64_t written = file.base().WriteAt(data, static_cast<size_t>(n), offset);
  if (written > 0) {
    p.old.resize(static_cast<size_t>(written));
    state.pending.push_back(std::move(p));
  }
  return written;
}

int FaultFileSystem::DoSync(File& base, const std::string& path) {
  std::lock_guard lock(mu_);
  if (power_cut_) return -EIO;
  if (sync_fails_) {
    ++injected_;
    return -EIO;
  }
  // mu_ is held from the sync to the clear, so no write through this object can slip in between
  // and be forgotten while unsynced. A failed sync leaves the history as it was.
  int rc = base.Sync();
  if (rc != 0) return rc;
  ++syncs_;
  int64_t size = base.Size();
  if (size < 0) return static_cast<int>(size);
  FileState& state = StateOf(path, size);
  state.pending.clear();
  state.synced_size = static_cast<uint64_t>(size);
  return 0;
}

FaultFileSystem::FileState& FaultFileSystem::StateOf(const std::string& path, int64_t size_now) {
  auto [it, added] = files_.try_emplace(path);
  // A file first seen now was on disk before we looked.
  if (added) it->second.synced_size = static_cast<uint64_t>(size_now);
  return it->second;
}

// survives runs with mu_ held and must not call back into this object. An error in one file does
// not keep the others from being restored.
int FaultFileSystem::DropUnsyncedData(const std::function<bool(const UnsyncedWrite&)>& survives) {
  std::lock_guard lock(mu_);
  int first_error = 0;
  for (auto& [path, state] : files_) {
    int rc = Restore(path, state, survives);
    if (rc != 0 && first_error == 0) first_error = rc;
  }
  power_cut_ = false;
  return first_error;
}

int FaultFileSystem::Restore(const std::string& path, FileState& state,
                             const std::function<bool(const UnsyncedWrite&)>& survives) {
  if (state.pending.empty()) return 0;
  std::unique_ptr<File> file;
  // Uses base_, since this class's Open would lock mu_ again and refuse while the power is cut.
  int rc = base_->Open(path, Disposition::kOpenExisting, platform::kFileRead | platform::kFileWrite,
                       &file);
  if (rc != 0) return rc;
  // Newest first: a byte ends up with the newest surviving write that
  // covered it, or with what it held before the oldest write that did.
  Ranges kept;
  uint64_t size = state.synced_size;
  // Say [0,4) held AAAA, write 1 put BBBB there and write 2 put CC at [2,4), saving BB. If only
  // write 2 survives, [2,4) is kept and write 1 puts AA back at [0,2): AACC. If only write 1
  // survives, undoing write 2 gives BBBB.
  for (auto p = state.pending.rbegin(); p != state.pending.rend(); ++p) {
    uint64_t end = p->offset + p->old.size();
    if (survives && survives({path, p->offset, p->old.size(), p->number})) {
      size = std::max(size, end);
      Take(kept, p->offset, end);
      continue;
    }
    for (const auto& [a, b] : Uncovered(kept, p->offset, end)) {
      int64_t n = file->WriteAt(p->old.data() + (a - p->offset), b - a, static_cast<int64_t>(a));
      if (n != static_cast<int64_t>(b - a)) return n < 0 ? static_cast<int>(n) : -EIO;
    }
  }
  // Undoing a write that grew the file only turns its new bytes into zeros; this cuts off those
  // past the size to keep.
  if (::truncate(path.c_str(), static_cast<off_t>(size)) != 0) return -errno;
  state.pending.clear();
  state.synced_size = size;
  return 0;
}

int FaultFileSystem::Open(const std::string& path, Disposition disposition, unsigned flags,
                          std::unique_ptr<File>* out) {
  std::lock_guard lock(mu_);
  if (power_cut_) return -EIO;
  // Asked before the base opens the file, since afterwards a new file would look like an old one.
  bool existed = base_->Exists(path);
  std::unique_ptr<File> base;
  int rc = base_->Open(path, disposition, flags, &base);
  if (rc != 0) return rc;
  if (!existed || disposition == Disposition::kCreateAlways) {
    files_[path] = FileState{};  // empty, and nothing of it synced yet
  }
  *out = std::make_unique<FaultFile>(this, std::move(base), (flags & platform::kFileRead) != 0);
  return 0;
}

bool FaultFileSystem::Exists(const std::string& path) {
  std::lock_guard lock(mu_);
  return !power_cut_ && base_->Exists(path);
}

bool FaultFileSystem::DirectoryExists(const std::string& path) {
  std::lock_guard lock(mu_);
  return !power_cut_ && base_->DirectoryExists(path);
}

int64_t FaultFileSystem::FileSize(const std::string& path) {
  std::lock_guard lock(mu_);
  return power_cut_ ? -EIO : base_->FileSize(path);
}

int FaultFileSystem::Delete(const std::string& path) {
  std::lock_guard lock(mu_);
  if (power_cut_) return -EIO;
  int rc = base_->Delete(path);
  if (rc == 0) files_.erase(path);
  return rc;
}

int FaultFileSystem::Rename(const std::string& from, const std::string& to) {
  std::lock_guard lock(mu_);
  if (power_cut_) return -EIO;
  int rc = base_->Rename(from, to);
  if (rc != 0) return rc;
  // insert does not replace an existing key, so the entry of the overwritten file must go first,
  // or the moved history would be dropped.
  files_.erase(to);
  if (auto node = files_.extract(from)) {
    node.key() = to;
    files_.insert(std::move(node));
  }
  return 0;
}

int FaultFileSystem::Identify(const std::string& path, platform::FileIdentity* id) {
  std::lock_guard lock(mu_);
  return power_cut_ ? -EIO : base_->Identify(path, id);
}

int FaultFileSystem::CreateDirectories(const std::string& path, unsigned mode) {
  std::lock_guard lock(mu_);
  return power_cut_ ? -EIO : base_->CreateDirectories(path, mode);
}

int FaultFileSystem::FindFiles(const std::string& folder, const std::string& pattern,
                               std::vector<std::string>* names) {
  std::lock_guard lock(mu_);
  return power_cut_ ? -EIO : base_->FindFiles(folder, pattern, names);
}

}  // namespace vtx::testing

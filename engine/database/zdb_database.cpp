// Life cycle of a database file: create, open, flush and close, and the two
// primitives every other operation reads and writes the file through.
#include "engine/database/zdb_database.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "engine/database/zdb_header_codec.h"
#include "platform/datetime/datetime.h"

namespace vtx::engine {

using namespace zdb;

namespace {
// Longest text Fail keeps; messages embed file names, which can be long.
constexpr size_t kMaxMessage = 1024;
}  // namespace

ZDB_DataBaseEngine::ZDB_DataBaseEngine(platform::FileSystem* fs) : ZDB_Cache(fs) {}

ZDB_DataBaseEngine::~ZDB_DataBaseEngine() {
  if (is_open_) CloseNow(true);
}

// write_failure_ survives CloseNow, so the cause can still be reported once the file is gone. The
// stored OS error is passed back in because Fail would otherwise reset it to 0.
int ZDB_DataBaseEngine::NotWritable(int code) {
  // After a failed write the cause matters more than the refusal.
  if (write_failure_.empty()) return Fail(code, "the database is not writable");
  return Fail(code, "the database is not writable since a write failed: " + write_failure_,
              last_os_error_);
}

// Records message and OS error, then hands code back so that callers can return the call itself.
// Each call replaces both values, so an omitted os_error clears the previous one. Negative values
// are stored positive: -11 becomes 11.
int ZDB_DataBaseEngine::Fail(int code, std::string message, int os_error) {
  if (message.size() > kMaxMessage) message.resize(kMaxMessage);
  last_error_ = std::move(message);
  last_os_error_ = os_error < 0 ? -os_error : os_error;
  return code;
}

// Lowest position a block may have. It depends on header_.CreationFlags, which must therefore be
// set or read from the file before this is called.
uint64_t ZDB_DataBaseEngine::DataStart() const {
  return (header_.CreationFlags & kCreateFirstBlockAt8192) ? 8192 : kFileHeaderSize;
}

// Builds an empty database in memory, writes it through the normal flush, then loads it back
// through OpenLocked, so a new file passes the same checks as an existing one.
int ZDB_DataBaseEngine::CreateDatabase(const std::string& name, uint32_t application_id,
                                       uint32_t creation_flags) {
  if (info_ || is_open_ || file_) return Fail(-15, "a database is already open");
  last_error_.clear();
  write_failure_.clear();
  file_name_ = name;
  std::unique_ptr<platform::File> file;
  int rc = Fs().Open(name, platform::Disposition::kCreateNew,
                     platform::kFileRead | platform::kFileWrite, &file);
  if (rc < 0) return Fail(-16, platform::ErrorText(rc, "create", name), rc);
  rc = file->TryLockExclusive();
  if (rc < 0) {
    // The file was created by this call, so it is removed again; the handle is closed first.
    file.reset();
    Fs().Delete(name);
    return Fail(-16, platform::ErrorText(rc, "lock", name), rc);
  }

  std::srand(static_cast<unsigned>(std::time(nullptr)));
  std::memset(&header_, 0, sizeof header_);
  info_ = std::make_unique<DB_Info>();
  DecodeFileHeader(header_, info_.get());  // an empty header: Status 1, ignored
  info_->Clean = 0;
  info_->CreationFlags = creation_flags;
  // Set before the DataStart call below, which reads the flag from header_ and not from info_.
  header_.CreationFlags = creation_flags;
  double now = platform::Now();
  // The id is the creation time plus 0 to 17 steps of 65536, so files created at the same moment
  // can still differ. A rand() of 20 gives 20 % 18 = 2 and adds 131072.
  double id = now + static_cast<double>(std::rand() % 18) * 65536.0;
  std::memcpy(header_.DatabaseId, &id, sizeof header_.DatabaseId);
  // The same 8 bytes as an integer: ids are compared as bit patterns, not as floating-point
  // numbers.
  info_->DatabaseId = IdPattern(header_.DatabaseId);
  header_.CreationTime = info_->CreationTime = now;
  info_->ApplicationId = application_id;
  info_->EndOfFile = DataStart();
  EncodeFileHeader(*info_, 0, now, &header_);
  std::memcpy(header_.MakerMark, kMakerMark, sizeof kMakerMark);
  // WriteRaw refuses to work without a handle and writable_, so this state must be in place before
  // the first write.
  file_ = std::move(file);
  file_size_ = 0;
  writable_ = true;
  is_open_ = true;

  rc = WriteRaw(0, &header_, sizeof header_);
  if (rc >= 0) rc = FlushHeaders(0);
  if (rc < 0) {
    // A failed write has already closed everything, but a failed sync has not; closing twice does
    // no harm. The half-made file is then deleted.
    CloseNow(true);
    Fs().Delete(name);
    return rc;
  }
  // Opened again on the same handle, which keeps the lock: no other writer
  // can take the new file between its creation and its first use.
  std::unique_ptr<platform::File> locked = std::move(file_);
  // file_ was moved out above, so this drops the remaining state without closing the locked
  // handle.
  CloseNow(true);
  ForgetFile();
  return OpenLocked(name, std::move(locked), true);
}

int ZDB_DataBaseEngine::OpenDatabase(const std::string& name, bool for_writing) {
  if (is_open_) return Fail(-25, "a database is already open: " + file_name_);
  last_error_.clear();
  write_failure_.clear();
  last_os_error_ = 0;
  // CloseNow leaves the section headers in place; this clears what an earlier database left there.
  ForgetFile();

  std::unique_ptr<platform::File> file;
  unsigned flags = for_writing ? platform::kFileRead | platform::kFileWrite : platform::kFileRead;
  int rc = Fs().Open(name, platform::Disposition::kOpenExisting, flags, &file);
  if (rc < 0) return Fail(-30, platform::ErrorText(rc, "open", name), rc);
  // Only writers lock. On failure the local handle is released on return and no member holds the
  // file.
  if (for_writing && (rc = file->TryLockExclusive()) < 0) {
    std::string why =
        rc == -EWOULDBLOCK
            ? "'" + name + "' is already open for writing by another program or object"
            : platform::ErrorText(rc, "lock", name);
    return Fail(-30, why, rc);
  }
  return OpenLocked(name, std::move(file), for_writing);
}

// Takes ownership of file. Members are filled step by step, and is_open_ is set only after the
// sections have loaded, so a refused file never counts as open.
int ZDB_DataBaseEngine::OpenLocked(const std::string& name, std::unique_ptr<platform::File> file,
                                   bool for_writing) {
  int rc = 0;
  int64_t size = file->Size();
  if (size < 0)
    return Fail(-29, platform::ErrorText(static_cast<int>(size), "size of", name),
                static_cast<int>(size));
  // A file too small for a header is not read at all; got stays 0 and the test below rejects it.
  int64_t got =
      size < static_cast<int64_t>(kFileHeaderSize) ? 0 : file->ReadAt(&header_, sizeof header_, 0);
  if (got != static_cast<int64_t>(kFileHeaderSize)) {
    std::memset(&header_, 0, sizeof header_);
    return Fail(
        -26,
        "'" + name + "' is shorter than a database header (" + std::to_string(size) + " bytes)",
        got < 0 ? static_cast<int>(got) : 0);
  }
  info_ = std::make_unique<DB_Info>();
  uint32_t status = DecodeFileHeader(header_, info_.get());
  if (status != kStatusValid) {
    info_.reset();
    const char* why = status == kStatusTooNew   ? "needs a newer program to read it"
                      : status == kStatusTooOld ? "was written by a revision too old to read"
                                                : "is not a database of this format";
    return Fail(-27, "'" + name + "' " + why);
  }
  valid_ = true;
  // LoadSections reads through ReadRaw and checks positions against file_size_, so handle, size
  // and name must be set first.
  file_ = std::move(file);
  file_size_ = static_cast<uint64_t>(size);
  file_name_ = name;
  rc = LoadSections();
  if (rc < 0) {
    // The loader's message gains the file name. The OS error is saved and passed on because Fail
    // overwrites it.
    std::string message = "'" + name + "': " + last_error_;
    int os_error = last_os_error_;
    ForgetFile();
    return Fail(rc, message, os_error);
  }
  is_open_ = true;
  // Asking for write access is not enough: either flag in the header leaves the database open but
  // not writable.
  writable_ = for_writing && (info_->Flags & (kFlagReadOnly | kFlagWriteForbidden)) == 0;
  if (for_writing) {
    ConfigureCache(false, false, "", file_name_, info_->DatabaseId, sections_);
  } else {
    // Readers keep no handle; ReadRaw opens the file again by name for each read that the cache
    // does not serve.
    file_.reset();
    ConfigureCache(false, true, "", file_name_, info_->DatabaseId, sections_);
  }
  return 1;
}

int ZDB_DataBaseEngine::CloseDatabase(bool release_cache, bool skip_flush,
                                      uint32_t requested_revision) {
  if (!is_open_) return 0;
  int rc = 1;
  // A database that is read-only or unchanged skips the flush and still returns 1.
  if (!skip_flush && writable_ && info_ && info_->Clean == 0) {
    rc = FlushHeaders(requested_revision);
    if (rc >= 0) rc = 1;
  }
  // A failed header write calls CloseNow(false) inside the flush, so is_open_ may have turned
  // false since the check at the top.
  if (is_open_) {
    CloseNow(release_cache);
  } else if (release_cache) {
    ReleaseAllUnits();  // a failed write already closed the file
  }
  return skip_flush ? 2 : rc;
}

// Writes in a fixed order: sync the data, write changed newest-block headers, then headers of
// replaced blocks, then the file header, then sync again. Any failure returns at once and leaves
// Clean unset.
int ZDB_DataBaseEngine::FlushHeaders(uint32_t requested_revision) {
  // The data first: once a header names a used count, the bytes below it
  // must already be on the disk.
  int rc = file_->Sync();
  if (rc < 0) return Fail(-73, platform::ErrorText(rc, "sync", file_name_), rc);

  uint32_t revision = WrittenRevision(requested_revision);
  double now = platform::Now();
  auto stamp = [&](BlockHeader* h) {
    h->RevisionTag = h->Revision2 = h->Revision3 = revision;
    h->LastChange = now;
  };
  for (uint32_t i = 0; i < info_->SectionCount; ++i) {
    BlockHeader& h = sections_[i];
    // Newest blocks without a dirty bit in their tag have nothing new to store and keep their old
    // stamp.
    if ((h.RevisionTag & kDirtyMask) == 0) continue;
    info_->Clean = 0;
    stamp(&h);
    if ((rc = WriteRaw(h.Position, &h, sizeof h)) < 0) return rc;
  }
  // Blocks replaced by a newer one in this session are no longer in sections_, so their final
  // headers wait here.
  for (BlockHeader& h : pending_) {
    stamp(&h);
    if ((rc = WriteRaw(h.Position, &h, sizeof h)) < 0) return rc;
  }
  pending_.clear();
  // Their headers are now written, so no older block has a pending one any more.
  for (auto& older : older_) {
    for (BlockRef& b : older) b.superseded = false;
  }
  // The file header goes last because it names the newest blocks, whose headers should be written
  // before it.
  EncodeFileHeader(*info_, requested_revision, now, &header_);
  info_->WriterRevision = info_->ReadRevision = info_->WriteRevision = revision;
  info_->LastHeaderWrite = now;
  if ((rc = WriteRaw(0, &header_, sizeof header_)) < 0) return rc;
  rc = file_->Sync();
  if (rc < 0) return Fail(-73, platform::ErrorText(rc, "sync", file_name_), rc);
  // Set only after the second sync; until then CloseDatabase would still see unsaved changes.
  info_->Clean = 1;
  return 1;
}

// Leaves header_, sections_, file_name_ and the error texts alone, so messages can still name the
// file afterwards. Cached units stay unless release_cache is set.
void ZDB_DataBaseEngine::CloseNow(bool release_cache) {
  if (file_) file_->Close();
  file_.reset();
  CacheAfterClose();
  if (release_cache) ReleaseAllUnits();
  info_.reset();
  pending_.clear();
  for (auto& older : older_) older.clear();
  is_open_ = writable_ = valid_ = bypass_cache_ = false;
}

// Unlike CloseNow, also zeroes the section headers, but does not touch the cache or is_open_; used
// before a load and after a failed one.
void ZDB_DataBaseEngine::ForgetFile() {
  file_.reset();
  info_.reset();
  pending_.clear();
  for (auto& older : older_) older.clear();
  std::memset(sections_, 0, sizeof sections_);
  valid_ = writable_ = bypass_cache_ = false;
}

// Tries the cache first unless direct or bypass_cache_ is set. A cache result of 0 or below is not
// an error here: the read falls through to the file. Loading passes direct so that it checks the
// file itself.
int ZDB_DataBaseEngine::ReadRaw(uint64_t position, void* buffer, uint32_t section, uint64_t size,
                                bool direct) {
  if (!direct && !bypass_cache_ && MemoryTier()) {
    int rc = CachedRead(position, section, static_cast<size_t>(size), buffer);
    if (rc > 0) return rc;
  }
  ++direct_reads_;
  // Both values are cast to signed 64-bit for the file call, so they are bounded first.
  if (position > kMaxFilePosition || size > kMaxFilePosition) {
    return Fail(-36, "read beyond any file at " + std::to_string(position));
  }
  std::unique_ptr<platform::File> reader;
  platform::File* file = file_.get();
  if (!file) {
    // This handle belongs to reader and is released when the function returns.
    int rc =
        Fs().Open(file_name_, platform::Disposition::kOpenExisting, platform::kFileRead, &reader);
    if (rc < 0) return Fail(-35, platform::ErrorText(rc, "open", file_name_), rc);
    file = reader.get();
  }
  int64_t got = file->ReadAt(buffer, static_cast<size_t>(size), static_cast<int64_t>(position));
  // Covers both a negative error and too few bytes; only the former carries an OS error.
  if (got != static_cast<int64_t>(size)) {
    return Fail(-36,
                "short read of " + std::to_string(size) + " bytes at " + std::to_string(position) +
                    " in '" + file_name_ + "'",
                got < 0 ? static_cast<int>(got) : 0);
  }
  return 1;
}

// Any failed or partial write closes the database, so callers must not use info_ or file_ after a
// negative result.
int ZDB_DataBaseEngine::WriteRaw(uint64_t position, const void* buffer, uint64_t size) {
  if (!writable_) return NotWritable(-70);
  if (!file_) return Fail(-71, "the database has no open file");
  if (position > kMaxFilePosition || size > kMaxFilePosition) {
    return Fail(-74, "write position " + std::to_string(position) + " beyond any file");
  }
  int64_t put = file_->WriteAt(buffer, static_cast<size_t>(size), static_cast<int64_t>(position));
  if (put == static_cast<int64_t>(size)) {
    // Only grows: 256 bytes written at 8192 raise a size of 8192 to 8448, while rewriting an
    // earlier header changes nothing.
    if (position + size > file_size_) file_size_ = position + size;
    return 1;
  }
  // The file keeps the headers of its last clean close; whatever this
  // session appended stays beyond the used counts those headers name.
  int code = put > static_cast<int64_t>(size) ? -72 : -73;
  std::string message = put < 0 ? platform::ErrorText(static_cast<int>(put), "write", file_name_)
                                : "short write of " + std::to_string(put) + " of " +
                                      std::to_string(size) + " bytes to '" + file_name_ + "'";
  message += " at " + std::to_string(position) + "; database closed without writing headers";
  Fail(code, message, put < 0 ? static_cast<int>(put) : 0);
  // Kept apart from last_error_, which later calls overwrite, so NotWritable can still name the
  // cause.
  write_failure_ = message;
  // Cached units are kept; CloseDatabase releases them later if asked to.
  CloseNow(false);
  return code;
}

int ZDB_DataBaseEngine::WriteUserHeader(const void* data, int64_t size) {
  last_error_.clear();
  if (!writable_) return NotWritable(-130);
  if (!is_open_) return Fail(-131, "no database is open");
  if (size < 0 || size > static_cast<int64_t>(kUserHeaderSize) || (!data && size > 0)) {
    return Fail(-132, "user header size " + std::to_string(size) + " outside 0..2560");
  }
  // Changes only the copy in memory, which the next flush writes. A shorter size leaves the bytes
  // after it as they were.
  if (size > 0) std::memcpy(header_.UserHeader, data, static_cast<size_t>(size));
  info_->Clean = 0;
  return 1;
}

int ZDB_DataBaseEngine::SetApplicationId(uint32_t application_id) {
  if (!is_open_ || !writable_) return 0;
  // Setting the same id again does not clear Clean, so it causes no header write at close.
  if (info_->ApplicationId != application_id) {
    info_->ApplicationId = application_id;
    info_->Clean = 0;
  }
  return 1;
}

int ZDB_DataBaseEngine::ReadUserHeader(void* data, int64_t size) {
  last_error_.clear();
  if (!valid_) return Fail(-135, "no valid database is open");
  if (!is_open_) return Fail(-136, "no database is open");
  if (size < 0 || size > static_cast<int64_t>(kUserHeaderSize) || (!data && size > 0)) {
    return Fail(-137, "user header size " + std::to_string(size) + " outside 0..2560");
  }
  // Copied from memory without file access, so it also returns bytes set by WriteUserHeader that
  // are not yet flushed.
  if (size > 0) std::memcpy(data, header_.UserHeader, static_cast<size_t>(size));
  return 1;
}

}  // namespace vtx::engine

// Bases for the file systems of tests that change a few calls and pass the
// rest on: derive, override what the test needs, and call the base (or
// inner()) for the real work.  Rename, Identify and Truncate keep the
// interface's defaults (-ENOSYS) unless the derived class passes them on.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/files/files.h"

namespace vtx::testing {

class ForwardingFile : public platform::File {
 public:
  explicit ForwardingFile(std::unique_ptr<platform::File> inner)
      : File(inner->Path()), inner_(std::move(inner)) {}
  int64_t Size() override { return inner_->Size(); }
  int64_t SeekToEnd() override { return inner_->SeekToEnd(); }
  int64_t Write(const void* data, size_t size) override { return inner_->Write(data, size); }
  int64_t ReadAt(void* data, size_t size, int64_t offset) override {
    return inner_->ReadAt(data, size, offset);
  }
  int64_t WriteAt(const void* data, size_t size, int64_t offset) override {
    return inner_->WriteAt(data, size, offset);
  }
  int Sync() override { return inner_->Sync(); }
  int Close() override { return inner_->Close(); }
  int TryLockExclusive() override { return inner_->TryLockExclusive(); }

 protected:
  platform::File& inner() { return *inner_; }

 private:
  std::unique_ptr<platform::File> inner_;
};

class ForwardingFileSystem : public platform::FileSystem {
 public:
  // base: the file system in force when the object is made (the POSIX one
  // unless a test replaced it).
  ForwardingFileSystem() : base_(platform::DefaultFileSystem()) {}

  int Open(const std::string& path, platform::Disposition disposition, unsigned flags,
           std::unique_ptr<platform::File>* out) override {
    return base_.Open(path, disposition, flags, out);
  }
  bool Exists(const std::string& path) override { return base_.Exists(path); }
  bool DirectoryExists(const std::string& path) override { return base_.DirectoryExists(path); }
  int64_t FileSize(const std::string& path) override { return base_.FileSize(path); }
  int Delete(const std::string& path) override { return base_.Delete(path); }
  int CreateDirectories(const std::string& path, unsigned mode) override {
    return base_.CreateDirectories(path, mode);
  }
  int FindFiles(const std::string& folder, const std::string& pattern,
                std::vector<std::string>* names) override {
    return base_.FindFiles(folder, pattern, names);
  }

 protected:
  platform::FileSystem& base() { return base_; }

 private:
  platform::FileSystem& base_;
};

}  // namespace vtx::testing

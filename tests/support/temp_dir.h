// A temporary folder for one test, removed with everything in it afterwards.
#pragma once

#include <string>

namespace vtx::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder, without a final "/".
  const std::string& path() const { return path_; }
  // path() + "/" + name.
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Whole-file helpers for fixtures.
std::string ReadFileOrEmpty(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);

// Sets VTX_STATE_DIR to a fresh temporary folder for the life of the object
// and restores the previous value afterwards.  It also sets
// VTX_NETWORK_BROWSER to "fixture" for good, so that no engine a test starts
// browses the host's network.
class ScopedStateDir {
 public:
  ScopedStateDir();
  ~ScopedStateDir();
  const std::string& path() const { return dir_.path(); }
  std::string HivePath() const { return dir_.path() + "/registry/HKLM.reg"; }

 private:
  TempDir dir_;
  std::string old_;
  bool had_old_ = false;
};

}  // namespace vtx::testing

// What someone may plant where a service expects one of its files, for the
// tests of the services' run folder, unit folder and log.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

namespace vtx::testing {

enum class Planted { kLinkToFile, kDanglingLink, kFifo, kFolder };

inline const char* PlantedName(Planted p) {
  switch (p) {
    case Planted::kLinkToFile:
      return "LinkToFile";
    case Planted::kDanglingLink:
      return "DanglingLink";
    case Planted::kFifo:
      return "Fifo";
    case Planted::kFolder:
      return "Folder";
  }
  return "";
}

inline constexpr Planted kEveryPlant[] = {Planted::kLinkToFile, Planted::kDanglingLink,
                                          Planted::kFifo, Planted::kFolder};

// Plants p at path; a link points at victim (which a dangling one lacks:
// victim + ".missing").
inline void Plant(Planted p, const std::string& path, const std::string& victim) {
  switch (p) {
    case Planted::kLinkToFile:
      ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0) << path;
      break;
    case Planted::kDanglingLink:
      ASSERT_EQ(symlink((victim + ".missing").c_str(), path.c_str()), 0) << path;
      break;
    case Planted::kFifo:
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
      break;
    case Planted::kFolder:
      ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
      break;
  }
}

// True when what Plant made is still there, as it was.
inline bool StillPlanted(Planted p, const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return false;
  switch (p) {
    case Planted::kLinkToFile:
    case Planted::kDanglingLink:
      return S_ISLNK(st.st_mode);
    case Planted::kFifo:
      return S_ISFIFO(st.st_mode);
    case Planted::kFolder:
      return S_ISDIR(st.st_mode);
  }
  return false;
}

// The names in a folder (not its subfolders).
inline std::set<std::string> Listing(const std::string& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

// The permission bits of path (its own, not a link's target); -1 when missing.
inline int ModeOf(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// Ends the test program with SIGALRM should the code under test wait on a
// planted FIFO, so that a hang shows as a failure.
class HangGuard {
 public:
  explicit HangGuard(unsigned seconds = 30) { alarm(seconds); }
  ~HangGuard() { alarm(0); }
  HangGuard(const HangGuard&) = delete;
  HangGuard& operator=(const HangGuard&) = delete;
};

// Sets the umask for the life of the object.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
  ~ScopedUmask() { umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

}  // namespace vtx::testing

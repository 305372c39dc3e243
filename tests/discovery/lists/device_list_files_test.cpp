// Device lists as files in a folder that others write into: what is not a
// regular file, what cannot be opened or read, huge files and lines,
// garbage, and lists of a hundred thousand entries.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/discovery/net_functions.h"
#include "engine/model/ansi_text.h"
#include "engine/model/domain_work_group.h"
#include "engine/model/network_devices.h"
#include "platform/files/files.h"
#include "tests/discovery/lists/list_test_util.h"
#include "tests/support/forwarding_fs.h"

namespace vtx::engine {
namespace {

using testing::CheckTree;
using testing::Child;
using testing::ChildNames;
using testing::kHeader;
using testing::ListFolder;
using testing::Names;

// Forwards to the real file system, except that opening a file named in
// fail_open fails with -EACCES, and reading a file named in fail_read_at
// fails with -EIO from that offset on.
class ListFaultFs final : public vtx::testing::ForwardingFileSystem {
 public:
  ListFaultFs() { platform::SetDefaultFileSystemForTesting(this); }
  ~ListFaultFs() override { platform::SetDefaultFileSystemForTesting(nullptr); }

  std::set<std::string> fail_open;
  std::map<std::string, int64_t> fail_read_at;

  int Open(const std::string& path, platform::Disposition disposition, unsigned flags,
           std::unique_ptr<platform::File>* out) override {
    std::string name = std::filesystem::path(path).filename().string();
    if (fail_open.count(name) != 0) return -EACCES;
    int r = base().Open(path, disposition, flags, out);
    auto limit = fail_read_at.find(name);
    if (r == 0 && limit != fail_read_at.end()) {
      *out = std::make_unique<FailingFile>(std::move(*out), limit->second);
    }
    return r;
  }

 private:
  class FailingFile final : public vtx::testing::ForwardingFile {
   public:
    FailingFile(std::unique_ptr<platform::File> base, int64_t fail_at)
        : ForwardingFile(std::move(base)), fail_at_(fail_at) {}
    int64_t ReadAt(void* data, size_t size, int64_t offset) override {
      if (offset >= fail_at_) return -EIO;
      size_t room = static_cast<size_t>(fail_at_ - offset);
      return inner().ReadAt(data, size < room ? size : room, offset);
    }

   private:
    int64_t fail_at_;
  };
};

TEST(DeviceListFilesTest, OnlyRegularFilesAreListsAndNothingIsWaitedOn) {
  ListFolder f;
  f.Write("target.txt", std::string(kHeader) + "pc-linked\n");
  ASSERT_EQ(symlink(f.Path("target.txt").c_str(), f.Path("qm2_pc_link.txt").c_str()), 0);
  ASSERT_EQ(mkfifo(f.Path("qm2_pc_fifo.txt").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(f.Path("qm2_pc_dir.txt").c_str(), 0700), 0);
  EXPECT_EQ(f.Read(DeviceListKind::Pc), 0);
  EXPECT_EQ(f.root->FirstChild, nullptr);

  for (const char* name : {"qm2_pc_link.txt", "qm2_pc_fifo.txt", "qm2_pc_dir.txt"}) {
    std::unique_ptr<NetworkDevices> list;
    EXPECT_EQ(
        f.net.ReadDeviceListFile(f.root.get(), f.Path(name), DeviceListKind::Pc, &f.count, &list),
        kListCannotOpen)
        << name;
    EXPECT_EQ(list, nullptr) << name;
  }
  EXPECT_EQ(f.count, 0u);
  EXPECT_EQ(testing::ChildNames(f.root.get()), Names{});
}

TEST(DeviceListFilesTest, FileThatCannotBeOpenedGivesMinusOneAndLaterFilesAreRead) {
  ListFolder f;
  for (const char* name : {"qm2_pc_a.txt", "qm2_pc_b.txt", "qm2_pc_c.txt"}) {
    f.Write(name, std::string(kHeader) + "pc-" + name[7] + "\n");
  }
  ListFaultFs fs;
  fs.fail_open = {"qm2_pc_b.txt"};
  EXPECT_GT(f.Read(DeviceListKind::Pc), 0);
  EXPECT_EQ(ChildNames(f.root.get()), (Names{"qm2_pc_c.txt", "qm2_pc_a.txt"}));

  ListFolder g;
  for (const char* name : {"qm2_pc_a.txt", "qm2_pc_b.txt"}) g.Write(name, std::string(kHeader));
  EXPECT_EQ(g.Read(DeviceListKind::Pc), kListCannotOpen);
  EXPECT_EQ(ChildNames(g.root.get()), (Names{"qm2_pc_a.txt"}));
}

TEST(DeviceListFilesTest, ReadFailureBeforeTheHeaderIsMinusOneLaterItEndsTheList) {
  const std::string bytes = std::string(kHeader) + "pc-1\npc-2\npc-3\n";
  struct {
    int64_t fail_at;
    int result;
    Names devices;
  } const cases[] = {
      {0, kListCannotOpen, {}},
      {10, kListCannotOpen, {}},                                             // inside the header
      {static_cast<int64_t>(std::string(kHeader).size()) + 7, 1, {"pc-1"}},  // inside pc-2
      {static_cast<int64_t>(bytes.size()), 1, {"pc-3", "pc-2", "pc-1"}},
  };
  for (const auto& c : cases) {
    ListFolder f;
    f.Write("qm2_net_a.txt", bytes);
    ListFaultFs fs;
    fs.fail_read_at["qm2_net_a.txt"] = c.fail_at;
    int result = f.Read(DeviceListKind::Net);
    SCOPED_TRACE("failing at " + std::to_string(c.fail_at));
    if (c.result > 0) {
      EXPECT_GT(result, 0);
      ASSERT_NE(f.root->FirstChild, nullptr);
      EXPECT_EQ(ChildNames(f.root->FirstChild), c.devices);
    } else {
      EXPECT_EQ(result, c.result);
      EXPECT_EQ(f.root->FirstChild, nullptr);
    }
    EXPECT_EQ(f.count, c.devices.size());
  }
}

TEST(DeviceListFilesTest, FileOfFourGibibytesEndsTheSearch) {
  ListFolder f;
  f.Write("qm2_pc_0.txt", std::string(kHeader) + "pc-0\n");
  f.Write("qm2_pc_b.txt", std::string(kHeader) + "pc-b\n");
  {
    int fd = open(f.Path("qm2_pc_a.txt").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    int cut = ftruncate(fd, int64_t{1} << 32);  // sparse: no disk space used
    close(fd);
    if (cut != 0) GTEST_SKIP() << "no sparse file of 4 GiB here";
  }
  EXPECT_EQ(f.Read(DeviceListKind::Pc), kListCannotOpen);
  EXPECT_EQ(ChildNames(f.root.get()), (Names{"qm2_pc_0.txt"}));
}

TEST(DeviceListFilesTest, HugeAndOddLinesAreReadInPieces) {
  ListFolder f;
  f.Write("qm2_pc_a.txt", std::string(kHeader) + std::string(1 << 20, 'x') + "\npc-after\n" +
                              std::string(1023, 'y') + "pc-b=desk\n" +  // one line, two pieces
                              std::string(1023, 'z') + "\npc-c\n" +     // exactly one piece
                              std::string("pc-d\0pc-e=hidden\n", 17));
  ASSERT_GT(f.Read(DeviceListKind::Pc), 0);
  NetworkDevices* list = f.root->FirstChild;
  // 1 MiB of "x" is 1025 pieces of 1023 and one of a single "x".
  Names names = ChildNames(list);
  ASSERT_EQ(names.size(), 1026u + 6u);
  EXPECT_EQ(
      Names(names.begin(), names.begin() + 6),
      (Names{"pc-d", "pc-c", std::string(127, 'z'), "pc-b", std::string(127, 'y'), "pc-after"}));
  EXPECT_EQ(names.back(), std::string(127, 'x'));
  EXPECT_EQ(names[6], "x");
  EXPECT_EQ(TextOf(Child(list, "pc-b")->Comment), "desk");
  EXPECT_EQ(TextOf(Child(list, "pc-d")->Comment), "");
  EXPECT_EQ(f.count, names.size());
}

TEST(DeviceListFilesTest, GarbageAfterTheHeaderNeitherCrashesNorLinksANodeTwice) {
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    std::mt19937 random(seed);
    std::string bytes(kHeader);
    for (int i = 0; i < (1 << 16); ++i) bytes += static_cast<char>(random() % 256);
    ListFolder f;
    f.Write("qm2_net_g.txt", bytes);
    f.Write("qm2_pc_g.txt", bytes);  // names every device of the net list again
    ASSERT_GT(f.Read(DeviceListKind::Net), 0);
    // Registration puts every new device into the default domain, so the
    // pc list takes over those it finds.
    DomainWorkGroup default_domain;
    for (NetworkDevices* n = f.root->FirstChild->FirstChild; n != nullptr; n = n->NextSibling) {
      n->Domain = &default_domain;
    }
    uint32_t net_devices = f.count;
    ASSERT_GT(f.Read(DeviceListKind::Pc), 0);
    EXPECT_GE(f.count, net_devices);
    EXPECT_EQ(CheckTree(f.root.get()), 1u + 2u + f.count);
  }
}

// Many lines and a second file that repeats them: the searches from the
// root must not cost a walk of the tree each.
TEST(DeviceListFilesTest, HundredThousandEntriesAndTheirRepeatsAreQuick) {
  constexpr int kEntries = 100000;
  std::string entries(kHeader);
  for (int i = 0; i < kEntries; ++i) {
    char line[40];
    if (i % 2 == 0) {
      std::snprintf(line, sizeof line, "Device-%06d=comment %d\n", i, i);
    } else {
      std::snprintf(line, sizeof line, "10.%d.%d.%d\n", i >> 16, (i >> 8) & 0xFF, i & 0xFF);
    }
    entries += line;
  }
  ListFolder f;
  for (const char* name : {"qm2_net_1.txt", "qm2_net_2.txt", "qm2_pc_1.txt", "qm2_pc_2.txt"}) {
    f.Write(name, entries);
  }
  auto start = std::chrono::steady_clock::now();
  ASSERT_GT(f.Read(DeviceListKind::Net), 0);
  EXPECT_EQ(f.count, static_cast<uint32_t>(kEntries));
  NetworkDevices* net_list = Child(f.root.get(), "qm2_net_1.txt");
  ASSERT_NE(net_list, nullptr);
  DomainWorkGroup default_domain;
  for (NetworkDevices* n = net_list->FirstChild; n != nullptr; n = n->NextSibling) {
    n->Domain = &default_domain;
  }
  ASSERT_GT(f.Read(DeviceListKind::Pc), 0);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(f.count, static_cast<uint32_t>(kEntries));
  EXPECT_EQ(net_list->FirstChild, nullptr);
  EXPECT_EQ(ChildNames(Child(f.root.get(), "qm2_pc_1.txt")).size(), size_t{kEntries});
  EXPECT_EQ(Child(f.root.get(), "qm2_pc_2.txt")->FirstChild, nullptr);
  EXPECT_EQ(CheckTree(f.root.get()), 1u + 4u + kEntries);
  std::printf("4 lists of %d entries: %.2f s\n", kEntries, seconds);
  // A walk per entry would take minutes; the sanitizers' own cost is
  // several times the plain build's, so only the plain build is held to it.
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(seconds, 10.0);
#endif
}

}  // namespace
}  // namespace vtx::engine

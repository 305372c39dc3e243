// Full disks, made with a small tmpfs in a mount namespace of the engine's
// own: the engine names the cause, keeps whole log lines and says when the
// registry took nothing.  Skipped where no private mount can be made.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "common/keepalive.h"
#include "platform/registry/registry.h"
#include "tests/support/engine_setup.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace vtx::engine {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using vtx::testing::ProgramResult;
using vtx::testing::ReadFileOrEmpty;
using vtx::testing::ScopedStateDir;
using vtx::testing::TempDir;
using vtx::testing::WriteFile;

class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir(root_.File("db").c_str(), 0750), 0);
    ASSERT_EQ(::mkdir(root_.File("small").c_str(), 0750), 0);
    vtx::testing::ConfigureEngine(root_.File("db"));
  }
  // Mounts a tmpfs of kib KiB on small/ (its earlier content copied in
  // first), fills it up, then runs the engine.
  ProgramResult RunWithFullFolder(int kib) {
    const std::string small = root_.File("small");
    const std::string script =
        "set -e; save=$(mktemp -d); cp -a \"$0\"/. \"$save\"/; "
        "mount -t tmpfs -o size=" +
        std::to_string(kib) +
        "k tmpfs \"$0\" || exit 99; "
        "cp -a \"$save\"/. \"$0\"/; rm -rf \"$save\"; "
        "dd if=/dev/zero of=\"$0\"/filler bs=1k 2>/dev/null || true; set +e; exec \"$1\"";
    ProgramResult r = vtx::testing::RunProgram(
        "/usr/bin/unshare",
        {"-m", "sh", "-c", script, small, vtx::testing::ProgramPath("vtx-engine")},
        {{"VTX_STATE_DIR", state_.path()}});
    if (r.exit_status == 99 || r.err.find("unshare:") != std::string::npos) skipped_ = true;
    return r;
  }
  std::string Log(const std::string& folder) { return ReadFileOrEmpty(folder + "/vantorix.log"); }

  ScopedStateDir state_;
  TempDir root_;
  bool skipped_ = false;
};

TEST_F(FullDisk, LogFolderKeepsWholeLinesAndTheLinesGoOnToStandardError) {
  {
    platform::Registry reg;
    ASSERT_TRUE(reg.OpenKey(common::kServiceKey, true));
    reg.WriteString("DatabaseLog", root_.File("small"));
  }
  // Nearly a page of earlier lines: the next lines run out of room mid-way.
  std::string earlier;
  while (earlier.size() < 4000) earlier += "an earlier line of the log\r\n";
  WriteFile(root_.File("small") + "/vantorix.log", earlier);
  ProgramResult r = RunWithFullFolder(16);
  if (skipped_) GTEST_SKIP() << "no private tmpfs here: " << r.err;
  EXPECT_EQ(r.exit_status, 0) << r.err;
  const std::string log = Log(root_.File("small"));
  EXPECT_EQ(log.substr(0, earlier.size()), earlier);
  EXPECT_THAT(log, EndsWith("\r\n")) << "a line was cut";
  EXPECT_THAT(r.err, HasSubstr("No space left on device"));
  EXPECT_THAT(r.err, HasSubstr("Engine completion time: "));
}

TEST_F(FullDisk, StateFolderThatTakesNothingIsSaidOnStandardErrorAndInTheLog) {
  // The state folder itself on the full file system, its hive copied over.
  const std::string small = root_.File("small");
  ASSERT_EQ(::mkdir((small + "/registry").c_str(), 0750), 0);
  WriteFile(small + "/registry/HKLM.reg", ReadFileOrEmpty(state_.path() + "/registry/HKLM.reg"));
  ProgramResult r = vtx::testing::RunProgram(
      "/usr/bin/unshare",
      {"-m", "sh", "-c",
       "mount -t tmpfs -o size=64k tmpfs \"$0\" || exit 99; mkdir \"$0\"/registry \"$0\"/run; "
       "cp \"$2\" \"$0\"/registry/HKLM.reg; dd if=/dev/zero of=\"$0\"/filler bs=1k 2>/dev/null; "
       "exec \"$1\"",
       small, vtx::testing::ProgramPath("vtx-engine"), state_.path() + "/registry/HKLM.reg"},
      {{"VTX_STATE_DIR", small}});
  if (r.exit_status == 99 || r.err.find("unshare:") != std::string::npos) {
    GTEST_SKIP() << "no private tmpfs here: " << r.err;
  }
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Could not write the keep-alive status to the registry"));
  EXPECT_THAT(r.err, HasSubstr("Could not write the settings back to the registry"));
  EXPECT_THAT(r.err, HasSubstr("No space left on device"));
  const std::string log = Log(root_.File("db"));
  EXPECT_THAT(log, HasSubstr("Could not write the keep-alive status to the registry"));
  EXPECT_THAT(log, HasSubstr("Engine completion time: "));
}

}  // namespace
}  // namespace vtx::engine

// The report's folder is held open: a folder renamed away and replaced by
// a link after it was opened still gets the files, and the link's target
// gets nothing.  Failed writes leave no temporary behind.
#include "tools/vtx-db/report_output.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace vtx::tools {
namespace {

using vtx::testing::ReadFileOrEmpty;
using vtx::testing::TempDir;

size_t Entries(const std::string& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

TEST(ReportDir, WritesIntoTheFolderItOpenedWhateverTheNameBecomes) {
  TempDir tmp;
  const std::string out = tmp.File("report"), moved = tmp.File("moved"),
                    elsewhere = tmp.File("elsewhere");
  std::filesystem::create_directory(elsewhere);
  ReportDir dir;
  std::string error;
  ASSERT_EQ(dir.Open(out, &error), 0) << error;
  std::filesystem::rename(out, moved);
  std::filesystem::create_directory_symlink(elsewhere, out);
  ASSERT_EQ(dir.Write("index.html", "<p>page</p>", &error), 0) << error;
  EXPECT_EQ(ReadFileOrEmpty(moved + "/index.html"), "<p>page</p>");
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  // A second write replaces the first, and nothing else stays beside it.
  ASSERT_EQ(dir.Write("index.html", "<p>again</p>", &error), 0) << error;
  EXPECT_EQ(ReadFileOrEmpty(moved + "/index.html"), "<p>again</p>");
  EXPECT_EQ(Entries(moved), 1u);
}

TEST(ReportDir, WhatStandsAtTheFilesNameMustBeARegularFile) {
  TempDir tmp;
  ReportDir dir;
  std::string error;
  ASSERT_EQ(dir.Open(tmp.path(), &error), 0) << error;
  std::filesystem::create_directory(tmp.File("index.html"));
  EXPECT_EQ(dir.Write("index.html", "x", &error), -1);
  EXPECT_NE(error.find("it is not a regular file"), std::string::npos) << error;
  EXPECT_EQ(Entries(tmp.path()), 1u);  // no temporary left behind
}

}  // namespace
}  // namespace vtx::tools

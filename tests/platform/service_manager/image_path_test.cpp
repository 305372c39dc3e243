/*
 * Feeds ImagePathCommand a table of image paths and compares the argument list each one gives.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/service_manager/launch.h"

namespace vtx::platform {
namespace {

TEST(ImagePathCommand, QuotingAndExpansion) {
  setenv("VTX_TEST_PREFIX", "/opt/vtx", 1);
  unsetenv("VTX_TEST_UNSET");
  // Without quotes the whole text is one program path, spaces included; a leading quote ends the
  // program at its partner, and the rest splits at runs of spaces. An unset variable stays as
  // written, and %% becomes a single %.
  const struct {
    const char* image_path;
    std::vector<std::string> argv;
  } cases[] = {
      {"/usr/sbin/vtx-engine", {"/usr/sbin/vtx-engine"}},
      {"/opt/my programs/vtx-engine", {"/opt/my programs/vtx-engine"}},
      {"\"/opt/my programs/vtx-engine\" -a  b", {"/opt/my programs/vtx-engine", "-a", "b"}},
      {"\"/opt/unterminated", {"/opt/unterminated"}},
      {"%VTX_TEST_PREFIX%/sbin/vtx-engine", {"/opt/vtx/sbin/vtx-engine"}},
      {"/x/%VTX_TEST_UNSET%/y", {"/x/%VTX_TEST_UNSET%/y"}},
      {"/x/100%%", {"/x/100%"}},
      {"/x/50%", {"/x/50%"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ImagePathCommand(c.image_path), c.argv) << c.image_path;
  }
  unsetenv("VTX_TEST_PREFIX");
}

}  // namespace
}  // namespace vtx::platform

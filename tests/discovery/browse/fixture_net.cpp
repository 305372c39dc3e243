/*
 * Writes a JSON network to a temporary file, opens a browser on it for the engine's network
 * functions, and turns a device tree into text by looping over siblings and recursing into
 * children.
 */
#include "tests/discovery/browse/fixture_net.h"

#include <gtest/gtest.h>

#include "engine/model/ansi_text.h"

namespace vtx::testing {
namespace {

void Describe(const engine::NetworkDevices* n, int depth, std::string* out) {
  for (; n != nullptr; n = n->NextSibling) {
    *out += std::string(2 * depth, ' ') + std::string(engine::TextOf(n->Name)) + " " +
            std::to_string(n->NodeFlags);
    if (!engine::TextOf(n->Comment).empty())
      *out += " '" + std::string(engine::TextOf(n->Comment)) + "'";
    *out += "\n";
    Describe(n->FirstChild, depth + 1, out);
  }
}

}  // namespace

FixtureNet::FixtureNet(const std::string& json) {
  // Set before the early return below, so progress is checked without a browser too.
  net.Progress = [this](int32_t step, int32_t progress) {
    EXPECT_EQ(step, 2);
    EXPECT_EQ(progress, 2);
    ++progress_calls;
  };
  if (json.empty()) return;
  WriteFile(dir.File("network.json"), json);
  std::string error;
  EXPECT_EQ(platform::OpenNetBrowser({platform::kNetBackendFixture, dir.File("network.json")},
                                     &browser, &error),
            0)
      << error;
  net.Browser = browser.get();
}

std::string TreeText(const engine::NetworkDevices* root) {
  std::string text;
  // Starting at the first child gives root itself no line; root must not be null.
  Describe(root->FirstChild, 0, &text);
  return text;
}

}  // namespace vtx::testing

// The engine's network functions over a fixture network written by the
// test, and the device tree a browse leaves as text.
#pragma once

#include <memory>
#include <string>

#include "engine/discovery/net_functions.h"
#include "engine/model/engine_data.h"
#include "engine/model/network_devices.h"
#include "platform/netbrowse/net_browser.h"
#include "tests/support/temp_dir.h"

namespace vtx::testing {

class FixtureNet {
 public:
  // Writes json as the fixture file and points net.Browser at it (a test
  // fails when the file is refused); with an empty json there is no
  // Browser.  Progress reports are counted in progress_calls.
  explicit FixtureNet(const std::string& json);

  TempDir dir;
  engine::EngineData data;
  std::unique_ptr<platform::NetBrowser> browser;
  engine::NetFunctions net{&data, 9};
  int progress_calls = 0;
};

// One line a node, in tree order, indented two blanks a level:
// "name kind 'comment'" (the comment only when there is one).
std::string TreeText(const engine::NetworkDevices* root);

}  // namespace vtx::testing

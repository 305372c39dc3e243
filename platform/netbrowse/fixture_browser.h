// The fixture backend of NetBrowser: answers from a FixtureNetwork read
// from config.fixture_path.  While the browser lives, the names of the
// network's servers are in the host table (host_table.h), so that looking
// them up never asks a name server.
#pragma once

#include <memory>
#include <string>

#include "platform/netbrowse/net_browser.h"

namespace vtx::platform {

// 0 and *out, or kNetBrowserBadFixture with *error.
int OpenFixtureBrowser(const NetBrowserConfig& config, std::unique_ptr<NetBrowser>* out,
                       std::string* error);

}  // namespace vtx::platform

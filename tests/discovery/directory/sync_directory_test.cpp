// The engine's directory synchronisation of one domain through the
// connector library: what it logs, counts and stamps.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "common/keepalive.h"
#include "engine/cycle/scanning_engine.h"
#include "engine/database/mount.h"
#include "engine/model/ansi_text.h"
#include "engine/model/domain_work_group.h"
#include "engine/model/engine_data.h"
#include "platform/registry/registry.h"
#include "tests/support/engine_setup.h"
#include "tests/support/temp_dir.h"

namespace vtx::engine {
namespace {

using vtx::testing::ReadFileOrEmpty;
using vtx::testing::ScopedStateDir;
using vtx::testing::TempDir;

// The default options without the time prefix of log lines (bit 11).
constexpr uint32_t kNoTimePrefix = 0x11F7D & ~0x800u;
constexpr uint32_t kFixed = 0x0B2C3004;

class SyncDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vtx::testing::ConfigureEngine(db_.path(), "sync");
    engine_ = std::make_unique<ScanningEngine>();
    EngineData& d = *engine_->Data;
    d.OptionFlags = kNoTimePrefix;
    d.LogLevel = 9;
    engine_->FixedTime = kFixed;
    domain_ = new DomainWorkGroup("corp", 3, nullptr);
    domain_->LastSyncTime = 5;
    LinkFront(d.Domains, domain_);
  }
  void SetConnectorDir(const std::string& dir) {
    platform::Registry reg;
    ASSERT_TRUE(reg.OpenKey(common::kServiceKey, true));
    reg.WriteString("ConnectorDir", dir);
  }
  std::string LogText() {
    return vtx::testing::WithoutTimePrefixes(ReadFileOrEmpty(db_.File("sync.log")));
  }

  ScopedStateDir state_;
  TempDir db_;
  std::unique_ptr<ScanningEngine> engine_;
  DomainWorkGroup* domain_ = nullptr;
};

TEST_F(SyncDirectoryTest, WithoutAConnector) {
  TempDir empty;
  SetConnectorDir(empty.path());
  struct Case {
    bool directory;
    uint32_t last_sync;
    const char* line;
    const char* absent;
  };
  for (const Case& c : {
           // A domain that never answered is stamped and noted, quietly.
           Case{false, kFixed, "corp: Not a LDAP directory.", "Could not load"},
           // A directory domain says the connector is missing, and waits
           // for nothing: it tries again next cycle.
           Case{true, 5, "Error: Could not load the LDAP connector", "Not a LDAP directory"},
       }) {
    domain_->LastSyncTime = 5;
    domain_->DomainFlags = c.directory ? kDomainDirectoryDomain : 0;
    std::remove(db_.File("sync.log").c_str());
    EXPECT_EQ(engine_->SyncDirectory(domain_), -2);
    EXPECT_EQ(domain_->LastSyncTime, c.last_sync);
    const std::string log = LogText();
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    EXPECT_EQ(log.find(c.absent), std::string::npos) << log;
    EXPECT_EQ(log.find("LDAP Connector loaded"), std::string::npos) << log;
  }
  EXPECT_EQ(engine_->SyncDirectory(nullptr), -1);
}

}  // namespace
}  // namespace vtx::engine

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
#include "engine/model/dynamic_data.h"
#include "engine/model/engine_data.h"
#include "platform/registry/registry.h"
#include "tests/scan/connector/ldap/slapd_server.h"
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

// The directory of domain "corp" in a throwaway slapd: two computers and
// four users, one without a principal name.
std::string DirectoryLdif() {
  using vtx::testing::kSuffix;
  using vtx::testing::UserLdif;
  return vtx::testing::BaseLdif() + UserLdif("Ann Smith", "userPrincipalName: ann@corp.test\n") +
         UserLdif("Bob", "userPrincipalName: Bob@CORP.test\n") + UserLdif("Carol") +
         UserLdif("Dave Other", "userPrincipalName: dave@corp.test\n") +
         "dn: cn=WS01,ou=Computers," + kSuffix + "\nobjectClass: computer\ncn: WS01\n\n" +
         "dn: cn=SRV01,ou=Computers," + kSuffix + "\nobjectClass: computer\ncn: SRV01\n\n";
}

class SyncWithDirectory : public SyncDirectoryTest {
 protected:
  void SetUp() override {
    if (!vtx::testing::SlapdServer::Installed()) GTEST_SKIP() << "slapd is not installed";
    SyncDirectoryTest::SetUp();
    SetConnectorDir(VTX_CONNECTOR_DIR);
    std::string why;
    ASSERT_TRUE(server_.Start({.ldif = DirectoryLdif(), .global = global_}, &why)) << why;
  }
  // The connector's configuration names the server for "corp"; more are
  // further members of its entry.
  void Configure(const std::string& more = "") {
    const std::string path = files_.File("ldap.json");
    vtx::testing::WriteFile(path, R"({"srv_lookup": false, "domains": {"CORP": {"uri": ")" +
                                      server_.uri() + R"(", "base_dn": ")" + vtx::testing::kSuffix +
                                      "\", \"timeout_seconds\": 2" + more + "}}}");
    ::setenv("VTX_CONNECTOR_LDAP_CONFIG", path.c_str(), 1);
  }
  DynamicData* AddUser(const char* name, int16_t domain) {
    auto* u = new DynamicData(0);
    SetText(u->Name, name);
    u->SetDomainId(domain);
    u->ScanOptions = 1u << 3;
    LinkFront(engine_->Data->Users, u);
    return u;
  }
  static std::u16string Description(const DynamicData& u) {
    return std::u16string(u.Description, std::char_traits<char16_t>::length(u.Description));
  }
  size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  std::string global_;
  vtx::testing::SlapdServer server_;
  TempDir files_;
};

TEST_F(SyncWithDirectory, CountsTheDirectoryAndDescribesTheDomainsUsers) {
  Configure();
  DynamicData* ann = AddUser("ann", 3);
  DynamicData* bob = AddUser("bob", 3);
  DynamicData* dave = AddUser("dave", 9);  // another domain's dave
  for (int sync = 0; sync < 2; ++sync) {
    EXPECT_EQ(engine_->SyncDirectory(domain_), 1);
  }
  const std::string log = LogText();
  EXPECT_EQ(Count(log, "corp: LDAP domain"), 1u) << log;
  EXPECT_EQ(Count(log, "corp: Not a LDAP directory."), 1u) << log;
  EXPECT_EQ(Count(log, "corp: 2 computers"), 2u) << log;
  EXPECT_EQ(Count(log, "corp: 4 users"), 2u) << log;
  EXPECT_EQ(Count(log, "LDAP Connector loaded"), 2u) << log;
  EXPECT_EQ(Count(log, "Closing LDAP connector"), 2u) << log;
  EXPECT_NE(domain_->DomainFlags & kDomainDirectoryDomain, 0u);
  EXPECT_EQ(domain_->DirectoryComputers, 2);
  EXPECT_EQ(domain_->DirectoryUsers, 4);
  EXPECT_EQ(domain_->LastSyncTime, kFixed);
  EXPECT_EQ(Description(*ann), u"Ann Smith");
  EXPECT_EQ(Description(*bob), u"Bob");
  EXPECT_EQ(ann->DirectorySyncTime, kFixed);
  EXPECT_NE(ann->DeviceFlags & kUserInDirectoryDomain, 0u);
  EXPECT_EQ(Description(*dave), u"");
  EXPECT_EQ(dave->DeviceFlags & kUserInDirectoryDomain, 0u);
}

TEST_F(SyncWithDirectory, AServerThatRefusesOrIsGoneLeavesTheCountsAsTheyWere) {
  struct Case {
    const char* what;
    std::string more;
    bool stop;
  };
  const std::string wrong = files_.File("wrong.pw");
  vtx::testing::WriteFile(wrong, "not-the-password\n");
  for (const Case& c : {
           Case{"wrong password",
                R"(, "bind_dn": ")" + std::string(vtx::testing::kRootDn) +
                    R"(", "password_file": ")" + wrong + "\"",
                false},
           Case{"server stopped", "", true},
       }) {
    SCOPED_TRACE(c.what);
    Configure(c.more);
    if (c.stop) server_.Stop();
    domain_->DomainFlags = kDomainDirectoryDomain;
    domain_->DirectoryComputers = 7;
    domain_->DirectoryUsers = 8;
    std::remove(db_.File("sync.log").c_str());
    EXPECT_EQ(engine_->SyncDirectory(domain_), 1);
    const std::string log = LogText();
    EXPECT_NE(log.find("corp: Could not connect to a directory server"), std::string::npos) << log;
    EXPECT_EQ(log.find("users"), std::string::npos) << log;
    EXPECT_EQ(domain_->DirectoryComputers, 7);
    EXPECT_EQ(domain_->DirectoryUsers, 8);
    EXPECT_EQ(domain_->LastSyncTime, kFixed);
  }
}

class SyncWithSizeLimit : public SyncWithDirectory {
 protected:
  void SetUp() override {
    // At most two entries an answer; paged searches may go on past that.
    global_ = "sizelimit size.soft=2 size.hard=2 size.prtotal=unlimited\n";
    SyncWithDirectory::SetUp();
  }
};

TEST_F(SyncWithSizeLimit, ReadsPastTheServersSizeLimit) {
  Configure(R"(, "page_size": 2)");
  EXPECT_EQ(engine_->SyncDirectory(domain_), 1);
  EXPECT_EQ(domain_->DirectoryUsers, 4) << LogText();
  EXPECT_EQ(domain_->DirectoryComputers, 2);
}

}  // namespace
}  // namespace vtx::engine

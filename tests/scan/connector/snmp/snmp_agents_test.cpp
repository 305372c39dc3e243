// The real connector against throwaway snmpd agents in a namespace of the
// test's own: a Windows-like agent with a process named explorer.exe, a
// plain Linux agent, an SNMPv3-only agent and an address with no agent.
// Every call runs on a thread inside the namespace, so nothing leaves it.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "connector/device_inventory.h"
#include "tests/scan/connector/connector_test_support.h"
#include "tests/scan/connector/snmp/snmp_agent.h"
#include "tests/support/netns.h"

namespace vtx::engine {
namespace {

using connector::WMI_Result;
using connector::WMI_Row;

// Addresses are in host byte order: 0x7F000002 is 127.0.0.2. The first three must match the
// agentaddress lines of the configurations, while nothing is started on 127.0.0.5.
constexpr uint32_t kWindows = 0x7F000002, kLinux = 0x7F000003, kV3 = 0x7F000004,
                   kSilent = 0x7F000005;

// Listens on port 2161, so a connector entry for this agent has to name the port. No community is
// defined and the user is admitted at the priv level, so a version 2c request or an unencrypted
// one has no access.
const char kV3Conf[] =
    "agentaddress udp:127.0.0.4:2161\n"
    "createUser vtxadmin SHA authpass123 AES privpass123\n"
    "rouser vtxadmin priv\n"
    "sysdescr Hardware: Intel64 - Software: Windows Version 10.0 (Build 20348 Multiprocessor "
    "Free)\n"
    "sysobjectid .1.3.6.1.4.1.311.1.1.3.1.3\n";

// A file that can't be opened reads as an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The agents are started once and shared by the tests of the suite. What changes per test is the
// connector's configuration file, which each test body writes before its first Build.
class SnmpAgents : public ConnectorTest {
 protected:
  // Failures here end in a skip, not an error: the reason is left in skip_ and SetUp checks it
  // before each test. An early return leaves dir_ null, which the teardown tolerates.
  static void SetUpTestSuite() {
    if (::access("/usr/sbin/snmpd", X_OK) != 0) {
      skip_ = "snmpd is not installed";
      return;
    }
    // Create writes its reason into skip_ when it returns nothing. release() hands ownership to
    // the raw static pointer, which TearDownTestSuite deletes.
    ns_ = testing::Netns::Create("snmp", &skip_).release();
    if (!ns_) return;
    dir_ = new testing::TempDir;
    if (!Start("windows", testing::kSnmpWindowsConf, true) ||
        !Start("linux", testing::kSnmpLinuxConf, false) || !Start("v3", kV3Conf, false))
      skip_ = "an snmpd agent did not start: " + ReadAll(dir_->File("windows.log"));
  }
  // The namespace goes first, so that the agents are gone before the folder with their
  // configurations and logs is removed.
  static void TearDownTestSuite() {
    delete ns_;
    ns_ = nullptr;
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!ns_ || !skip_.empty()) GTEST_SKIP() << skip_;
    ConnectorTest::SetUp();
    // Just the path is fixed here. Tests rewrite the file between calls and expect the next Build
    // to follow the new content.
    config_ = dir_->File("Pelmcon.snmp.json");
    ::setenv("VTX_CONNECTOR_SNMP_CONFIG", config_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("VTX_CONNECTOR_SNMP_CONFIG");
    ConnectorTest::TearDown();
  }

  static bool Start(const std::string& name, const std::string& conf, bool explorer) {
    return testing::StartSnmpAgent(*ns_, *dir_, name, conf, explorer);
  }

  // A configuration of one entry for every loopback address.
  void Configure(const std::string& settings) {
    // settings is a run of JSON members without braces, spliced in after the range; it must not be
    // empty, as a comma precedes it.
    testing::WriteFile(config_, R"({"agents": [{"range": "127.0.0.0/8", )" + settings + "}]}");
  }
  void ConfigureV3(const std::string& auth, const std::string& priv) {
    // The pass phrases travel in files of their own; the configuration holds just their paths.
    testing::WriteFile(dir_->File("auth.pw"), auth + "\n");
    testing::WriteFile(dir_->File("priv.pw"), priv + "\n");
    Configure(R"("version": "3", "user": "vtxadmin", "port": 2161, "timeout_ms": 300,
                 "retries": 1, "auth_password_file": ")" +
              dir_->File("auth.pw") + R"(", "priv_password_file": ")" + dir_->File("priv.pw") +
              "\"");
  }
  int BuildInside(const std::string& name, uint32_t address) {
    // Starts at 1, so a lambda that never ran can't pass for the success value 0.
    int rc = 1;
    EXPECT_TRUE(ns_->RunInside([&] { rc = Build(name, address); }));
    return rc;
  }
  int QueryInside(const char* query) {
    int rc = 1;
    // SetWmiQuery reports success as 1, QueryWMI as 0. The query goes into rec_, so a Build has to
    // come first.
    EXPECT_EQ(SetWmiQuery(rec_, query), 1);
    EXPECT_TRUE(ns_->RunInside([&] { rc = lib_.QueryWMI(rec_); }));
    return rc;
  }
  // Turns a null text into an empty one: a missing field then fails the comparison instead of
  // constructing a std::string from null.
  static std::string Text(const char* p) { return p ? p : ""; }

  static inline testing::Netns* ns_ = nullptr;
  static inline testing::TempDir* dir_ = nullptr;
  static inline std::string skip_;
  std::string config_;
};

TEST_F(SnmpAgents, WindowsAgentGivesVersionProductTypeNameAndExplorerRow) {
  Configure(R"("version": "2c", "community": "public")");
  ASSERT_EQ(BuildInside("WIN-SRV01", kWindows), 0);
  const WMI_Result* r = rec_->Result;
  ASSERT_NE(r, nullptr);
  // The major version is the top byte and the minor the next: 6.3 gives 0x06 and 0x03, hence
  // 0x06030000.
  EXPECT_EQ(r->Version, 0x06030000u);
  EXPECT_EQ(r->Plus42, 17763);
  EXPECT_EQ(r->ProductType, 3);  // the server family
  EXPECT_EQ(Text(r->ComputerName), "WIN-SRV01");
  // rfind with position 0 can match just at the start, so a result of 0 means the text has this
  // prefix.
  EXPECT_EQ(Text(r->Description).rfind("Hardware: Intel64 Family 6 Model 85 - Software: ", 0), 0u);
  EXPECT_EQ(r->Value64Low, 0xFFFFFFFFu);  // no memory figure: not taken
  EXPECT_EQ(r->Value64High, 0xFFFFFFFFu);

  ASSERT_EQ(QueryInside("select caption from win32_process where caption = 'explorer.exe'"), 0);
  ASSERT_NE(rec_->Rows, nullptr);
  EXPECT_EQ(Text(rec_->Rows->Text), "explorer.exe");
  EXPECT_EQ(rec_->Rows->Next, nullptr);
  // Without a caption every process of the agent's table: ours and snmpd.
  ASSERT_EQ(QueryInside("select caption from win32_process"), 0);
  int rows = 0;
  for (const WMI_Row* row = rec_->Rows; row; row = row->Next) ++rows;
  // The agent sits in a PID namespace of its own, so the host's processes don't show. The shell
  // that launched both replaced itself with snmpd through exec and adds no third row.
  EXPECT_EQ(rows, 2);
}

TEST_F(SnmpAgents, LinuxAgentGivesItsTextsAndNoWindowsData) {
  Configure(R"("version": "2c", "community": "public")");
  ASSERT_EQ(BuildInside("linux-host", kLinux), 0);
  const WMI_Result* r = rec_->Result;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Version, 0u);
  EXPECT_EQ(r->ProductType, 0);
  EXPECT_EQ(r->Plus42, 0);
  EXPECT_EQ(r->UserSearch, 0u);
  EXPECT_EQ(rec_->Status, 0u);
  EXPECT_EQ(Text(r->ComputerName), "linux-host");
  // The Linux configuration sets no sysdescr, so this text is snmpd's own.
  EXPECT_EQ(Text(r->Description).rfind("Linux ", 0), 0u) << Text(r->Description);
}

TEST_F(SnmpAgents, VersionThreeAnswersOnlyTheRightPassPhrases) {
  struct Case {
    const char* auth;
    const char* priv;
    int32_t result;
  };
  const Case cases[] = {
      {"authpass123", "privpass123", 0},
      {"wrongpass123", "privpass123", connector::kAccessDenied},
      // A wrong privacy pass phrase gets no answer at all.
      {"authpass123", "wrongpass123", connector::kRpcServerUnavailable},
  };
  // The three cases run against one agent, and each pass rewrites both pass phrase files before
  // building again.
  for (const Case& c : cases) {
    ConfigureV3(c.auth, c.priv);
    EXPECT_EQ(BuildInside("v3", kV3), c.result) << c.auth << " " << c.priv;
  }
  // The loop ended on a refused pass phrase; a good pair must work again straight after it, and
  // its result is needed for the checks below.
  ConfigureV3("authpass123", "privpass123");
  ASSERT_EQ(BuildInside("v3", kV3), 0);
  // Major version 10 is 0x0A in the top byte, minor 0 leaves the next byte clear.
  EXPECT_EQ(rec_->Result->Version, 0x0A000000u);
  EXPECT_EQ(rec_->Result->ProductType, 2);  // the domain controller family
  // Version 2c to the same agent: no answer.
  Configure(R"("version": "2c", "community": "public", "port": 2161, "timeout_ms": 200,
               "retries": 0)");
  EXPECT_EQ(BuildInside("v3", kV3), connector::kRpcServerUnavailable);
}

TEST_F(SnmpAgents, SilentAddressIsRpcUnavailableWithinTheBound) {
  Configure(R"("version": "2c", "community": "public", "timeout_ms": 300, "retries": 1)");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(BuildInside("silent", kSilent), connector::kRpcServerUnavailable);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  // One try and one retry of 300 ms each make about 600 ms. The lower bound leaves some slack for
  // timers yet fails if the retry is dropped, as a single try would take about 300 ms.
  EXPECT_GE(ms, 550);
  EXPECT_LT(ms, 1500);
  EXPECT_EQ(rec_->Result, nullptr);
}

TEST_F(SnmpAgents, DevicesOutsideTheRangesKeepTheirJsonFile) {
  testing::WriteFile(config_,
                     R"({"agents": [{"range": "127.0.0.2", "version": "2c", "community": "x"}]})");
  Write("PC1", R"({"os_version": "5.1", "computer_name": "PC1"})");
  ASSERT_EQ(BuildInside("PC1", kLinux), 0);
  EXPECT_EQ(rec_->Result->Version, 0x05010000u);
  // An entry by name: the connector takes the name from the namespace path.
  testing::WriteFile(
      config_, R"({"agents": [{"names": ["linux-*"], "version": "2c", "community": "public"}]})");
  // The pattern is in lower case and the name in upper case, so this also checks that names match
  // without regard to case. The lower-case ComputerName shows that the agent answered.
  ASSERT_EQ(BuildInside("LINUX-HOST", kLinux), 0);
  EXPECT_EQ(Text(rec_->Result->ComputerName), "linux-host");
  // Same address as LINUX-HOST, but the name doesn't match the pattern, so the JSON file is used
  // again.
  ASSERT_EQ(BuildInside("PC1", kLinux), 0);
  EXPECT_EQ(rec_->Result->Version, 0x05010000u);
  // A malformed configuration fails every device rather than guessing.
  testing::WriteFile(config_, R"({"agents": [{"range": "127.0.0.2"}]})");
  EXPECT_EQ(BuildInside("PC1", kLinux), connector::kFailed);
}

}  // namespace
}  // namespace vtx::engine

// What the connector makes of an agent's system group texts, and of its
// SNMP configuration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connector/snmp_config.h"
#include "connector/snmp_text.h"
#include "tests/support/temp_dir.h"

namespace vtx::connector {
namespace {

TEST(SnmpText, WindowsDescrGivesVersionAndBuildAndAnythingElseNothing) {
  struct Case {
    std::string descr;
    uint32_t version;
    uint16_t build;
  };
  const std::string huge(100000, '9');
  const Case cases[] = {
      {"Hardware: Intel64 Family 6 Model 85 - Software: Windows Version 6.3 (Build 17763 "
       "Multiprocessor Free)",
       0x06030000, 17763},
      {"Hardware: x86 Family 6 - Software: Windows Version 5.0 (Build 2195 Uniprocessor Free)",
       0x05000000, 2195},
      // Older systems name their product between.
      {"Hardware: x86 Family 6 Model 8 Stepping 3 AT/AT COMPATIBLE - Software: Windows 2000 "
       "Version 5.1 (Build 2600 Uniprocessor Free)",
       0x05010000, 2600},
      {"Hardware: x86 Family 5 - Software: Windows NT Version 4.0 (Build Number: 1381 "
       "Uniprocessor Free )",
       0x04000000, 1381},
      {"Hardware: x - Software: Windows Server 2003 Version 5.2", 0x05020000, 0},
      {"Hardware: x - Software: Windows a very long product name Version 5.0", 0, 0},
      {"Hardware: x - Software: Windows 2000Version 5.0", 0, 0},
      {"Hardware: x - Software: Windows Version 10.0", 0x0A000000, 0},  // no build
      {"Hardware: x - Software: Windows Version 6.1 (Build 99999 Free)", 0x06010000, 0},
      {"Linux host 6.1.0-18-amd64 #1 SMP PREEMPT_DYNAMIC x86_64", 0, 0},
      {"Software: Windows Version 6.3 (Build 17763)", 0, 0},  // no hardware part
      {"Hardware: x - Software: Windows Version 6", 0, 0},
      {"Hardware: x - Software: Windows Version .3", 0, 0},
      {"Hardware: x - Software: Windows Version 256.1", 0, 0},
      {"Hardware: x - Software: Windows Version 6." + huge, 0, 0},
      {"Hardware: " + huge, 0, 0},
      {"", 0, 0},
      {std::string("Hardware: \0 - Software: Windows Version 6.3", 43), 0x06030000, 0},
  };
  for (const Case& c : cases) {
    WindowsVersion v = ParseWindowsDescr(c.descr);
    EXPECT_EQ(v.Version, c.version) << c.descr.substr(0, 80);
    EXPECT_EQ(v.Build, c.build) << c.descr.substr(0, 80);
  }
}

TEST(SnmpText, WindowsObjectIdFamiliesGiveTheProductType) {
  struct Case {
    std::vector<uint64_t> oid;
    uint16_t type;
  };
  const Case cases[] = {
      {{1, 3, 6, 1, 4, 1, 311, 1, 1, 3, 1, 1}, 1},
      {{1, 3, 6, 1, 4, 1, 311, 1, 1, 3, 1, 2}, 3},
      {{1, 3, 6, 1, 4, 1, 311, 1, 1, 3, 1, 3}, 2},
      {{1, 3, 6, 1, 4, 1, 311, 1, 1, 3, 1, 4}, 0},
      {{1, 3, 6, 1, 4, 1, 311, 1, 1, 3, 1}, 0},
      {{1, 3, 6, 1, 4, 1, 311, 1, 1, 3, 1, 1, 0}, 0},
      {{1, 3, 6, 1, 4, 1, 8072, 3, 2, 10}, 0},  // a Linux agent
      {{}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(WindowsProductType(c.oid.data(), c.oid.size()), c.type);
  EXPECT_EQ(WindowsProductType(nullptr, 12), 0);
}

class SnmpConfig : public ::testing::Test {
 protected:
  int Find(const std::string& json, uint32_t address, std::string_view name = "PC01") {
    testing::WriteFile(path_, json);
    error_.clear();
    return FindSnmpAgent(path_, address, name, &agent_, &error_);
  }
  testing::TempDir dir_;
  std::string path_ = dir_.File("Pelmcon.snmp.json");
  SnmpAgent agent_;
  std::string error_;
};

TEST_F(SnmpConfig, FirstRangeHoldingTheAddressWins) {
  const std::string json = R"({"agents": [
      {"range": "10.1.2.10-10.1.2.50", "version": "3", "user": "u",
       "auth_password_file": "/a", "priv_password_file": "/p", "port": 2161,
       "timeout_ms": 200, "retries": 0},
      {"range": "10.0.0.0/8", "version": "2c", "community": "public"},
      {"range": "192.0.2.7", "version": "2c", "community": "c7"}]})";
  ASSERT_EQ(Find(json, 0x0A01020A), 1) << error_;
  EXPECT_TRUE(agent_.v3);
  EXPECT_EQ(agent_.user, "u");
  EXPECT_EQ(agent_.port, 2161);
  EXPECT_EQ(agent_.timeout_ms, 200);
  EXPECT_EQ(agent_.retries, 0);
  ASSERT_EQ(Find(json, 0x0A010233), 1);
  EXPECT_FALSE(agent_.v3);
  EXPECT_EQ(agent_.community, "public");
  EXPECT_EQ(agent_.port, 161);
  EXPECT_EQ(agent_.timeout_ms, kDefaultSnmpTimeoutMs);
  ASSERT_EQ(Find(json, 0xC0000207), 1);
  EXPECT_EQ(agent_.community, "c7");
  EXPECT_EQ(Find(json, 0xC0000208), 0);
  EXPECT_EQ(Find(json, 0x0B000000), 0);
  EXPECT_EQ(FindSnmpAgent(dir_.File("none.json"), 0x0A000001, "PC01", &agent_, &error_), 0);
  EXPECT_EQ(Find(R"({})", 0x0A000001), 0);
}

TEST_F(SnmpConfig, NamesAloneOrTogetherWithARange) {
  // Printers anywhere, switches only in 10/8, the rest of 10/8 by range.
  const std::string json = R"({"agents": [
      {"names": ["PRN-*", "lab?-printer"], "version": "2c", "community": "print"},
      {"names": ["SW*"], "range": "10.0.0.0/8", "version": "2c", "community": "switch"},
      {"range": "10.0.0.0/8", "version": "2c", "community": "rest"}]})";
  struct Case {
    const char* name;
    uint32_t address;
    int found;
    const char* community;
  };
  const Case cases[] = {
      {"PRN-0042", 0xC0000201, 1, "print"},
      {"prn-floor2", 0x0A000001, 1, "print"},  // letter case ignored
      {"LAB7-PRINTER", 0x0A000001, 1, "print"},
      {"LAB77-PRINTER", 0x0A000001, 1, "rest"},
      {"SW01", 0x0A000002, 1, "switch"},
      {"SW01", 0xC0000202, 0, ""},  // a switch outside the range
      {"PC01", 0x0A000003, 1, "rest"},
      {"", 0x0A000004, 1, "rest"},  // no usable name: the range decides
      {"", 0xC0000203, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Find(json, c.address, c.name), c.found) << error_;
    if (c.found) {
      EXPECT_EQ(agent_.community, c.community);
    }
  }
}

TEST_F(SnmpConfig, AnyBadEntryRefusesTheWholeFile) {
  const char* good = R"({"range": "10.0.0.0/8", "version": "2c", "community": "public"})";
  const std::string bad[] = {
      R"([])",
      R"({"agents": {}})",
      R"({"agents": [], "more": 1})",
      R"({"agents": [1]})",
      R"({"range": "10.0.0.0/33", "version": "2c", "community": "c"})",
      R"({"range": "10.0.0.9-10.0.0.1", "version": "2c", "community": "c"})",
      R"({"range": "host.example", "version": "2c", "community": "c"})",
      R"({"range": "10.0.0.1", "version": "1", "community": "c"})",
      R"({"range": "10.0.0.1", "version": "2c"})",
      R"({"range": "10.0.0.1", "version": "2c", "community": "c", "user": "u"})",
      R"({"range": "10.0.0.1", "version": "3", "user": "u", "auth_password_file": "/a"})",
      R"({"range": "10.0.0.1", "version": "2c", "community": "c", "port": 0})",
      R"({"range": "10.0.0.1", "version": "2c", "community": "c", "timeout_ms": 10001})",
      R"({"range": "10.0.0.1", "version": "2c", "community": "c", "timeout_ms": 5000,
          "retries": 5})",
      R"({"range": "10.0.0.1", "version": "2c", "community": "c", "colour": "red"})",
      R"({"version": "2c", "community": "c"})",
      R"({"names": [], "version": "2c", "community": "c"})",
      R"({"names": "PRN-*", "version": "2c", "community": "c"})",
      R"({"names": ["PRN-*", ""], "version": "2c", "community": "c"})",
      R"({"names": [7], "version": "2c", "community": "c"})",
  };
  std::vector<std::string> cases(std::begin(bad), std::end(bad));
  cases.push_back(R"({"names": [")" + std::string(256, 'x') +
                  R"("], "version": "2c", "community": "c"})");
  std::string many = R"({"names": [)";
  for (int i = 0; i < 257; ++i)
    many += std::string(i ? "," : "") + "\"N" + std::to_string(i) + "\"";
  cases.push_back(many + R"(], "version": "2c", "community": "c"})");
  for (const std::string& entry : cases) {
    const std::string json = entry[0] == '[' || entry.find("agents") != std::string::npos
                                 ? entry
                                 : std::string(R"({"agents": [)") + good + "," + entry + "]}";
    EXPECT_EQ(Find(json, 0x0A000001), -1) << entry;
    EXPECT_NE(error_.find(path_), std::string::npos) << error_;
  }
}

}  // namespace
}  // namespace vtx::connector

// The real connector's directory side against a throwaway slapd: a test
// writes the connector's configuration file (VTX_CONNECTOR_LDAP_CONFIG),
// connects, searches and reads the result text as the engine does.
#pragma once

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "connector/directory_side.h"
#include "connector/ldap_text.h"
#include "engine/scan/connector_binding.h"
#include "tests/scan/connector/ldap/slapd_server.h"
#include "tests/support/temp_dir.h"

namespace vtx::engine {

class DirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::SlapdServer::Installed()) GTEST_SKIP() << "slapd is not installed";
    ::setenv("VTX_CONNECTOR_LDAP_CONFIG", config_path().c_str(), 1);
    ASSERT_EQ(lib_.LoadDirectorySet(VTX_CONNECTOR_DIR), 1) << lib_.LoadError();
  }
  void TearDown() override {
    Close();
    ::unsetenv("VTX_CONNECTOR_LDAP_CONFIG");
  }

  std::string config_path() const { return files_.File("Pelmcon.ldap.json"); }
  void WriteConfig(const std::string& json) { testing::WriteFile(config_path(), json); }
  // A configuration with the one domain "ECO" at uri with the test
  // directory's base DN, and more keys (JSON members, without braces).  No
  // DNS look-ups for other names: these tests run in the host's namespace.
  void WriteEntry(const std::string& uri, const std::string& more = "") {
    WriteConfig(R"({"srv_lookup": false, "domains": {"ECO": {"uri": ")" + uri +
                R"(", "base_dn": ")" + testing::kSuffix + "\"" + (more.empty() ? "" : ", " + more) +
                "}}}");
  }
  // A password file with text; its path.
  std::string PasswordFile(const std::string& text) {
    testing::WriteFile(files_.File("pw"), text);
    return files_.File("pw");
  }

  int Open(const std::u16string& domain = u"ECO") { return lib_.OpenLDAPObject(domain); }
  // The end of a synchronisation: the connection goes, the engine releases
  // the record with the last text.
  void Close() {
    lib_.CloseLDAP();
    std::free(rec_.ResultText);
    rec_.ResultText = nullptr;
  }
  // Searches computers (1) or users (0) for attributes.
  int Search(int computers,
             std::vector<std::u16string> attributes = {u"cn", u"userPrincipalName"}) {
    names_ = std::move(attributes);
    pointers_.clear();
    for (std::u16string& n : names_) pointers_.push_back(n.data());
    rec_.AttributeCount = static_cast<uint32_t>(pointers_.size());
    rec_.Attributes = pointers_.data();
    return lib_.SearchLDAP(computers, &rec_);
  }
  // The items of the last result text, read as the engine reads them.
  std::vector<std::u16string> Items() const {
    std::vector<std::u16string> items;
    if (rec_.ResultText == nullptr) return items;
    std::u16string text(rec_.ResultText);
    if (text.empty()) return items;
    EXPECT_EQ(text.front(), u'[');
    EXPECT_EQ(text.back(), u']');
    size_t pos = 1;
    while (pos < text.size()) {
      size_t end = text.find(u']', pos);
      if (end == std::u16string::npos) end = text.size();
      items.push_back(text.substr(pos, end - pos));
      pos = end + 2;
    }
    return items;
  }
  // Seconds that fn takes.
  template <typename F>
  static double Seconds(F fn) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  testing::TempDir files_;
  ConnectorLibrary lib_;
  connector::LDAP_Structure rec_{};
  std::vector<std::u16string> names_;
  std::vector<char16_t*> pointers_;
};

// One server for a whole suite, started with Data::Options().
template <typename Data>
class SuiteServerTest : public DirectoryTest {
 protected:
  static void SetUpTestSuite() {
    if (!testing::SlapdServer::Installed()) return;
    server_ = std::make_unique<testing::SlapdServer>();
    if (!server_->Start(Data::Options(), &why_)) server_.reset();
  }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override {
    DirectoryTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_NE(server_, nullptr) << why_;
  }

  inline static std::unique_ptr<testing::SlapdServer> server_;
  inline static std::string why_;
};

}  // namespace vtx::engine

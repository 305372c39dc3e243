// Counting and reading a directory: which entries count as computers and
// users, the result text, values that are missing, long, not UTF-8 or hold
// the text's separators, and a server that answers in pages.
#include <algorithm>

#include "tests/scan/connector/ldap/directory_fixture.h"

namespace vtx::engine {
namespace {

using testing::BaseLdif;
using testing::kSuffix;
using testing::UserLdif;

std::string Entry(const std::string& rdn, const std::string& lines) {
  return "dn: " + rdn + ",ou=Users," + kSuffix + "\n" + lines + "\n";
}

std::string DirectoryLdif() {
  return BaseLdif() + UserLdif("Alice Admin", "userPrincipalName: alice@eco.test\n") +
         UserLdif("Bob User", "userPrincipalName: bob@eco.test\n") +
         UserLdif("Carol", "userPrincipalName: carol\n") + UserLdif("No Principal") +
         Entry("uid=nocn",
               "objectClass: user\nobjectClass: uidObject\nuid: nocn\n"
               "userPrincipalName: nocn@eco.test\n") +
         Entry("uid=sales",
               "objectClass: user\nobjectClass: uidObject\nuid: sales\n"
               "cn: Sales [EMEA] | North\nuserPrincipalName: sales@eco.test\n") +
         Entry("uid=long", "objectClass: user\nobjectClass: uidObject\nuid: long\ncn: " +
                               std::string(10000, 'x') + "\nuserPrincipalName: long@eco.test\n") +
         // "A", 0xFF, NUL, "B", and the cut start of a two-byte sequence.
         Entry("uid=raw",
               "objectClass: user\nobjectClass: uidObject\nobjectClass: vtxRawEntry\n"
               "uid: raw\ncn: Raw\nvtxRawBytes:: Qf8AQsM=\n") +
         Entry("uid=zoe",
               "objectClass: user\nobjectClass: uidObject\nuid: zoe\n"
               "cn: Zo\xC3\xAB \xF0\x9F\x98\x80\nuserPrincipalName: zoe@eco.test\n") +
         Entry("uid=dave", "objectClass: inetOrgPerson\nuid: dave\ncn: Dave Posix\nsn: Posix\n") +
         // A contact is a person, not a user.
         Entry("cn=Eve Contact", "objectClass: person\ncn: Eve Contact\nsn: Contact\n") +
         "dn: cn=WS01,ou=Computers," + kSuffix +
         "\nobjectClass: computer\ncn: WS01\nuserPrincipalName: host/ws01.eco.test@ECO.TEST\n\n"
         "dn: cn=SRV01,ou=Computers," +
         kSuffix + "\nobjectClass: computer\ncn: SRV01\n\n";
}

struct SearchData {
  static testing::SlapdOptions Options() { return {DirectoryLdif(), "", false}; }
};

class DirectorySearch : public SuiteServerTest<SearchData> {
 protected:
  void SetUp() override {
    SuiteServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    WriteEntry(server_->uri());
  }
  std::vector<std::u16string> SortedItems() const {
    std::vector<std::u16string> items = Items();
    std::sort(items.begin(), items.end());
    return items;
  }
};

TEST_F(DirectorySearch, CountsComputersAndUsersWithTheirNames) {
  ASSERT_EQ(Open(), 1);
  EXPECT_EQ(Search(1), 2);
  EXPECT_EQ(SortedItems(),
            (std::vector<std::u16string>{u"SRV01|", u"WS01|host/ws01.eco.test@ECO.TEST"}));
  EXPECT_EQ(Search(0), 10);
  const std::vector<std::u16string> users = {
      u"Alice Admin|alice@eco.test",
      u"Bob User|bob@eco.test",
      u"Carol|carol",
      u"Dave Posix|",
      u"No Principal|",
      u"Raw|",
      u"Sales (EMEA) \u00A6 North|sales@eco.test",
      u"Zo\u00EB \U0001F600|zoe@eco.test",
      u"|nocn@eco.test",
      std::u16string(connector::kMaxFieldUnits, u'x') + u"|long@eco.test",
  };
  std::vector<std::u16string> expected = users;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(SortedItems(), expected);
}

TEST_F(DirectorySearch, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  ASSERT_EQ(Open(), 1);
  EXPECT_EQ(Search(0, {u"uid", u"vtxRawBytes"}), 10);
  const std::vector<std::u16string> items = Items();
  EXPECT_NE(std::find(items.begin(), items.end(), u"raw|A\uFFFD\uFFFDB\uFFFD"), items.end())
      << "no item for the raw entry among " << items.size();
}

TEST_F(DirectorySearch, EachSearchReplacesTheTextOfTheLastOne) {
  ASSERT_EQ(Open(), 1);
  ASSERT_EQ(Search(0), 10);
  // The first text is freed by the library (a leak or a double free shows
  // under the sanitizers).
  ASSERT_EQ(Search(1, {u"cn"}), 2);
  std::vector<std::u16string> items = Items();
  std::sort(items.begin(), items.end());
  EXPECT_EQ(items, (std::vector<std::u16string>{u"SRV01", u"WS01"}));
  EXPECT_EQ(Search(1, {}), 2);
  EXPECT_EQ(std::u16string(rec_.ResultText), u"[][]");
}

TEST_F(DirectorySearch, FindsTheDomainWhateverItsLetterCase) {
  EXPECT_EQ(Open(u"eco"), 1);
  EXPECT_EQ(Search(1), 2);
}

TEST_F(DirectorySearch, BaseDnFollowsTheDomainName) {
  WriteConfig(R"({"srv_lookup": false, "domains": {"Eco.Test": {"uri": ")" + server_->uri() + R"("},
                              "other.test": {"uri": ")" +
              server_->uri() + R"("}}})");
  ASSERT_EQ(Open(u"eco.test"), 1);
  EXPECT_EQ(Search(1), 2);
  // dc=other,dc=test does not exist.  A new connection gets a new record,
  // as the engine's next synchronisation does.
  Close();
  ASSERT_EQ(Open(u"other.test"), 1);
  EXPECT_EQ(Search(1), connector::kDirectoryFailed);
  EXPECT_EQ(rec_.ResultText, nullptr);
}

TEST_F(DirectorySearch, RefusesBadRequests) {
  EXPECT_EQ(Search(1), connector::kDirectoryNotConnected);
  ASSERT_EQ(Open(), 1);
  EXPECT_EQ(lib_.SearchLDAP(1, nullptr), connector::kDirectoryBadArgument);
  EXPECT_EQ(Search(2), connector::kDirectoryBadArgument);
  // "*" would ask for every attribute.
  EXPECT_EQ(Search(0, {u"cn", u"*"}), connector::kDirectoryBadArgument);
  EXPECT_EQ(Search(0, std::vector<std::u16string>(17, u"cn")), connector::kDirectoryBadArgument);
  EXPECT_EQ(Search(0, {u"c\u00F6n"}), connector::kDirectoryBadArgument);
  EXPECT_EQ(Search(0), 10);
  // After the connection the text is the engine's to release.
  const char16_t* text = rec_.ResultText;
  lib_.CloseLDAP();
  EXPECT_EQ(Search(0), connector::kDirectoryNotConnected);
  EXPECT_EQ(rec_.ResultText, text);
  // Not domain names.
  EXPECT_EQ(Open(u""), connector::kDirectoryBadArgument);
  EXPECT_EQ(Open(u"eco/../x"), connector::kDirectoryBadArgument);
  EXPECT_EQ(Open(u"\u00E9co"), connector::kDirectoryBadArgument);
}

// A server whose size limit is below the number of users, as directories
// of the Windows kind have: a search in pages still reads them all.
TEST_F(DirectoryTest, ReadsPastTheServersSizeLimitInPages) {
  std::string ldif = testing::BaseLdif();
  for (int i = 1; i <= 22; ++i) {
    const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
    ldif += UserLdif("User " + n, "userPrincipalName: user" + n + "@eco.test\n");
  }
  testing::SlapdServer server;
  std::string why;
  ASSERT_TRUE(server.Start(
      {ldif, "sizelimit size.soft=5 size.hard=5 size.prtotal=unlimited\n", false}, &why))
      << why;
  // One page for all, and pages of 5 (the last one of 2).
  for (const char* page : {"", R"("page_size": 5)"}) {
    SCOPED_TRACE(page);
    WriteEntry(server.uri(), page);
    ASSERT_EQ(Open(), 1);
    EXPECT_EQ(Search(0), 22);
    std::vector<std::u16string> items = Items();
    std::sort(items.begin(), items.end());
    ASSERT_EQ(items.size(), 22u);
    EXPECT_EQ(items.front(), u"User 01|user01@eco.test");
    EXPECT_EQ(items.back(), u"User 22|user22@eco.test");
    EXPECT_EQ(std::unique(items.begin(), items.end()), items.end());
    EXPECT_EQ(Search(1), 0);
    EXPECT_EQ(std::u16string(rec_.ResultText), u"");
    Close();
  }
}

}  // namespace
}  // namespace vtx::engine

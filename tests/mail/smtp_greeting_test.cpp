// The greeting of an SMTP session: the name EHLO carries and STARTTLS, as
// real aiosmtpd servers on 127.0.0.1 see them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/mail/smtp_sender.h"
#include "tests/mail/smtp_peer.h"
#include "tests/support/temp_dir.h"

namespace vtx::engine {
namespace {

using testing::HeaderOf;
using testing::SmtpPeer;

TEST(SmtpSenderHelo, HostNameOrAddressLiteral) {
  struct Case {
    const char* name;
    uint32_t address;
    const char* want;
  };
  // The first row also sets an address, which shows that a valid name wins over it. In the third
  // row the space makes the name unfit, so the address is used. The rows with address 0 leave no
  // second choice, so a bad label in them shows up as "localhost".
  const Case cases[] = {
      {"engine-01.example.org", 0x7F000009, "engine-01.example.org"},
      {"SCANHOST", 0, "SCANHOST"},
      {"Quillmarch Light", 0x7F000009, "[127.0.0.9]"},
      {"", 0xC0A80A01, "[192.168.10.1]"},
      {"under_score", 0, "localhost"},
      {"-lead.example.org", 0, "localhost"},
      {"trail-.example.org", 0, "localhost"},
      {"double..dot", 0, "localhost"},
      {"dot.", 0, "localhost"},
      {"G\xE4rten", 0, "localhost"},
  };
  for (const Case& c : cases) {
    SMTP_Sender mailer("127.0.0.1", 25, "Quillmarch Light");
    mailer.SetHeloName(c.name, c.address);
    EXPECT_EQ(mailer.HeloName(), c.want) << c.name;
  }
  // Without a call to SetHeloName the sender must still have something to say, and it is the same
  // last resort as in the table.
  SMTP_Sender fresh("127.0.0.1", 25, "Quillmarch Light");
  EXPECT_EQ(fresh.HeloName(), "localhost");
}

class SmtpGreetingTest : public ::testing::Test {
 protected:
  // GTEST_SKIP in SetUp keeps the test body from running, so the tests below may take a working
  // aiosmtpd for granted.
  void SetUp() override {
    if (!testing::AiosmtpdAvailable()) GTEST_SKIP() << "python3-aiosmtpd is not installed";
  }

  // Holds copies of the texts, since the mailer they come from is local to Send and gone when it
  // returns.
  struct Outcome {
    int code;
    std::string error, notice;
  };
  // One mail to the peer.
  Outcome Send(int port, const MailTls& tls, const std::string& helo_name = "",
               uint32_t helo_address = 0) {
    SMTP_Sender mailer("127.0.0.1", port, "Quillmarch Light");
    mailer.TimeoutSeconds = 10;
    mailer.SetTls(tls);
    mailer.SetHeloName(helo_name, helo_address);
    MailObject m;
    m.Recipients = "ann@example.org";
    mailer.PrepareMessage(m, "engine@example.org", "Hi");
    int r = mailer.SendMessage({"text"});
    return {r, mailer.LastError(), mailer.LastNotice()};
  }

  // Maildirs, server logs and the certificate all go below this folder. The peers are locals of
  // the test bodies, so their servers have ended before this member is destroyed.
  testing::TempDir dir;
};

TEST_F(SmtpGreetingTest, EhloCarriesTheHostNameOrAddressLiteral) {
  SmtpPeer peer("test_handlers.Recorder", dir.File("maildir"));
  ASSERT_TRUE(peer.running());
  const std::pair<const char*, uint32_t> names[] = {{"engine-01.example.org", 0},
                                                    {"Quillmarch Light", 0x7F000009}};
  for (const auto& [name, address] : names) {
    Outcome o = Send(peer.port(), MailTls{}, name, address);
    EXPECT_EQ(o.code, kMailSent) << o.error;
  }
  // The indexes below follow the order of Mails(), which sorts by path, so they count on the
  // stored file names sorting in the order of sending.
  std::vector<std::string> mails = peer.Mails();
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_EQ(HeaderOf(mails[0], "X-Helo"), "engine-01.example.org");
  EXPECT_EQ(HeaderOf(mails[1], "X-Helo"), "[127.0.0.9]");
}

TEST_F(SmtpGreetingTest, TlsAsSettingsAsk) {
  if (!testing::MakeTestCertificate(dir.path())) GTEST_SKIP() << "openssl is not installed";
  const std::string cert = dir.File("cert.pem");
  // With --no-requiretls the server takes mail in plain text too. A "yes" in X-TLS therefore shows
  // that the client chose STARTTLS, not that the server insisted on it.
  const std::vector<std::string> starttls = {"--tlscert", cert, "--tlskey", dir.File("key.pem"),
                                             "--no-requiretls"};
  enum class Server { kStartTls, kPlain, kBrokenTls };
  struct Case {
    Server server;
    MailTls tls;
    int want;
    // Left empty in the rows that expect no mail, where it isn't read.
    const char* tls_seen;  // X-TLS of the stored mail
    const char* why;
  };
  const MailTls opportunistic;
  const MailTls verify{kMailTlsOpportunistic, true, ""};
  const MailTls verify_with_ca{kMailTlsOpportunistic, true, cert};
  const MailTls required{kMailTlsRequired, false, ""};
  // Falling back to plain text needs both an opportunistic mode and no certificate check: the same
  // broken handshake ends in a delivery for `opportunistic` but in kMailGreetingFailed for
  // `required` and for `verify`.
  const Case cases[] = {
      {Server::kStartTls, opportunistic, kMailSent, "yes", "self-signed, not checked"},
      {Server::kStartTls, verify, kMailGreetingFailed, "", "self-signed, no CA file"},
      {Server::kStartTls, verify_with_ca, kMailSent, "yes", "checked against its CA file"},
      {Server::kStartTls, required, kMailSent, "yes", "required and offered"},
      {Server::kPlain, opportunistic, kMailSent, "no", "not offered"},
      {Server::kPlain, required, kMailGreetingFailed, "", "required, not offered"},
      {Server::kBrokenTls, opportunistic, kMailSent, "no", "handshake fails, plain retry"},
      {Server::kBrokenTls, required, kMailGreetingFailed, "", "handshake fails, required"},
      {Server::kBrokenTls, verify, kMailGreetingFailed, "", "handshake fails, checked"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A new folder per row keeps the mail of earlier rows out of the count, which is expected to
    // be exactly one or none.
    const std::string maildir = dir.File("maildir" + std::to_string(n++));
    // Owned by the loop body, so the server of one row is stopped and waited for before the next
    // row starts its own.
    std::unique_ptr<SmtpPeer> peer;
    switch (c.server) {
      case Server::kStartTls:
        peer = std::make_unique<SmtpPeer>("test_handlers.Recorder", maildir, starttls);
        break;
      case Server::kPlain:
        peer = std::make_unique<SmtpPeer>("test_handlers.Recorder", maildir);
        break;
      case Server::kBrokenTls:
        peer = std::make_unique<SmtpPeer>("test_handlers.BrokenTls", maildir);
        break;
    }
    ASSERT_TRUE(peer->running()) << c.why;
    Outcome o = Send(peer->port(), c.tls);
    EXPECT_EQ(o.code, c.want) << c.why << ": " << o.error;
    // Only a delivery in plain text after a failed handshake is worth a note.
    EXPECT_EQ(o.notice.find("TLS handshake failed") != std::string::npos,
              c.server == Server::kBrokenTls && c.want == kMailSent)
        << c.why << ": " << o.notice;
    std::vector<std::string> mails = peer->Mails();
    if (c.want == kMailSent) {
      ASSERT_EQ(mails.size(), 1u) << c.why;
      EXPECT_EQ(HeaderOf(mails[0], "X-TLS"), c.tls_seen) << c.why;
      // Send got no name and no address here, so the greeting falls back to "localhost", with or
      // without TLS.
      EXPECT_EQ(HeaderOf(mails[0], "X-Helo"), "localhost") << c.why;
    } else {
      // Also holds when the server has not created its mail folder, because Mails() returns an
      // empty list for a folder it can't open.
      EXPECT_TRUE(mails.empty()) << c.why;
      EXPECT_FALSE(o.error.empty()) << c.why;
    }
  }
}

}  // namespace
}  // namespace vtx::engine

// Mail sent to real SMTP servers on 127.0.0.1 (aiosmtpd), some of which
// refuse one step of the session.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/mail/mail_queue.h"
#include "engine/model/engine_data.h"
#include "tests/mail/smtp_peer.h"
#include "tests/support/temp_dir.h"

namespace vtx::engine {
namespace {

using testing::SmtpPeer;

bool HasLine(const std::string& mail, const std::string& line) {
  size_t at = 0;
  while ((at = mail.find(line, at)) != std::string::npos) {
    bool starts = at == 0 || mail[at - 1] == '\n';
    size_t end = at + line.size();
    if (starts && (end == mail.size() || mail[end] == '\n')) return true;
    at = end;
  }
  return false;
}

class SmtpDeliveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::AiosmtpdAvailable()) GTEST_SKIP() << "python3-aiosmtpd is not installed";
  }
  std::unique_ptr<SmtpPeer> Start(const std::string& handler) {
    auto peer = std::make_unique<SmtpPeer>(handler, dir.File("maildir"));
    EXPECT_TRUE(peer->running()) << handler;
    return peer;
  }

  testing::TempDir dir;
  std::vector<std::string> log_lines;
  MailLog log = [this](int8_t, int32_t, std::string_view text) { log_lines.emplace_back(text); };
};

TEST_F(SmtpDeliveryTest, QueuedMailsArriveWithEnvelopeHeadersAndSummary) {
  auto peer = Start("aiosmtpd.handlers.Mailbox");
  ASSERT_TRUE(peer->running());
  EngineData data;
  data.SMTP_Server = "127.0.0.1";
  data.SMTP_Port = peer->port();
  data.SMTP_Sender = "engine@example.org";
  SMTP_Sender mailer("127.0.0.1", peer->port(), "Quillmarch Light");
  mailer.TimeoutSeconds = 10;
  MailQueue queue;

  auto first = std::make_unique<MailObject>();
  first->Recipients = " Ann@Example.org; BOB@example.org ;ann@example.org";
  first->GroupKey = 3;
  first->MinSeverity = first->MaxSeverity = 4;
  first->RepeatCount = 4;
  first->Body = {"Device A is down", ".a line that starts with a dot"};
  auto second = std::make_unique<MailObject>();
  second->Recipients = "ignored@example.org";
  second->GroupKey = 3;
  second->MinSeverity = 2;
  second->MaxSeverity = 7;
  second->Body = {"Device B is down"};
  auto third = std::make_unique<MailObject>();
  third->Recipients = "dora@example.org, eve@example.org";
  third->GroupKey = 4;
  third->Sender = "other@example.org";
  third->Subject = "Own subject";
  third->Body = {"Single"};
  ASSERT_EQ(QueueMail(queue, std::move(first), "Heading", mailer, data, log), kMailQueued);
  ASSERT_EQ(QueueMail(queue, std::move(second), "", mailer, data, log), kMailMerged);
  ASSERT_EQ(QueueMail(queue, std::move(third), "", mailer, data, log), kMailQueued);

  EXPECT_EQ(FlushMail(queue, mailer, data, log), 0);
  EXPECT_EQ(std::count(log_lines.begin(), log_lines.end(), "Mail - send success"), 2);

  std::vector<std::string> mails = peer->Mails();
  ASSERT_EQ(mails.size(), 2u);
  auto merged = std::find_if(mails.begin(), mails.end(),
                             [](const std::string& m) { return HasLine(m, "Heading"); });
  ASSERT_NE(merged, mails.end());
  const std::string& m = *merged;
  EXPECT_TRUE(HasLine(m, "X-MailFrom: engine@example.org")) << m;
  EXPECT_TRUE(HasLine(m, "X-RcptTo: ann@example.org, bob@example.org")) << m;
  EXPECT_TRUE(HasLine(m, "From: Quillmarch Light <engine@example.org>")) << m;
  EXPECT_TRUE(HasLine(m, "To: Quillmarch Light recipients <recipients@invalid>")) << m;
  EXPECT_TRUE(HasLine(m, "Subject: [Quillmarch Light] Response message")) << m;
  const std::string body_in_order =
      "Messages in this mail: 2\nSeverity range: 2 to 7\n"
      "One or more messages have lasted for 5 times.\n--------------------------------\n\n"
      "Heading\nDevice A is down\n.a line that starts with a dot\nDevice B is down\n";
  EXPECT_NE(m.find("\n\n" + body_in_order), std::string::npos) << m;

  const std::string& other = merged == mails.begin() ? mails[1] : mails[0];
  EXPECT_TRUE(HasLine(other, "X-MailFrom: other@example.org")) << other;
  EXPECT_TRUE(HasLine(other, "X-RcptTo: dora@example.org, eve@example.org")) << other;
  EXPECT_TRUE(HasLine(other, "Subject: Own subject")) << other;
  EXPECT_TRUE(HasLine(other, "Single")) << other;
}

TEST_F(SmtpDeliveryTest, MailOwnServerIsUsedInsteadOfSettings) {
  auto peer = Start("aiosmtpd.handlers.Mailbox");
  ASSERT_TRUE(peer->running());
  EngineData data;
  data.SMTP_Server = "127.0.0.1";
  data.SMTP_Port = testing::UnusedPort();
  data.SMTP_Sender = "engine@example.org";
  SMTP_Sender mailer(data.SMTP_Server, data.SMTP_Port, "Quillmarch Light");
  MailQueue queue;
  auto mail = std::make_unique<MailObject>();
  mail->Recipients = "ann@example.org";
  mail->Server = "127.0.0.1";
  mail->Port = peer->port();
  mail->Body = {"via own server"};
  queue.push_back(std::move(mail));
  EXPECT_EQ(FlushMail(queue, mailer, data, log), 0);
  EXPECT_EQ(peer->Mails().size(), 1u);
}

TEST_F(SmtpDeliveryTest, EachFailingStepHasItsCode) {
  struct Case {
    const char* handler;  // empty: a peer that hangs up after accepting
    int want;
  };
  const Case cases[] = {
      {"test_handlers.RejectRecipients", kMailTransactionFailed},
      {"test_handlers.RejectHello", kMailGreetingFailed},
      {"test_handlers.RejectQuit", kMailQuitFailed},
      {"", kMailGreetingFailed},
  };
  for (const Case& c : cases) {
    std::unique_ptr<SmtpPeer> peer;
    std::unique_ptr<testing::HangUpPeer> hang_up;
    int port = 0;
    if (*c.handler != '\0') {
      peer = Start(c.handler);
      ASSERT_TRUE(peer->running()) << c.handler;
      port = peer->port();
    } else {
      hang_up = std::make_unique<testing::HangUpPeer>();
      port = hang_up->port();
    }
    SMTP_Sender mailer("127.0.0.1", port, "Quillmarch Light");
    mailer.TimeoutSeconds = 10;
    MailObject mail;
    mail.Recipients = "ann@example.org";
    mailer.PrepareMessage(mail, "engine@example.org", "Hi");
    EXPECT_EQ(mailer.SendMessage({"text"}), c.want) << c.handler << ": " << mailer.LastError();
  }
  SMTP_Sender refused("127.0.0.1", testing::UnusedPort(), "Quillmarch Light");
  MailObject mail;
  mail.Recipients = "ann@example.org";
  refused.PrepareMessage(mail, "engine@example.org", "Hi");
  EXPECT_EQ(refused.SendMessage({"text"}), kMailConnectFailed) << refused.LastError();
}

TEST_F(SmtpDeliveryTest, LineBreakInHeaderFieldSendsNothing) {
  auto peer = Start("aiosmtpd.handlers.Mailbox");
  ASSERT_TRUE(peer->running());
  EngineData data;
  data.SMTP_Server = "127.0.0.1";
  data.SMTP_Port = peer->port();
  data.SMTP_Sender = "engine@example.org";
  SMTP_Sender mailer("127.0.0.1", peer->port(), "Quillmarch Light");
  MailQueue queue;
  const char* recipients[] = {"ann@example.org\r\nBcc: eve@example.org", "ann@example.org",
                              "ann@example.org"};
  const char* senders[] = {"", "engine@example.org\nBcc: eve@example.org", ""};
  const char* subjects[] = {"", "", "Hi\r\nBcc: eve@example.org"};
  for (int i = 0; i < 3; ++i) {
    auto mail = std::make_unique<MailObject>();
    mail->Recipients = recipients[i];
    mail->Sender = senders[i];
    mail->Subject = subjects[i];
    mail->Body = {"x"};
    queue.push_back(std::move(mail));
  }
  EXPECT_EQ(FlushMail(queue, mailer, data, log), -3);
  EXPECT_TRUE(peer->Mails().empty());
}

}  // namespace
}  // namespace vtx::engine

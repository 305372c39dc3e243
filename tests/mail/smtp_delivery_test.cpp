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
    // Accepts only a match that fills a whole line, so "Heading" within a longer line is passed
    // over. The line must not be empty, since the search moves on by its length.
    if (starts && (end == mail.size() || mail[end] == '\n')) return true;
    at = end;
  }
  return false;
}

class SmtpDeliveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so no test tries to start a server without
    // the package.
    if (!testing::AiosmtpdAvailable()) GTEST_SKIP() << "python3-aiosmtpd is not installed";
  }
  std::unique_ptr<SmtpPeer> Start(const std::string& handler) {
    auto peer = std::make_unique<SmtpPeer>(handler, dir.File("maildir"));
    // ASSERT_TRUE needs a function that returns void, so the failure is only recorded here, and
    // the callers assert running() themselves before they go on.
    EXPECT_TRUE(peer->running()) << handler;
    return peer;
  }

  // Settings of an engine whose mail server is port on 127.0.0.1.
  static void UseServer(EngineData& data, int port) {
    data.SMTP_Server = "127.0.0.1";
    data.SMTP_Port = port;
    data.SMTP_Sender = "engine@example.org";
  }

  testing::TempDir dir;
  std::vector<std::string> log_lines;
  MailLog log = [this](int8_t, int32_t, std::string_view text) { log_lines.emplace_back(text); };
};

TEST_F(SmtpDeliveryTest, QueuedMailsArriveWithEnvelopeHeadersAndSummary) {
  auto peer = Start("aiosmtpd.handlers.Mailbox");
  ASSERT_TRUE(peer->running());
  EngineData data;
  UseServer(data, peer->port());
  SMTP_Sender mailer("127.0.0.1", peer->port(), "Quillmarch Light");
  mailer.TimeoutSeconds = 10;
  MailQueue queue;

  auto first = std::make_unique<MailObject>();
  // After trimming, lower-casing and dropping the duplicate, two mailboxes remain, in the order of
  // their first mention.
  first->Recipients = " Ann@Example.org; BOB@example.org ;ann@example.org";
  first->GroupKey = 3;
  first->MinSeverity = first->MaxSeverity = 4;
  first->RepeatCount = 4;
  // SMTP doubles a dot at the start of a line in transit and the receiver takes it off again, so
  // the second line must arrive with a single dot.
  first->Body = {"Device A is down", ".a line that starts with a dot"};
  auto second = std::make_unique<MailObject>();
  // Key 3 merges this mail into the first one, so its own recipients are dropped while its text
  // and severities are kept.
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

  // The result is 0 because no mail failed. Three mails were handed in, but the merge leaves two
  // to send.
  EXPECT_EQ(FlushMail(queue, mailer, data, log), 0);
  EXPECT_EQ(std::count(log_lines.begin(), log_lines.end(), "Mail - send success"), 2);

  std::vector<std::string> mails = peer->Mails();
  ASSERT_EQ(mails.size(), 2u);
  // The merged mail is found by its content, so the test does not depend on the order in which the
  // peer returns the two.
  auto merged = std::find_if(mails.begin(), mails.end(),
                             [](const std::string& m) { return HasLine(m, "Heading"); });
  ASSERT_NE(merged, mails.end());
  const std::string& m = *merged;
  EXPECT_TRUE(HasLine(m, "X-MailFrom: engine@example.org")) << m;
  EXPECT_TRUE(HasLine(m, "X-RcptTo: ann@example.org, bob@example.org")) << m;
  EXPECT_TRUE(HasLine(m, "From: Quillmarch Light <engine@example.org>")) << m;
  EXPECT_TRUE(HasLine(m, "To: Quillmarch Light recipients <recipients@invalid>")) << m;
  EXPECT_TRUE(HasLine(m, "Subject: [Quillmarch Light] Response message")) << m;
  // The severities 4 to 4 and 2 to 7 give 2 to 7, and the repeat count 4 gives 5 times. The empty
  // line after the rule comes from the line break within that entry, and the "\n\n" put in front
  // below ties the body to the end of the headers.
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
  // Nothing listens on the port of the settings, so the mail can arrive only if its own Server and
  // Port take precedence.
  UseServer(data, testing::UnusedPort());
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
  // The code tells which step failed; a rejected greeting and a peer that hangs up after accepting
  // give the same one. With RejectQuit the failure comes only at the end of the session, yet
  // SendMessage still reports it.
  const Case cases[] = {
      {"test_handlers.RejectRecipients", kMailTransactionFailed},
      {"test_handlers.RejectHello", kMailGreetingFailed},
      {"test_handlers.RejectQuit", kMailQuitFailed},
      {"", kMailGreetingFailed},
  };
  for (const Case& c : cases) {
    // Both owners are declared outside the branches so that the server still runs when SendMessage
    // connects.
    std::unique_ptr<SmtpPeer> peer;
    std::unique_ptr<testing::RawPeer> hang_up;
    int port = 0;
    if (*c.handler != '\0') {
      peer = Start(c.handler);
      ASSERT_TRUE(peer->running()) << c.handler;
      port = peer->port();
    } else {
      hang_up = std::make_unique<testing::RawPeer>(testing::RawPeer::Mode::kHangUp);
      port = hang_up->port();
    }
    SMTP_Sender mailer("127.0.0.1", port, "Quillmarch Light");
    mailer.TimeoutSeconds = 10;
    MailObject mail;
    mail.Recipients = "ann@example.org";
    mailer.PrepareMessage(mail, "engine@example.org", "Hi");
    EXPECT_EQ(mailer.SendMessage({"text"}), c.want) << c.handler << ": " << mailer.LastError();
  }
  // This code needs no server at all, since the connection itself is refused.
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
  UseServer(data, peer->port());
  SMTP_Sender mailer("127.0.0.1", peer->port(), "Quillmarch Light");
  MailQueue queue;
  // The three arrays are read with the same index, and each mail has a line break in just one
  // field: recipients, then sender, then subject. An empty sender or subject falls back to its
  // default, so the line break is the only reason for a refusal.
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
  // Each of the three mails counts as one failure, and none may reach the server.
  EXPECT_EQ(FlushMail(queue, mailer, data, log), -3);
  EXPECT_TRUE(peer->Mails().empty());
}

TEST_F(SmtpDeliveryTest, AnsiTextArrivesAsUtf8WithEncodedHeaders) {
  auto peer = Start("test_handlers.Recorder");
  ASSERT_TRUE(peer->running());
  EngineData data;
  UseServer(data, peer->port());
  SMTP_Sender mailer("127.0.0.1", peer->port(), "Quillm\xE4rch Light");
  mailer.TimeoutSeconds = 10;
  MailQueue queue;
  std::string long_subject;  // "Störung 1 Störung 2 ..." in Windows-1252
  // The 12 pieces make 123 bytes, or 135 in UTF-8, where each "ö" takes two. At most 45 bytes fit
  // into one encoded-word, so this subject has to be folded, while the first one has 28 bytes in
  // UTF-8 and fits on one line.
  for (int i = 1; i <= 12; ++i) long_subject += "St\xF6rung " + std::to_string(i) + " ";
  for (const std::string& subject :
       {std::string("Ger\xE4t ausgefallen \x96 5 \x80"), long_subject}) {
    auto mail = std::make_unique<MailObject>();
    mail->Recipients = "ann@example.org";
    mail->Subject = subject;
    // The literals are split because a hex escape takes in every hex digit that follows: "\xB0C"
    // would be read as a single escape.
    mail->Body = {
        "Temperatur 45 \xB0"
        "C",
        "Stra\xDF"
        "e \x84zu\x93"};
    queue.push_back(std::move(mail));
  }
  ASSERT_EQ(FlushMail(queue, mailer, data, log), 0);

  std::vector<std::string> mails = peer->Mails();
  ASSERT_EQ(mails.size(), 2u);
  std::string long_utf8;
  for (int i = 1; i <= 12; ++i) long_utf8 += "St\xC3\xB6rung " + std::to_string(i) + " ";
  const std::string subjects[] = {"Ger\xC3\xA4t ausgefallen \xE2\x80\x93 5 \xE2\x82\xAC",
                                  long_utf8};
  // Mails and subjects are paired by index, so the peer has to return the mails in the order they
  // were sent.
  for (size_t i = 0; i < 2; ++i) {
    const std::string& m = mails[i];
    EXPECT_EQ(testing::HeaderOf(m, "X-Decoded-Subject"), subjects[i]) << m;
    EXPECT_EQ(testing::HeaderOf(m, "X-Decoded-From"), "Quillm\xC3\xA4rch Light") << m;
    EXPECT_EQ(testing::HeaderOf(m, "X-Header-Defects"), "0") << m;
    EXPECT_TRUE(HasLine(m, "Content-Type: text/plain; charset=utf-8")) << m;
    EXPECT_TRUE(HasLine(m,
                        "Temperatur 45 \xC2\xB0"
                        "C"))
        << m;
    EXPECT_TRUE(HasLine(m,
                        "Stra\xC3\x9F"
                        "e \xE2\x80\x9Ezu\xE2\x80\x9C"))
        << m;
    // Header lines holding encoded-words stay within 76 characters.
    const std::string subject = testing::HeaderOf(m, "Subject");
    EXPECT_EQ(subject.rfind("=?UTF-8?B?", 0), 0u) << subject;
    size_t line_start = 0;
    // Runs one step past the last character so that the final line, which has no line break after
    // it, is measured too. The first line adds 9 columns for "Subject: ".
    for (size_t at = 0; at <= subject.size(); ++at) {
      if (at == subject.size() || subject[at] == '\n') {
        EXPECT_LE(at - line_start + (line_start == 0 ? 9 : 0), 76u) << subject;
        line_start = at + 1;
      }
    }
    const bool folded = subject.find("\n ") != std::string::npos;
    EXPECT_EQ(folded, i == 1) << subject;
  }
}

}  // namespace
}  // namespace vtx::engine

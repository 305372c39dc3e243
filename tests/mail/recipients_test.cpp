/*
 * Checks how a recipient text becomes a list of mailboxes and how a sender is prepared from a
 * mail. PrepareMessage has to come before SendMessage, as it builds the header fields and the
 * recipient list that the send relies on. After a line break in a header field, or with a list
 * that names no mailbox, SendMessage returns kMailNotPrepared, so these tests need no server.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/mail/smtp_sender.h"

namespace vtx::engine {
namespace {

TEST(SplitRecipients, CutsAtSemicolonsBeforeCommas) {
  struct Case {
    const char* text;
    std::vector<std::string> want;
  };
  // Entries are trimmed and put in lower case before duplicates are dropped, so " A@X " equals
  // "a@x". An empty entry between two separators is kept, and "b@y,a@x" stays whole because that
  // text is cut at its semicolons.
  const Case cases[] = {
      {"Ann; bob,carl", {"ann", "bob,carl"}},  // "," separates only when no ";" follows
      {"ann,bob", {"ann", "bob"}},
      {"ann;;bob", {"ann", "", "bob"}},
      {"a@x; A@X ;b@y,a@x", {"a@x", "b@y,a@x"}},
      {"a@x,b@y, A@x", {"a@x", "b@y"}},
      {"  Only@Host  ", {"only@host"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitRecipients(c.text), c.want) << c.text;
  }
}

TEST(SmtpSenderPrepare, RefusesLineBreaksInHeaderFields) {
  struct Case {
    const char* recipients;
    const char* sender;
    const char* subject;
    const char* why;
  };
  const Case cases[] = {
      {"a@x\r\nBcc: evil@y", "s@x", "Hi", "recipient"},
      {"a@x", "s@x\nBcc: evil@y", "Hi", "sender"},
      {"a@x", "s@x", "Hi\r\nBcc: evil@y", "subject"},
      {"a@x", "s@x", "Hi\rthere", "subject"},
  };
  for (const Case& c : cases) {
    SMTP_Sender mailer("127.0.0.1", 25, "Quillmarch Light");
    MailObject mail;
    mail.Recipients = c.recipients;
    mailer.PrepareMessage(mail, c.sender, c.subject);
    EXPECT_FALSE(mailer.Prepared) << c.why;
    EXPECT_EQ(mailer.SendMessage({"body"}), kMailNotPrepared) << c.why;
    EXPECT_NE(mailer.LastError().find(c.why), std::string::npos) << mailer.LastError();
  }
}

TEST(SmtpSenderPrepare, BuildsHeadersFromDisplayName) {
  SMTP_Sender mailer("127.0.0.1", 25, "Quillmarch Light", "nobody@invalid");
  MailObject mail;
  mail.Recipients = "Ann@Example.org";
  mailer.PrepareMessage(mail, "engine@example.org", "Subject text");
  EXPECT_TRUE(mailer.Prepared);
  EXPECT_TRUE(mailer.HasRecipients);
  EXPECT_EQ(mailer.HdrFrom(), "Quillmarch Light <engine@example.org>");
  // The fourth constructor argument becomes the address in the To header; the real recipient shows
  // up in RcptName instead.
  EXPECT_EQ(mailer.HdrTo(), "Quillmarch Light recipients <nobody@invalid>");
  EXPECT_EQ(mailer.RcptName(), std::vector<std::string>{"ann@example.org"});
}

TEST(SmtpSenderSend, UnpreparedOrWithoutMailboxIsRefused) {
  SMTP_Sender mailer("127.0.0.1", 25, "Quillmarch Light");
  EXPECT_EQ(mailer.SendMessage({"x"}), kMailNotPrepared);
  MailObject mail;
  mail.Recipients = " ; ";
  mailer.PrepareMessage(mail, "s@x", "Hi");
  EXPECT_EQ(mailer.SendMessage({"x"}), kMailNotPrepared);
}

}  // namespace
}  // namespace vtx::engine

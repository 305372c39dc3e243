// Queueing, merging and the summary lines; the sends go to a port nothing
// listens on, so every one fails without leaving the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/mail/mail_queue.h"
#include "engine/model/engine_data.h"
#include "tests/mail/smtp_peer.h"

namespace vtx::engine {
namespace {

struct LogLine {
  int level;
  int code;
  std::string text;
};

class MailQueueTest : public ::testing::Test {
 protected:
  // The mailer and the settings each ask for a port of their own, so the two can differ; a flush
  // is expected to leave the mailer with the one from the settings.
  MailQueueTest() : mailer("127.0.0.1", testing::UnusedPort(), "Quillmarch Light") {
    data.SMTP_Server = "127.0.0.1";
    data.SMTP_Port = testing::UnusedPort();
    data.SMTP_Sender = "engine@example.org";
    mailer.TimeoutSeconds = 5;
  }

  std::unique_ptr<MailObject> Mail(int key, int min_sev, int max_sev, int repeat,
                                   std::vector<std::string> body) {
    auto mail = std::make_unique<MailObject>();
    mail->Recipients = "ann@example.org";
    mail->GroupKey = key;
    mail->MinSeverity = min_sev;
    mail->MaxSeverity = max_sev;
    mail->RepeatCount = repeat;
    mail->Body = std::move(body);
    return mail;
  }

  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const LogLine& l : lines) out.push_back(l.text);
    return out;
  }

  EngineData data;
  SMTP_Sender mailer;
  MailQueue queue;
  std::vector<LogLine> lines;
  MailLog log = [this](int8_t level, int32_t code, std::string_view text) {
    lines.push_back({level, code, std::string(text)});
  };
};

TEST_F(MailQueueTest, MergesByGroupKeyAndKeepsRanges) {
  // Only the mail that opens a group gets its heading: "Heading" goes on top of the body here,
  // while "Ignored" is dropped in the merge below.
  EXPECT_EQ(QueueMail(queue, Mail(7, 4, 5, 1, {"first", "line 2"}), "Heading", mailer, data, log),
            kMailQueued);
  EXPECT_EQ(QueueMail(queue, Mail(7, 2, 3, 4, {"second", "more"}), "Ignored", mailer, data, log),
            kMailMerged);
  // This range is upside down. The merged maximum of 7 can come only from its MinSeverity, so both
  // ends of a mail's range must widen that of the queued mail: 4 to 5, then 2 to 5, then 2 to 7.
  EXPECT_EQ(QueueMail(queue, Mail(7, 7, 6, 0, {"third"}), "", mailer, data, log), kMailMerged);
  EXPECT_EQ(QueueMail(queue, Mail(8, 1, 1, 0, {"other"}), "", mailer, data, log), kMailQueued);
  ASSERT_EQ(queue.size(), 2u);
  const MailObject& q = *queue.front();
  EXPECT_EQ(q.MessageCount, 3);
  EXPECT_EQ(q.MinSeverity, 2);
  EXPECT_EQ(q.MaxSeverity, 7);
  // The repeat counts 1, 4 and 0 give the largest of them, not their sum.
  EXPECT_EQ(q.RepeatCount, 4);
  // The lines of a merged mail become one body entry joined by CRLF, so "second" and "more" make a
  // single element.
  EXPECT_EQ(q.Body,
            (std::vector<std::string>{"Heading", "first", "line 2", "second\r\nmore", "third"}));
  EXPECT_EQ(queue.back()->Body, std::vector<std::string>{"other"});
  EXPECT_TRUE(lines.empty());
}

TEST_F(MailQueueTest, UngroupedOrSingleMailIsSentAtOnce) {
  // A mail with key 0 skips the queue under the default settings. The return value tells only that
  // the send was made at once, not that the mail arrived: both sends in this test fail.
  EXPECT_EQ(QueueMail(queue, Mail(0, 1, 1, 0, {"now"}), "H", mailer, data, log), kMailSentAtOnce);
  // With this setting at 0 a mail with a group key is no longer held back either.
  data.SMTP_SendSingle = 0;
  EXPECT_EQ(QueueMail(queue, Mail(5, 1, 1, 0, {"now"}), "H", mailer, data, log), kMailSentAtOnce);
  EXPECT_TRUE(queue.empty());
  std::vector<std::string> texts = Texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Mail - sending"), 2);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Mail - send failure"), 2);
}

TEST_F(MailQueueTest, FlushAddsSummaryToMergedMails) {
  struct Case {
    int count, min_sev, max_sev, repeat;
    std::vector<std::string> want_top;
  };
  // The line break inside the entry leaves an empty line between the summary and the messages.
  const std::string rule = "--------------------------------\r\n";
  // The number shown is the repeat count plus one, so 4 gives 5 times. At 255 the text changes to
  // 256 times or more, at 0 the line is left out, and a single message gets no summary even with a
  // repeat count of 9.
  const Case cases[] = {
      {3,
       2,
       7,
       4,
       {"Messages in this mail: 3", "Severity range: 2 to 7",
        "One or more messages have lasted for 5 times.", rule}},
      {2, 1, 1, 0, {"Messages in this mail: 2", "Severity range: 1 to 1", rule}},
      {4,
       0,
       9,
       255,
       {"Messages in this mail: 4", "Severity range: 0 to 9",
        "One or more messages have lasted for 256 times or more.", rule}},
      {1, 3, 3, 9, {}},
  };
  for (const Case& c : cases) {
    auto mail = Mail(1, c.min_sev, c.max_sev, c.repeat, {"body"});
    mail->MessageCount = c.count;
    queue.clear();
    queue.push_back(std::move(mail));
    // The send fails, but the summary is already in the body of the mail, which stays in the queue
    // where the test can read it.
    EXPECT_EQ(FlushMail(queue, mailer, data, log), -1);
    std::vector<std::string> want = c.want_top;
    want.push_back("body");
    EXPECT_EQ(queue.front()->Body, want) << c.count;
  }
}

TEST_F(MailQueueTest, RefusedConnectionFailsEachMailAndFillsDefaults) {
  queue.push_back(Mail(1, 1, 1, 0, {"a"}));
  queue.push_back(Mail(2, 1, 1, 0, {"b"}));
  EXPECT_EQ(FlushMail(queue, mailer, data, log), -2);
  EXPECT_EQ(queue.size(), 2u);  // the queue keeps its mails
  EXPECT_EQ(queue.front()->Subject, "[Quillmarch Light] Response message");
  EXPECT_EQ(queue.front()->Sender, "engine@example.org");
  EXPECT_EQ(mailer.Host(), "127.0.0.1");
  EXPECT_EQ(mailer.Port(), std::to_string(data.SMTP_Port));
  std::vector<std::string> texts = Texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Mail - send failure"), 2);
  for (const LogLine& l : lines) {
    EXPECT_EQ(l.code, 0);
    if (l.text.rfind("Mail - result", 0) == 0) {
      EXPECT_NE(l.text.find("-4"), std::string::npos) << l.text;
    } else {
      EXPECT_EQ(l.level, 9);
    }
  }
}

TEST_F(MailQueueTest, LineBreakInHeaderFieldIsLoggedAndFails) {
  auto mail = Mail(1, 1, 1, 0, {"a"});
  mail->Subject = "Alert\r\nBcc: everyone@example.org";
  queue.push_back(std::move(mail));
  EXPECT_EQ(FlushMail(queue, mailer, data, log), -1);
  std::vector<std::string> texts = Texts();
  EXPECT_NE(
      std::find(texts.begin(), texts.end(), "Mail - result -5: the subject contains a line break"),
      texts.end());
}

}  // namespace
}  // namespace vtx::engine

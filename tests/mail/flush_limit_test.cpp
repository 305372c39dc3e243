// A flush against servers that stall: the keep-alive runs between the
// mails, every session is cut off, and the whole flush ends within its
// limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "engine/mail/mail_queue.h"
#include "engine/model/engine_data.h"
#include "tests/mail/smtp_peer.h"

namespace vtx::engine {
namespace {

using testing::RawPeer;
using Clock = std::chrono::steady_clock;

// Use() sets up the queue and the settings, and Flush() runs FlushMail over them. Both callbacks
// write into events, so one list shows keep-alive reports and log lines in their common order.
class FlushLimitTest : public ::testing::Test {
 protected:
  void Use(const RawPeer& peer, int mails) {
    data.SMTP_Server = "127.0.0.1";
    data.SMTP_Port = peer.port();
    data.SMTP_Sender = "engine@example.org";
    // The mails go straight into the queue and not through QueueMail, so none is merged or sent
    // before the flush.
    for (int i = 0; i < mails; ++i) {
      auto mail = std::make_unique<MailObject>();
      mail->Recipients = "ann@example.org";
      mail->Body = {"mail " + std::to_string(i)};
      queue.push_back(std::move(mail));
    }
  }
  // Flushes with the given limit; returns the result, *seconds the time.
  int Flush(int32_t limit_sec, double* seconds) {
    auto start = Clock::now();
    int r = FlushMail(
        queue, mailer, data, log, [this] { events.push_back("keep-alive"); }, limit_sec);
    *seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return r;
  }
  long Count(const std::string& text) const {
    return std::count(events.begin(), events.end(), text);
  }

  EngineData data;
  SMTP_Sender mailer{"127.0.0.1", 25, "Quillmarch Light"};
  MailQueue queue;
  std::vector<std::string> events;  // log lines and keep-alive reports, in order
  MailLog log = [this](int8_t, int32_t, std::string_view text) { events.emplace_back(text); };
};

TEST_F(FlushLimitTest, KeepAliveBeforeEachMailAndEachSessionCutOff) {
  RawPeer peer(RawPeer::Mode::kBannerOnly);
  Use(peer, 2);
  // Each stalled session is cut off after one second, so two mails take about two seconds. The
  // bounds 1.8 and 4.0 leave room for timing, and the 60 s limit of the flush plays no part.
  mailer.TransferLimitSeconds = 1;
  double seconds = 0;
  EXPECT_EQ(Flush(60, &seconds), -2);
  EXPECT_GE(seconds, 1.8);
  EXPECT_LT(seconds, 4.0);
  std::vector<std::string> order;
  // The log holds other lines too; these three kinds are picked out because their sequence is what
  // counts.
  for (const std::string& e : events) {
    if (e == "keep-alive" || e == "Mail - sending" || e == "Mail - send failure") {
      order.push_back(e);
    }
  }
  EXPECT_EQ(order,
            (std::vector<std::string>{"keep-alive", "Mail - sending", "Mail - send failure",
                                      "keep-alive", "Mail - sending", "Mail - send failure"}));
  EXPECT_EQ(Count("Mail - send success"), 0);
}

TEST_F(FlushLimitTest, MailsNotTriedWithinTheLimitFail) {
  RawPeer peer(RawPeer::Mode::kSilent);
  Use(peer, 3);
  double seconds = 0;
  // The first session uses up the whole second, so the other two mails fail without a keep-alive
  // or a sending line. They still count in the result, which gives -3 for three failures.
  EXPECT_EQ(Flush(1, &seconds), -3);
  EXPECT_LT(seconds, 2.5);
  EXPECT_EQ(Count("keep-alive"), 1);
  EXPECT_EQ(Count("Mail - sending"), 1);
  EXPECT_EQ(Count("Mail - send failure"), 3);
  EXPECT_EQ(Count("Mail - not sent: the flush time limit of 1 s was reached"), 2);
  // Failed mails stay in the queue, including those that were not tried.
  EXPECT_EQ(queue.size(), 3u);
}

}  // namespace
}  // namespace vtx::engine

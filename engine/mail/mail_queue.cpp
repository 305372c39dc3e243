/*
 * Collects notification mails, merges those of one group and hands them one at a time to the SMTP
 * sender. QueueMail folds a mail into a waiting one, appends it, or sends it immediately;
 * FlushMail later walks the queue under one shared deadline. Both paths end in SendOne, which sets
 * the server, sender and subject anew for each mail, because the same SMTP sender object serves
 * them all.
 */
#include "engine/mail/mail_queue.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "engine/model/engine_data.h"

namespace vtx::engine {
namespace {

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += "\r\n";
    out += lines[i];
  }
  return out;
}

// The summary that heads a mail standing for several messages.
void AddSummary(MailObject& mail) {
  std::vector<std::string> top;
  top.push_back("Messages in this mail: " + std::to_string(mail.MessageCount));
  top.push_back("Severity range: " + std::to_string(mail.MinSeverity) + " to " +
                std::to_string(mail.MaxSeverity));
  // RepeatCount leaves out the first occurrence: 2 is written as "3 times", and from 255 on the
  // text adds "or more", as in "256 times or more".
  if (mail.RepeatCount != 0) {
    top.push_back("One or more messages have lasted for " + std::to_string(mail.RepeatCount + 1) +
                  " times" + (mail.RepeatCount >= 255 ? " or more" : "") + ".");
  }
  // The CR LF here adds to the one written after each body line, so a blank line separates the
  // summary from the first message.
  top.push_back("--------------------------------\r\n");
  mail.Body.insert(mail.Body.begin(), top.begin(), top.end());
}

// 1 when sent.
int SendOne(
    MailObject& mail, SMTP_Sender& mailer, const EngineData& settings, const MailLog& log,
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max()) {
  if (mail.MessageCount > 1) AddSummary(mail);
  if (mail.Server.empty()) {
    mailer.SetServer(settings.SMTP_Server, settings.SMTP_Port);
  } else {
    mailer.SetServer(mail.Server, mail.Port);
  }
  if (mail.Sender.empty()) mail.Sender = settings.SMTP_Sender;
  if (mail.Subject.empty()) mail.Subject = DefaultMailSubject(mailer.DisplayName);
  // A refusal is not checked here: SendMessage then returns kMailNotPrepared and LastError still
  // holds the reason, which is logged below.
  mailer.PrepareMessage(mail, mail.Sender, mail.Subject);
  log(9, 0, "Mail - sending");
  int r = mailer.SendMessage(mail.Body, deadline);
  if (!mailer.LastNotice().empty()) log(3, 0, "Mail - " + mailer.LastNotice());
  if (r == kMailSent) {
    log(9, 0, "Mail - send success");
    return 1;
  }
  log(9, 0, "Mail - send failure");
  // A refused header is worth more attention than a server that is away.
  log(r == kMailNotPrepared ? 3 : 9, 0,
      "Mail - result " + std::to_string(r) + ": " + mailer.LastError());
  return 0;
}

}  // namespace

std::string DefaultMailSubject(std::string_view product) {
  return "[" + std::string(product) + "] Response message";
}

int QueueMail(MailQueue& queue, std::unique_ptr<MailObject> mail, std::string_view heading,
              SMTP_Sender& mailer, const EngineData& settings, const MailLog& log) {
  if (mail->GroupKey != 0 && settings.SMTP_SendSingle != 0) {
    auto found = std::find_if(queue.begin(), queue.end(),
                              [&](const auto& q) { return q->GroupKey == mail->GroupKey; });
    if (found != queue.end()) {
      MailObject& q = **found;
      // Both ends of the new mail's range count, so 2 to 4 joined by a mail of 5 to 5 becomes 2 to
      // 5.
      q.MaxSeverity = std::max({q.MaxSeverity, mail->MinSeverity, mail->MaxSeverity});
      q.MinSeverity = std::min({q.MinSeverity, mail->MinSeverity, mail->MaxSeverity});
      q.RepeatCount = std::max(q.RepeatCount, mail->RepeatCount);
      q.MessageCount += 1;
      q.Body.push_back(JoinLines(mail->Body));
      return kMailMerged;
    }
    // Only the mail that opens a group's entry gets the heading; later ones merged into it do not.
    if (!heading.empty()) mail->Body.insert(mail->Body.begin(), std::string(heading));
    queue.push_back(std::move(mail));
    return kMailQueued;
  }
  // Placed at the front so that pop_front removes this mail again and leaves the waiting ones in
  // their order.
  queue.push_front(std::move(mail));
  SendOne(*queue.front(), mailer, settings, log);
  queue.pop_front();
  return kMailSentAtOnce;
}

int FlushMail(MailQueue& queue, SMTP_Sender& mailer, const EngineData& settings, const MailLog& log,
              const MailKeepAlive& keep_alive, int32_t limit_sec) {
  // Fixed once for the whole queue, so a slow mail uses up the time of those after it; a limit of
  // 0 or less fails every mail untried.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(std::max(limit_sec, 0));
  int failures = 0;
  for (auto& mail : queue) {
    // A session started with less than this left would only be cut off.
    if (std::chrono::steady_clock::now() + std::chrono::milliseconds(100) >= deadline) {
      ++failures;
      log(9, 0, "Mail - send failure");
      log(3, 0,
          "Mail - not sent: the flush time limit of " + std::to_string(limit_sec) +
              " s was reached");
      continue;
    }
    if (keep_alive) keep_alive();
    if (SendOne(*mail, mailer, settings, log, deadline) != 1) ++failures;
  }
  return -failures;
}

}  // namespace vtx::engine

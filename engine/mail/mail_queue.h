// The engine's mail interface: queueing (with merging by group) and the
// pass that sends the queue.
//
// Threads: the cycle's main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/mail/mail_object.h"
#include "engine/mail/mail_settings.h"
#include "engine/mail/smtp_sender.h"

namespace vtx::engine {

class EngineData;

// The engine's log (level, code, text), as ScanningEngine::Log takes it.
using MailLog = std::function<void(int8_t level, int32_t code, std::string_view text)>;
// Reports that the engine is alive (its keep-alive progress).
using MailKeepAlive = std::function<void()>;

inline constexpr int kMailMerged = 11;
inline constexpr int kMailQueued = 10;
inline constexpr int kMailSentAtOnce = 1;

// The subject of a mail that names none.
std::string DefaultMailSubject(std::string_view product);

// Merges mail into a queued mail of the same non-zero GroupKey (11), or
// queues it with heading as its first line (10) when the settings collect
// mail (SMTP_SendSingle).  Otherwise sends it at once and returns 1 - also
// when the send failed, which the log shows.
int QueueMail(MailQueue& queue, std::unique_ptr<MailObject> mail, std::string_view heading,
              SMTP_Sender& mailer, const EngineData& settings, const MailLog& log);

// Sends every queued mail in order; the queue keeps them.  0 when all were
// sent, otherwise minus the number of failures.
//
// keep_alive (when given) runs before each mail is sent, so a slow server
// never holds back the keep-alive report longer than one mail's session
// (at most mailer.TransferLimitSeconds).  The whole flush ends within
// limit_sec seconds: each session is cut off at that point, and the mails not
// tried by then (or with less than a tenth of a second left) fail, each
// logged as "Mail - send failure" and a line that names the time limit.
int FlushMail(MailQueue& queue, SMTP_Sender& mailer, const EngineData& settings, const MailLog& log,
              const MailKeepAlive& keep_alive = {}, int32_t limit_sec = kDefaultFlushLimitSec);

}  // namespace vtx::engine

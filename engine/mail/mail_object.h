// MailObject: one notification mail waiting in the engine's queue, and the
// queue itself.  A mail may stand for several merged messages of one group;
// the counters and the severity range describe them.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace vtx::engine {

struct MailObject {
  std::string Recipients;         // addresses separated by ";" or ","
  std::string Sender;             // empty: the SMTP_Sender setting
  std::string Server;             // empty: the SMTP_Server and SMTP_Port settings
  std::string Subject;            // empty: the product's response subject
  std::vector<std::string> Body;  // the lines of the mail
  int32_t Port = 25;              // port of Server when Server is given
  int32_t MessageCount = 1;
  int32_t RepeatCount = 0;
  int32_t MinSeverity = 0, MaxSeverity = 0;
  int32_t GroupKey = 0;  // 0: never merged
};

// In sending order; the queue owns its mails.
using MailQueue = std::deque<std::unique_ptr<MailObject>>;

}  // namespace vtx::engine

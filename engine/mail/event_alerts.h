// The cycle's events as alert mails: one mail per monitor, and one per sort
// of engine event, each listing every device, user or address the events
// name, queued for the flush near the end of the cycle.
//
//   "Alert_Recipients"  string  of the \Service key: the recipients of the
//                               alert mails, separated by ";" or ","; empty
//                               or missing: no alert mail (the default)
//
// Threads: the cycle's main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/mail/mail_queue.h"
#include "engine/model/engine_data.h"
#include "engine/model/event_object.h"

namespace vtx::engine {

// The mails of engine events are grouped by what happened; monitor mails
// by their monitor id (1..65535), so the two ranges never meet.
inline constexpr int32_t kAlertGroupCreated = 0x10001;
inline constexpr int32_t kAlertGroupDiscovery = 0x10002;
inline constexpr int32_t kAlertGroupNotFound = 0x10003;
inline constexpr int32_t kAlertGroupFound = 0x10004;
inline constexpr int32_t kAlertGroupStatus = 0x10005;

// "Alert_Recipients", or empty when it is missing, unreadable, not a text
// or holds a line break.
std::string ReadAlertRecipients();

// What one alert says: its group, the mail's subject and heading, and the
// event's own line.  Texts are in the engine's 8-bit code page.
struct AlertText {
  int32_t GroupKey = 0;
  std::string Subject;
  std::string Heading;
  std::string Line;
};

// The alert of event e of the scan at time_text ("yyyy-mm-dd hh:nn:ss"),
// naming its subject from data's lists.
AlertText DescribeEvent(const EventObject& e, EngineData& data, std::string_view time_text);

// Queues one alert mail for each event of events that was not carried over
// from an earlier cycle, to recipients, merged by group (QueueMail).
// Returns the number of events queued.
int QueueEventAlerts(const std::vector<EventObject*>& events, EngineData& data,
                     const std::string& recipients, std::string_view time_text, MailQueue& queue,
                     SMTP_Sender& mailer, const MailLog& log);

}  // namespace vtx::engine

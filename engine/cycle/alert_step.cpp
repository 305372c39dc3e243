// The cycle's events as alert mails, queued at the end of the scan phase.
#include <string>

#include "engine/cycle/scanning_engine.h"
#include "engine/cycle/time_functions.h"
#include "engine/mail/event_alerts.h"
#include "engine/model/engine_data.h"

namespace vtx::engine {

void ScanningEngine::QueueEventAlerts() {
  EngineData& d = *Data;
  if (d.EnableEmail == 0 || d.Events.empty()) return;
  const std::string recipients = ReadAlertRecipients();
  if (recipients.empty()) return;
  const platform::DateTime t = UnpackTime(FixedTime);
  const int n = vtx::engine::QueueEventAlerts(
      d.Events, d, recipients, platform::DateToStr(t) + " " + platform::TimeToStr(t), MailQueue,
      *Mailer,
      [this](int8_t level, int32_t code, std::string_view text) { Log(level, code, text); });
  Log(5, 0, std::to_string(n) + " event(s) queued as alert mail");
}

}  // namespace vtx::engine

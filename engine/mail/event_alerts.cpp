/*
 * Turns the events of a scan into alert mails. QueueEventAlerts takes the events in order, has
 * DescribeEvent word each one and hands one mail per event to QueueMail with a group key.
 * DescribeEvent sends an event down the engine or the monitor path, then adds the scan time to
 * heading and line. Both paths look names up in EngineData, so its lists must still hold the
 * subjects when the alerts are queued; a subject no longer found is named by its number.
 */
#include "engine/mail/event_alerts.h"

#include <memory>

#include "common/keepalive.h"
#include "engine/model/address_text.h"
#include "engine/model/ansi_text.h"
#include "engine/model/domain_work_group.h"
#include "engine/model/dynamic_data.h"
#include "engine/model/monitor_object.h"
#include "engine/monitors/monitor_lookups.h"
#include "platform/registry/registry_value.h"

namespace vtx::engine {
namespace {

constexpr const char* kProduct = "Quillmarch Light";
constexpr uint32_t kDomainSubject = 0x80000000u;
constexpr uint32_t kEventDiscovery = 0x1;
constexpr uint32_t kEventCreatedFlag = 0x200;
// The same bit as kEventDiscovery. The two don't clash because this one is tested only for monitor
// alerts and the other only for engine alerts.
constexpr uint32_t kProbeBudgetRanOut = 0x1;
constexpr uint8_t kPortMonitorKind = 2;
constexpr int32_t kMonitorSeverity = 2;
constexpr int32_t kEngineSeverity = 1;

std::string Subject(std::string_view what) {
  return "[" + std::string(kProduct) + "] " + std::string(what);
}

// The device, user or domain an event names, as the engine calls it.
std::string SubjectName(const EventObject& e, EngineData& data) {
  // Id 0 means no subject. The empty result lets each caller choose its own wording.
  if (e.SubjectId == 0) return {};
  if ((e.SubjectId & kDomainSubject) != 0) {
    // The top bit marks a domain and the low 16 bits are its signed id: 0x80000005 is domain 5,
    // 0x8000FFFF domain -1.
    const auto id = static_cast<int16_t>(e.SubjectId & 0xFFFF);
    if (DomainWorkGroup* d = data.FindDomain(id); d != nullptr) {
      return "domain " + std::string(TextOf(d->Name));
    }
    return "domain " + std::to_string(id);
  }
  if (DynamicData* r = data.FindDeviceById(nullptr, e.SubjectId); r != nullptr) {
    return std::string(r->DeviceType() == 0 ? "user " : "") + std::string(TextOf(r->Name));
  }
  return "record " + std::to_string(e.SubjectId);
}

// The first element of EventData is a count and the values follow it. The count is cut to what is
// really there, so {3, 80, 443} gives 80 and 443 rather than reading past the end.
std::vector<uint32_t> Values(const EventObject& e) {
  if (e.EventData.empty()) return {};
  const size_t n = std::min<size_t>(e.EventData[0], e.EventData.size() - 1);
  return {e.EventData.begin() + 1, e.EventData.begin() + 1 + static_cast<long>(n)};
}

std::string PortList(const std::vector<uint32_t>& ports) {
  std::string out;
  for (uint32_t p : ports) out += (out.empty() ? "" : ", ") + std::to_string(p);
  return out;
}

AlertText MonitorAlert(const EventObject& e, EngineData& data) {
  AlertText a;
  // The mask keeps the key at 65535 or below, under the engine groups that start at 0x10001.
  a.GroupKey = static_cast<int32_t>(e.EventCode & 0xFFFF);
  const MonitorObject* m =
      FindMonitor(data, static_cast<uint16_t>(e.EventCode), kFindMonitorWithSuspended);
  // Without a stored monitor the kind comes from the event itself, so the alert can still be
  // worded.
  const std::string monitor = "Monitor " + std::to_string(e.EventCode) + " (" +
                              MonitorKindName(m != nullptr ? m->MonitorKind : e.EventKind) + ")";
  a.Subject = Subject(monitor);
  a.Heading = "Events of " + monitor + ":";
  std::vector<uint32_t> values = Values(e);
  std::string who = SubjectName(e, data);
  // A range address carries its address last.
  if (e.EventKind == kEventKindIpRange && !values.empty()) {
    if (who.empty()) who = AddressText(values.back());
    // The address is removed even when the subject already has a name; otherwise it would be
    // listed as a port. Values 80, 443 and an address leave "ports 80, 443".
    values.pop_back();
  }
  if (who.empty()) who = "a device not stored yet";
  if ((e.EventFlags & kEventNoAnswer) != 0) {
    a.Line = who + ": no answer";
  } else if ((e.EventFlags & kEventMonitorUnevaluated) != 0) {
    a.Line = who + ": the WMI inventory failed; the monitor could not be evaluated";
  } else if (e.EventKind == kEventKindIpRange || e.EventKind == kPortMonitorKind) {
    a.Line = who + (values.empty() ? std::string(": no port was probed")
                                   : ": port" + std::string(values.size() > 1 ? "s " : " ") +
                                         PortList(values) + " refused or did not answer");
    if ((e.EventFlags & kProbeBudgetRanOut) != 0) a.Line += " (the probe budget ran out)";
  } else {
    a.Line = who + ": event of the monitor";
  }
  return a;
}

AlertText EngineAlert(const EventObject& e, EngineData& data) {
  AlertText a;
  const std::string who = SubjectName(e, data);
  // The order of the tests decides when several flags are set: creation wins over discovery,
  // discovery over no answer. EventValue counts only when none of the three is set.
  if ((e.EventFlags & kEventCreatedFlag) != 0) {
    a.GroupKey = kAlertGroupCreated;
    a.Subject = Subject("New domains, devices and users");
    a.Heading = "New in this scan:";
    a.Line = "new " + (who.empty() ? std::string("record") : who);
  } else if ((e.EventFlags & kEventDiscovery) != 0) {
    a.GroupKey = kAlertGroupDiscovery;
    a.Subject = Subject("Network discovery");
    a.Heading = "Network discovery reported:";
    a.Line = e.EventText.empty() ? "a network error" : e.EventText;
  } else if ((e.EventFlags & kEventNoAnswer) != 0) {
    a.GroupKey = kAlertGroupNotFound;
    a.Subject = Subject("Devices not found");
    a.Heading = "Not found in this scan:";
    a.Line = who + ": not found";
  } else if (e.EventValue == 0) {
    a.GroupKey = kAlertGroupFound;
    a.Subject = Subject("Devices found");
    a.Heading = "Found in this scan:";
    a.Line = who + ": found";
  } else {
    a.GroupKey = kAlertGroupStatus;
    a.Subject = Subject("Device status");
    a.Heading = "Devices whose inventory reported a status:";
    char status[16];
    std::snprintf(status, sizeof status, "0x%08X", e.EventValue);
    a.Line = who + ": status " + status;
  }
  return a;
}

}  // namespace

std::string ReadAlertRecipients() {
  // Mail is an extra: a registry that cannot be read means no alerts (the
  // read gives nothing then).
  const std::string value =
      platform::ReadTextValue(common::kServiceKey, "Alert_Recipients").value_or("");
  // Tested before trimming, so even a trailing line break drops the whole value and turns the
  // alerts off.
  if (value.find_first_of("\r\n") != std::string::npos) return {};
  return std::string(TrimText(value));
}

AlertText DescribeEvent(const EventObject& e, EngineData& data, std::string_view time_text) {
  // An engine event with a nonzero EventCode is worded as a monitor alert.
  AlertText a = e.EventKind == kEventKindEngine && e.EventCode == 0 ? EngineAlert(e, data)
                                                                    : MonitorAlert(e, data);
  a.Heading += " scan of " + std::string(time_text);
  a.Line = std::string(time_text) + "  " + a.Line;
  return a;
}

int QueueEventAlerts(const std::vector<EventObject*>& events, EngineData& data,
                     const std::string& recipients, std::string_view time_text, MailQueue& queue,
                     SMTP_Sender& mailer, const MailLog& log) {
  if (recipients.empty()) return 0;
  int queued = 0;
  for (const EventObject* e : events) {
    if ((e->EventFlags & kEventCarriedOver) != 0) continue;
    const AlertText a = DescribeEvent(*e, data, time_text);
    auto mail = std::make_unique<MailObject>();
    mail->Recipients = recipients;
    mail->Subject = a.Subject;
    mail->GroupKey = a.GroupKey;
    // Severity goes by EventKind alone, whichever wording DescribeEvent chose.
    mail->MinSeverity = mail->MaxSeverity =
        e->EventKind == kEventKindEngine ? kEngineSeverity : kMonitorSeverity;
    mail->Body.push_back(a.Line);
    QueueMail(queue, std::move(mail), a.Heading, mailer, data, log);
    ++queued;
  }
  return queued;
}

}  // namespace vtx::engine

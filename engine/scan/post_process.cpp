#include "engine/scan/post_process.h"

#include <cstring>
#include <string>
#include <utility>

#include "engine/database/zdb_database.h"
#include "engine/discovery/registration.h"
#include "engine/model/ansi_text.h"
#include "engine/model/domain_work_group.h"
#include "engine/model/dynamic_data.h"
#include "engine/model/engine_data.h"
#include "engine/model/lookups.h"
#include "engine/model/network_devices.h"
#include "engine/model/wide_text.h"
#include "engine/scan/inventory_records.h"

namespace vtx::engine {
namespace {

// NodeFlags of an address taken from an IP range monitor.
constexpr uint32_t kVolatileNode = 256;
// The longest user name taken from the logged-on user text.
constexpr size_t kUserNameLimit = 128;

std::string Cat(std::string_view a, std::string_view b) {
  std::string s(a);
  s += b;
  return s;
}

std::string Cat(std::string_view a, std::string_view b, std::string_view c) {
  return Cat(Cat(a, b), c);
}

}  // namespace

PostProcessor::PostProcessor(PostProcessContext context) : ctx_(std::move(context)) {}

// The callback is optional; without one, messages are dropped and the steps still run.
void PostProcessor::Log(int8_t level, int32_t code, std::string_view text) const {
  if (ctx_.Log) ctx_.Log(level, code, text);
}

DynamicData* PostProcessor::FindUser(uint32_t id) const {
  // A null start would walk the devices as well.
  if (ctx_.Data->Users == nullptr || id == 0) return nullptr;
  return ctx_.Data->FindDeviceById(ctx_.Data->Users, id);
}

int PostProcessor::CompleteDevice(FinishedWorker& worker) {
  WorkerRecords& w = *worker.Records;
  NetworkDevices& node = *w.Node;
  EngineData& data = *ctx_.Data;
  const std::string_view name = TextOf(node.Name);

  DomainWorkGroup* domain = node.Domain;
  if (domain == nullptr) {
    Log(9, 0, Cat(name, ": Domain not found. Finding..."));
    // A WMI domain is searched by name, then registered, and the default domain is the last
    // resort. Without a WMI domain the default is tried first.
    domain = w.WmiDomain.empty() ? data.FindDomain(kDefaultDomainId)
                                 : data.FindDomainByName(w.WmiDomain);
    if (domain == nullptr) domain = ctx_.Registrar->RegisterDomain(w.WmiDomain, nullptr);
    if (domain == nullptr) domain = data.FindDomain(kDefaultDomainId);
    if (domain != nullptr && w.NewBasic) w.NewBasic->DomainId = domain->DomainId;
  }
  if (domain != nullptr) {
    Log(9, 0, Cat(name, ": Domain: ", TextOf(domain->Name)));
    domain->CycleDevices += 1;
    domain->LastSeenTime = static_cast<double>(ctx_.FixedTime);
  }
  node.Domain = domain;

  if (w.NewBasic && w.NewBasic->UserId == 0 && !TrimText(w.LoggedOnUser).empty()) {
    SettleUser(w, domain);
  }

  // A device registered here is treated like a stored one from now on: its
  // description and its user's usage are noted in the same cycle.
  if (node.Device == nullptr) ctx_.Registrar->RegisterDevice(node, w.NewBasic.get(), domain);
  DynamicData* stored = node.Device;
  if (stored == nullptr) return 1;

  if ((stored->DeviceFlags & kDeviceDescriptionFromWmi) != 0 && worker.WmiDescription != nullptr &&
      worker.WmiDescription[0] != '\0') {
    SetWideText(stored->Description, worker.WmiDescription);
  }
  // Cleared first so that a device without a user does not leave the previous device's user for
  // StoreHistory to link.
  current_user_ = nullptr;
  if (w.NewBasic && w.NewBasic->UserId != 0) {
    DynamicData* user = FindUser(w.NewBasic->UserId);
    current_user_ = user;
    if (user != nullptr) {
      // Counts each user once: starting from 0, one user on three devices adds 1 to Users and 3 to
      // CycleUses.
      if (user->CycleUses == 0) seen_.Users += 1;
      user->CycleUses += 1;
      const int r = RecordUserUsage(*user, stored->DeviceId);
      if (r < 0) return r;
    }
  }
  return 1;
}

// Finds or creates the user of LoggedOnUser ("domain\user") and puts its id
// into NewBasic.
void PostProcessor::SettleUser(WorkerRecords& w, DomainWorkGroup* domain) {
  EngineData& data = *ctx_.Data;
  const std::string_view name = TextOf(w.Node->Name);
  const std::string_view text = w.LoggedOnUser;
  // "SALES.corp\anna" gives "SALES" and "anna": the split is at the last backslash, and the domain
  // keeps only the text before its first dot. Without a backslash the whole text is the user name
  // and the domain part is empty.
  const size_t slash = text.rfind('\\');
  std::string_view domain_part = slash == std::string_view::npos ? "" : text.substr(0, slash);
  std::string_view user_name = slash == std::string_view::npos ? text : text.substr(slash + 1);
  user_name = user_name.substr(0, kUserNameLimit);
  domain_part = domain_part.substr(0, domain_part.find('.'));

  DomainWorkGroup* user_domain = nullptr;
  // The device's own domain is tried first; a domain part equal to the device's name means a local
  // account, and anything else is searched by name.
  if (domain != nullptr && AnsiSameText(TextOf(domain->Name), domain_part)) {
    user_domain = domain;
  } else if (!AnsiSameText(name, domain_part)) {
    user_domain = data.FindDomainByName(domain_part);
  } else {
    user_domain = data.FindDomain(kLocalUsersDomainId);
  }
  // An unknown domain falls back to the local users' id for the search, while RegisterUser below
  // still gets the domain text.
  const int16_t domain_id = user_domain ? user_domain->DomainId : kLocalUsersDomainId;
  DynamicData* user = FindRecordInDomain(data.Users, domain_id, TrimText(user_name));
  if (user != nullptr) {
    w.NewBasic->UserId = user->DeviceId;
  } else {
    w.NewBasic->UserId = ctx_.Registrar->RegisterUser(TrimText(domain_part), TrimText(user_name));
  }
  if (w.NewBasic->UserId == 0) {
    Log(5, 0, Cat(name, ": User not created"));
    return;
  }
  if (user == nullptr) user = FindUser(w.NewBasic->UserId);
  if (user != nullptr) {
    Log(5, 0, Cat(Cat(name, ": User '", TextOf(user->Name)), "'"));
  } else {
    Log(5, 0, Cat(name, ": User not found"));
  }
}

int PostProcessor::PostProcessWorker(FinishedWorker& worker) {
  WorkerRecords& w = *worker.Records;
  NetworkDevices& node = *w.Node;
  const std::string_view name = TextOf(node.Name);
  if (node.NodeFlags == kVolatileNode || name.empty()) return 0;

  Log(6, 0, Cat(Cat(name, ": Thread log [", w.ThreadLog), "]"));
  if (worker.RunLevel >= kHistoryRunLevel && node.Device != nullptr &&
      (w.BasicChanges != 0 || w.PlusChanges != 0)) {
    // A failed append returns before the copy below, so the new state does not replace one whose
    // history could not be written.
    const int r = StoreHistory(w, *node.Device);
    if (r < 0) return r;
  }

  if (node.Device == nullptr && node.NodeFlags != kVolatileNode && w.NewBasic && w.NewPlus) {
    Log(5, 0, Cat(name, ": Post process creation"));
    ctx_.Registrar->RegisterDevice(node, w.NewBasic.get(), node.Domain);
  }

  Log(9, 0, Cat(name, ": Clean up"));
  DynamicData* stored = node.Device;
  if (stored == nullptr) return 1;
  // The copy carries the PreviousBasic and PreviousPlus links that StoreHistory set; a part the
  // worker does not have leaves the stored one as it is.
  if (w.NewBasic) stored->Basic = *w.NewBasic;
  if (w.NewPlus) stored->Plus = *w.NewPlus;
  // Only devices without the no-answer status are counted: type 1 as computer, 2 to 9 as server, 0
  // or 10 and up as other.
  if ((stored->ReachStatus() & kReachNoAnswer) == 0) {
    const uint8_t type = stored->DeviceType();
    if (type == 1) {
      seen_.Computers += 1;
    } else if (type >= 2 && type <= 9) {
      seen_.Servers += 1;
    } else {
      seen_.OtherDevices += 1;
    }
  }
  return 1;
}

// Appends the stored states that this cycle replaces; the stored record
// still holds them here, the new state is copied over it afterwards.
int PostProcessor::StoreHistory(WorkerRecords& w, DynamicData& stored) {
  EngineData& data = *ctx_.Data;
  const std::string_view name = TextOf(w.Node->Name);
  DomainWorkGroup* domain = w.Node->Domain;
  Log(9, 0, "Inserting history record");

  if (w.BasicChanges != 0) {
    Log(9, 0, Cat(name, ": Basic"));
    if (stored.Basic.UserId != 0) {
      // The stored id can carry the kUserChanged flag, which has to be masked off before the
      // lookup.
      current_user_ = FindUser(stored.Basic.UserId & ~kUserChanged);
      if (current_user_ != nullptr) {
        Log(9, 0, Cat(name, ": User detected - ", TextOf(current_user_->Name)));
      } else {
        Log(9, 0, Cat(name, ": Ups...Lost user"));
      }
    }
    if ((stored.ReachStatus() & kReachNoAnswer) != 0) {
      Log(9, 0, Cat(name, ": Engine ERROR. Writing offline data"));
    }
    Log(9, 0, Cat(name, ": Saving basic tracking information"));
    // Puts the record at the head of the user's chain: with the chain at 0x40 and the append
    // returning 0x90, the record holds 0x40 and the user then points to 0x90. The old head must be
    // in the record before it is written.
    if (current_user_ != nullptr) stored.Basic.UserChain = current_user_->Basic.UserChain;
    // A copy: the append must not be able to touch the stored record.
    DynamicDataBasic record = stored.Basic;
    const int64_t a = ctx_.Database->AppendRecord(ctx_.TrackingSection, sizeof record, &record);
    if (a < 0) {
      Log(0, kBasicHistoryWriteFailed, "STOP: Database write failure (" + std::to_string(a) + ")");
      return kBasicHistoryWriteFailed;
    }
    // Chain head, PreviousBasic and counters change only after a successful append, so none of
    // them refers to a record that was not written.
    if (current_user_ != nullptr) {
      current_user_->Basic.UserChain = static_cast<uint64_t>(a);
      current_user_->HistoryCount += 1;
    }
    if (w.NewBasic) w.NewBasic->PreviousBasic = static_cast<uint64_t>(a);
    stored.HistoryCount += 1;
    if (domain != nullptr) domain->HistoryCount += 1;
    data.HistoryRecordCount += 1;
  }

  // Extended states are linked only from the new state, not from a user. A failure here leaves the
  // basic record written above and its counts in place.
  if (w.PlusChanges != 0) {
    DynamicDataPlus record = stored.Plus;
    const int64_t a = ctx_.Database->AppendRecord(ctx_.MetaSection, sizeof record, &record);
    if (a < 0) {
      Log(0, kPlusHistoryWriteFailed, "STOP: Database write failure (" + std::to_string(a) + ")");
      return kPlusHistoryWriteFailed;
    }
    if (w.NewPlus) w.NewPlus->PreviousPlus = static_cast<uint64_t>(a);
    data.HistoryRecordCount += 1;
    stored.HistoryCount += 1;
    if (domain != nullptr) domain->HistoryCount += 1;
  }
  return 1;
}

}  // namespace vtx::engine

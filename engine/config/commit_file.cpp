#include "engine/config/commit_file.h"

#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "engine/model/ansi_text.h"
#include "engine/monitors/monitor_lookups.h"
#include "platform/files/files.h"

namespace vtx::engine {
namespace {

constexpr size_t kMonitorPayload = sizeof(MonitorObjectRecord);
constexpr size_t kDeviceMonitorPayload = 196;
constexpr size_t kDeviceValuesPayload = 364;
constexpr size_t kDomainValuesPayload = 80;
constexpr size_t kPortPayload = sizeof(PortMappingsRecord);

// Where the payloads land in the stored records.
constexpr size_t kMonitorKeptBytes = 16;
constexpr size_t kDeviceAssignmentsAt = 628, kDeviceAssignmentsSize = 192;
constexpr size_t kDeviceValuesAt = 136, kDeviceValuesSize = 44;
constexpr size_t kDescriptionAt = 308, kDescriptionSize = 320;
constexpr size_t kFixedTypeWordAt = 156;
constexpr size_t kDomainValuesAt = 8;

// The DeviceFlags bits whose change tells the scan that the setup changed.
constexpr uint32_t kSetupFlagsMask = 0xFFF0;
constexpr uint32_t kDeviceSetupChanged = 1u << 30;

template <class T>
T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class R>
uint8_t* BytesOf(R& record) {
  return reinterpret_cast<uint8_t*>(&record);
}

void Say(std::string* message, std::string_view text) {
  if (message != nullptr) message->append(text);
}

void ApplyMonitor(EngineData& data, const uint8_t* p, int* changes, std::string* message) {
  Say(message, "Monitor. ");
  uint16_t id = Load<uint16_t>(p + offsetof(MonitorObjectRecord, MonitorId));
  if (id == 0xFFFF) return;
  MonitorObject* monitor = FindMonitor(data, id, kFindMonitorWithSuspended);
  uint8_t kind = p[offsetof(MonitorObjectRecord, MonitorKind)];
  if (kind != kMonitorKindIpRange && kind != kMonitorKindUser) {
    Say(message, "Monitor object dropped. ");
    return;
  }
  if (monitor == nullptr) {
    monitor = new MonitorObject();
    LinkFront(data.Monitors, monitor);
  }
  // The record's own address and the link stay; a link never comes from
  // the file.
  uint32_t stored_next = monitor->StoredNext;
  std::memcpy(BytesOf(monitor->Stored()) + kMonitorKeptBytes, p + kMonitorKeptBytes,
              kMonitorPayload - kMonitorKeptBytes);
  monitor->StoredNext = stored_next;
  if (static_cast<int>(id) > data.HighestMonitorId) {
    data.HighestMonitorId = static_cast<int16_t>(id);
  }
  ++*changes;
}

void ApplyDeviceMonitors(EngineData& data, const uint8_t* p, int* changes, std::string* message) {
  DynamicData* record = data.FindDeviceById(nullptr, Load<uint32_t>(p));
  if (record == nullptr) return;
  std::memcpy(BytesOf(record->Stored()) + kDeviceAssignmentsAt, p + 4, kDeviceAssignmentsSize);
  Say(message, std::string(TextOf(record->Name)) + ": Monitor/response setup. ");
  ++*changes;
}

void ApplyDeviceValues(EngineData& data, const uint8_t* p, int* changes, std::string* message) {
  DynamicData* record = data.FindDeviceById(nullptr, Load<uint32_t>(p));
  if (record == nullptr) return;
  uint32_t old_setup = record->DeviceFlags & kSetupFlagsMask;
  uint8_t* bytes = BytesOf(record->Stored());
  std::memcpy(bytes + kDeviceValuesAt, p, kDeviceValuesSize);
  if ((record->DeviceFlags & kSetupFlagsMask) != old_setup) {
    record->DeviceFlags |= kDeviceSetupChanged;
  }
  // FixedType is the low byte of this word and FixedTypeSet its third byte:
  // 1 there puts the administrator's type in force, 2 makes the low half
  // the presence alert.
  uint32_t fixed = Load<uint32_t>(bytes + kFixedTypeWordAt);
  if ((fixed >> 16) == 1) {
    record->SetDeviceType(static_cast<uint8_t>(fixed));
  } else if ((fixed >> 16) == 2) {
    record->SetPresenceAlert(static_cast<int16_t>(fixed & 0xFFFF));
  }
  if ((record->DeviceFlags & kDeviceDescriptionFromWmi) == 0) {
    std::memcpy(bytes + kDescriptionAt, p + kDeviceValuesSize, kDescriptionSize);
  }
  Say(message, std::string(TextOf(record->Name)) + ": Setup change. ");
  ++*changes;
}

void ApplyEngineSettings(EngineData& data, const uint8_t* p, int* changes, std::string* message) {
  std::memcpy(reinterpret_cast<uint8_t*>(&data.Store()) + kSettingsBlockOffset, p,
              kSettingsBlockSize);
  if (data.UpgradeReason == 2) data.UpgradeOnClose = 1;
  ++*changes;
  Say(message, "Engine setup change. ");
}

void ApplyDomainValues(EngineData& data, const uint8_t* p, int* changes, std::string* message) {
  DomainWorkGroup* domain = data.FindDomain(Load<int16_t>(p));
  if (domain == nullptr) return;
  std::memcpy(BytesOf(domain->Stored()) + kDomainValuesAt, p, kDomainValuesPayload);
  Say(message, std::string(TextOf(domain->Name)) + ": [Domain] Setup change. ");
  ++*changes;
}

// The list ends up holding exactly the committed block's entries: every
// block is emptied (they stay in the chain and are written back empty) and
// the block is copied over its target, or put in front as a new record.
void ApplyPortBlock(PortMappings*& list, const uint8_t* p, int* changes) {
  PortMappingsRecord block;
  std::memcpy(&block, p, sizeof block);
  PortMappings* target = nullptr;
  for (PortMappings* m = list; m != nullptr; m = m->Next) {
    m->EntryCount = 0;
    std::memset(m->EntryValues, 0, sizeof m->EntryValues);
    std::memset(m->EntryNames, 0, sizeof m->EntryNames);
    if (target == nullptr &&
        (block.RecordAddress == 0 || m->RecordAddress == block.RecordAddress)) {
      target = m;
    }
  }
  if (target != nullptr) {
    block.StoredNext = target->StoredNext;
    // The target keeps its own stored address: a block committed with
    // address 0 must still rewrite the record it replaces, or the old
    // entries would come back from the file at the next mount.
    block.RecordAddress = target->RecordAddress;
    target->Stored() = block;
  } else {
    block.RecordAddress = 0;
    block.StoredNext = 0;
    LinkFront(list, new PortMappings(block));
  }
  ++*changes;
}

void ApplyRecord(EngineData& data, const CommitRecordView& r, int* changes, std::string* message) {
  std::string_view kind = TextOf(r.header.Kind);
  size_t size = r.header.PayloadLength;
  auto is = [&](std::string_view name, size_t needed) {
    return size >= needed && AnsiSameText(kind, name);
  };
  if (is("Monitor", kMonitorPayload)) {
    ApplyMonitor(data, r.payload, changes, message);
  } else if (is("DD_Monitor", kDeviceMonitorPayload)) {
    ApplyDeviceMonitors(data, r.payload, changes, message);
  } else if (is("DD_Values", kDeviceValuesPayload)) {
    ApplyDeviceValues(data, r.payload, changes, message);
  } else if (is("DWG_Values", kDomainValuesPayload)) {
    ApplyDomainValues(data, r.payload, changes, message);
  } else if (is("_Engine", kSettingsBlockSize)) {
    if (size == kSettingsBlockSize) ApplyEngineSettings(data, r.payload, changes, message);
  } else if (is("_Port", kPortPayload)) {
    Say(message, "Port setup change. ");
    ApplyPortBlock(data.PortLists[0], r.payload, changes);
  } else if (is("_Clients", kPortPayload)) {
    Say(message, "Client change. ");
    ApplyPortBlock(data.PortLists[1], r.payload, changes);
  } else if (is("_Ignore", kPortPayload)) {
    Say(message, "Ignore device change. ");
    ApplyPortBlock(data.PortLists[2], r.payload, changes);
  }
}

// Reads the opened file whole and applies it; the outcome of a left-over
// file (1, -2, -3, -4, -6).
int ReadAndApply(EngineData& data, platform::File& file, int* changes, std::string* message) {
  int64_t size = file.SeekToEnd();
  if (size < 0) return -2;
  if (size <= static_cast<int64_t>(kCommitHeaderSize)) return -3;
  Say(message, std::to_string(size) + " bytes to commit. ");
  if (size > kMaxCommitFileSize) return -4;
  size_t n = static_cast<size_t>(size);
  std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[n]);
  if (!bytes || file.ReadAt(bytes.get(), n, 0) != size) return -4;
  return ApplyCommitRecords(data, bytes.get(), n, changes, message) == 0 ? 1 : -6;
}

}  // namespace

bool CommitRecordReader::Next(CommitRecordView* record) {
  if (size_ - pos_ <= kCommitHeaderSize) return false;
  std::memcpy(&record->header, bytes_ + pos_, kCommitHeaderSize);
  // Compared against what is left, so a huge length cannot overflow pos_.
  if (record->header.PayloadLength > size_ - pos_ - kCommitHeaderSize) return false;
  record->payload = bytes_ + pos_ + kCommitHeaderSize;
  pos_ += kCommitHeaderSize + record->header.PayloadLength;
  return true;
}

size_t ApplyCommitRecords(EngineData& data, const uint8_t* bytes, size_t size, int* changes,
                          std::string* message) {
  CommitRecordReader reader(bytes, size);
  CommitRecordView record;
  while (reader.Next(&record)) ApplyRecord(data, record, changes, message);
  return reader.Left();
}

int ProcessCommitFile(EngineData& data, int* changes, std::string* message) {
  platform::FileSystem& fs = platform::DefaultFileSystem();
  const std::string fresh = data.DatabaseDir + kCommitFileName;
  const std::string taken = data.DatabaseDir + kTakenCommitFileName;
  const bool recovery = fs.Exists(taken);
  const std::string& path = recovery ? taken : fresh;
  if (recovery) {
    Say(message, "Recovery. Using alternative Commit file (" + path + "). ");
    data.CommitFilePresent = 1;
  }
  // Without a message the open below fails instead, with the same result.
  if (message != nullptr && !fs.Exists(path)) {
    Say(message, "Commit file (" + path + ") not found.");
    return 0;
  }
  std::unique_ptr<platform::File> file;
  if (fs.Open(path, platform::Disposition::kOpenExisting,
              platform::kFileRead | platform::kFileWrite, &file) != 0) {
    Say(message, "Could not open " + path + ". ");
    return 0;
  }
  Say(message, path + " opened. ");
  int outcome = ReadAndApply(data, *file, changes, message);
  file->Close();
  if (recovery) return outcome;
  // A failed rename leaves "commit.bdat" to be applied again next cycle.
  fs.Rename(fresh, taken);
  data.CommitFilePresent = 1;
  return 2;
}

}  // namespace vtx::engine

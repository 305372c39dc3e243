// Fixture and payload makers shared by the commit file tests.  Payloads are
// built at the byte offsets of the file format (tests/support/commit_builder.h),
// not through the engine's structs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/config/commit_file.h"
#include "engine/model/ansi_text.h"
#include "engine/model/engine_data.h"
#include "tests/support/commit_builder.h"
#include "tests/support/temp_dir.h"

namespace vtx::engine::testing {

using vtx::testing::CommitBuilder;
using vtx::testing::Payload;

inline constexpr size_t kMonitorSize = 1536;
inline constexpr size_t kDeviceMonitorSize = 196;
inline constexpr size_t kDeviceValuesSize = 364;
inline constexpr size_t kDomainValuesSize = 80;
inline constexpr size_t kEngineSize = 64;
inline constexpr size_t kPortBlockSize = 1024;

// A little-endian value at `offset` of any record's bytes.
template <class T, class R>
T At(const R& record, size_t offset) {
  T v;
  std::memcpy(&v, reinterpret_cast<const uint8_t*>(&record) + offset, sizeof v);
  return v;
}

inline Payload MonitorPayload(uint16_t id, uint8_t kind) {
  Payload p(kMonitorSize);
  p.Put<uint16_t>(16, id).Put<uint8_t>(31, kind);
  return p;
}

// `first_monitor` is the first of the 64 assigned monitor ids (record 628).
inline Payload DeviceMonitorPayload(uint32_t device_id, uint16_t first_monitor) {
  Payload p(kDeviceMonitorSize);
  p.Put<uint32_t>(0, device_id).Put<uint16_t>(4, first_monitor);
  return p;
}

// DeviceId (record 136) and DeviceFlags (140); the rest of the 44 bytes
// zero except ScanOptions (160) = 0xFFFFFFFF as a client would send it.
inline Payload DeviceValuesPayload(uint32_t device_id, uint32_t flags) {
  Payload p(kDeviceValuesSize);
  p.Put<uint32_t>(0, device_id).Put<uint32_t>(4, flags).Put<uint32_t>(24, 0xFFFFFFFFu);
  return p;
}

inline Payload DomainValuesPayload(int16_t domain_id) {
  Payload p(kDomainValuesSize);
  p.Put<int16_t>(0, domain_id);
  return p;
}

// A settings block with LogLevel (header 43) = log_level.
inline Payload EnginePayload(int8_t log_level, size_t size = kEngineSize) {
  Payload p(size);
  p.Put<int8_t>(43 - 8, log_level);
  return p;
}

// A PortMappings block: entry i named names[i] with value 100 + i.
inline Payload PortBlock(uint64_t address, const std::vector<std::string>& names,
                         uint8_t mapping_kind = 1) {
  Payload p(kPortBlockSize);
  p.Put<uint64_t>(0, address).Put<uint8_t>(8, static_cast<uint8_t>(names.size()));
  p.Put<uint8_t>(9, mapping_kind);
  for (size_t i = 0; i < names.size(); ++i) {
    p.Put<uint32_t>(12 + 4 * i, static_cast<uint32_t>(100 + i));
    p.PutText(124 + 32 * i, names[i]);
  }
  return p.Put<uint32_t>(1020, 0xDEADBEEFu);  // a stored link means nothing
}

// The entry names of a list, block after block.
inline std::vector<std::string> EntryNames(const PortMappings* list) {
  std::vector<std::string> names;
  for (; list != nullptr; list = list->Next) {
    for (int i = 0; i < list->EntryCount && i < kPortMappingEntries; ++i) {
      names.emplace_back(TextOf(list->EntryNames[i]));
    }
  }
  return names;
}

template <class T>
int Length(const T* list) {
  int n = 0;
  for (; list != nullptr; list = list->Next) ++n;
  return n;
}

class CommitTest : public ::testing::Test {
 protected:
  CommitTest() { data_.DatabaseDir = dir_.path() + "/"; }

  std::string FreshPath() const { return dir_.File(kCommitFileName); }
  std::string TakenPath() const { return dir_.File(kTakenCommitFileName); }

  DynamicData* AddRecord(DynamicData*& list, uint8_t type, uint32_t id, std::string_view name) {
    auto* r = new DynamicData(type);
    r->DeviceId = id;
    SetText(r->Name, name);
    LinkFront(list, r);
    return r;
  }
  DynamicData* AddDevice(uint32_t id, std::string_view name) {
    return AddRecord(data_.Devices, 1, id, name);
  }
  DynamicData* AddUser(uint32_t id, std::string_view name) {
    return AddRecord(data_.Users, 0, id, name);
  }
  MonitorObject* AddMonitor(uint16_t id, uint8_t kind, uint32_t flags = 0) {
    auto* m = new MonitorObject();
    m->MonitorId = id;
    m->MonitorKind = kind;
    m->MonitorFlags = flags;
    LinkFront(data_.Monitors, m);
    return m;
  }
  PortMappings* AddPortBlock(int list, uint64_t address, const std::vector<std::string>& names) {
    auto* m = new PortMappings();
    m->RecordAddress = address;
    m->MappingKind = static_cast<uint8_t>(list);
    m->EntryCount = static_cast<uint8_t>(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      SetText(m->EntryNames[i], names[i]);
      m->EntryValues[i] = 7;
    }
    LinkFront(data_.PortLists[list], m);
    return m;
  }

  // Applies the records in memory; the bytes left over.
  size_t Apply(const CommitBuilder& file) {
    const std::string& b = file.bytes();
    return ApplyCommitRecords(data_, reinterpret_cast<const uint8_t*>(b.data()), b.size(),
                              &changes_, &message_);
  }
  int Process() { return ProcessCommitFile(data_, &changes_, &message_); }

  vtx::testing::TempDir dir_;
  EngineData data_;
  int changes_ = 0;
  std::string message_;
};

}  // namespace vtx::engine::testing

// A device node, its domain, the users of the cycle and a WMI result block
// of exactly the size the records reader may read, so that a read past its
// end is an address-sanitizer error rather than a silent zero.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "engine/model/ansi_text.h"
#include "engine/model/engine_data.h"
#include "engine/model/network_devices.h"
#include "engine/scan/inventory_records.h"

namespace vtx::engine::testing {

inline constexpr uint32_t kCycleTime = 0x0B2D4258;
inline constexpr uint32_t kEarlierTime = 0x0B2D3000;
inline constexpr int16_t kCorpId = 5;

class RecordsTest : public ::testing::Test {
 protected:
  RecordsTest() : block_(kResultBlockSize32) {
    corp_ = AddDomain("corp", kCorpId);
    SetText(node_.Name, "PC1");
    node_.NodeFlags = kNodeBrowsedComputer;
    node_.Address = 0x7F000001;
    node_.PingStatus = 12;
    node_.Domain = corp_;
    w_.Data = &data_;
    w_.Node = &node_;
    w_.FixedTime = kCycleTime;
  }

  DomainWorkGroup* AddDomain(std::string_view name, int16_t id) {
    auto* d = new DomainWorkGroup(name, id, nullptr);
    LinkFront(data_.Domains, d);
    return d;
  }

  DynamicData* AddUser(std::string_view name, int16_t domain_id, uint32_t id) {
    auto* u = new DynamicData(uint8_t{0});
    SetText(u->Name, name);
    u->SetDomainId(domain_id);
    u->DeviceId = id;
    LinkFront(data_.Users, u);
    return u;
  }

  // The node's stored record.
  DynamicData* AddStored(uint8_t type) {
    auto* d = new DynamicData(type);
    SetText(d->Name, "PC1");
    d->DeviceId = 40;
    LinkFront(data_.Devices, d);
    node_.Device = d;
    return d;
  }

  // The WMI call succeeded and left the block.
  void AnswerWmi(uint32_t word0 = 0xF0) {
    node_.NodeState |= kNodeWmiTried;
    w_.WmiWord0 = word0;
    w_.WmiResult = block_.data();
  }

  template <class T>
  void Put(size_t offset, T v) {
    std::memcpy(block_.data() + offset, &v, sizeof v);
  }

  EngineData data_;
  NetworkDevices node_;
  DomainWorkGroup* corp_ = nullptr;
  std::vector<uint8_t> block_;
  WorkerRecords w_;
};

}  // namespace vtx::engine::testing

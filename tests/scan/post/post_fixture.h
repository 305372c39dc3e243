// A mounted database in a temporary folder with the engine's data model,
// the registration and one post-processor over them, and a log that keeps
// every line; workers are built by hand with the records a worker that
// reached its run level would carry.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/database/mount.h"
#include "engine/database/zdb_database.h"
#include "engine/discovery/net_functions.h"
#include "engine/discovery/registration.h"
#include "engine/model/ansi_text.h"
#include "engine/model/domain_work_group.h"
#include "engine/model/dynamic_data.h"
#include "engine/model/engine_data.h"
#include "engine/model/lookups.h"
#include "engine/model/network_devices.h"
#include "engine/model/pack_time.h"
#include "engine/scan/inventory_records.h"
#include "engine/scan/post_process.h"
#include "platform/datetime/datetime.h"
#include "tests/database/vtx_db_program.h"
#include "tests/support/temp_dir.h"

namespace vtx::engine {

// Supplies a pinned clock, a freshly mounted database and a log kept in memory, so that tests can
// compare stored records and log lines exactly. SetUp mounts the database and starts the first
// cycle; StartCycle then replaces the registration and the post-processor while the data model
// lives on, which is how a test gets a second day. A test adds a node, has Worker build its
// records with the current cycle's time, and passes them to post_. StartCycle therefore has to
// come before Worker. StoreAndClose must run before vtx-db reads the file.
struct LogLine {
  int level, code;
  std::string text;
  bool operator==(const LogLine&) const = default;
};
// Lets a failed comparison print a line as level/code text, for example "4/0 ws-01: Domain: corp".
inline std::ostream& operator<<(std::ostream& o, const LogLine& l) {
  return o << l.level << "/" << l.code << " " << l.text;
}

// Packed(2, 8) is 2 March 2025, 08:00, in the packed form that the records store.
inline uint32_t Packed(int day, int hour) {
  return PackTime(platform::EncodeDateTime(2025, 3, day, hour, 0, 0));
}

class PostFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetClockForTesting(&clock_);
    data_ = std::make_unique<EngineData>();
    data_->DatabaseDir = dir_.path() + "/";
    data_->DatabaseName = "vantorix";
    data_->OptionFlags &= ~kOptionEventNewDomain;
    ASSERT_EQ(MountDatabase(*data_, db_, &sections_), 1) << db_.LastErrorMessage();
    net_ = std::make_unique<NetFunctions>(data_.get(), 9);
    StartCycle(Packed(1, 8));
  }
  void TearDown() override {
    // The post-processor holds a plain pointer to the registration, so it goes first. The close is
    // guarded because a test may have closed the database already.
    post_.reset();
    reg_.reset();
    if (db_.IsOpen()) db_.CloseDatabase(false, true, 0);
    // The clock is a member of this fixture, so the global pointer must be dropped before the
    // fixture is destroyed.
    platform::SetClockForTesting(nullptr);
  }

  // A new post-processor, as each device scan has.
  void StartCycle(uint32_t fixed) {
    fixed_ = fixed;
    // Copies the text, since a string_view need not stay valid after the call.
    auto log = [this](int8_t level, int32_t code, std::string_view text) {
      log_.push_back({level, code, std::string(text)});
    };
    reg_ = std::make_unique<Registration>(*data_, *net_, fixed, &to_scan_, log, false);
    post_ = std::make_unique<PostProcessor>(PostProcessContext{
        data_.get(), &db_, reg_.get(), sections_.Tracking, sections_.Meta, fixed, log});
    // Users outlive the cycle in data_, so their count for the cycle is put back to zero by hand.
    for (DynamicData* u = data_->Users; u; u = u->Next) u->CycleUses = 0;
  }

  NetworkDevices* AddNode(const std::string& name, uint32_t kind = 2) {
    auto* n = new NetworkDevices();
    n->NodeFlags = kind;
    SetText(n->Name, name);
    root_.AddChildFront(n);
    return n;
  }

  // A worker of the current cycle that built a state of type 1 for node.
  std::unique_ptr<WorkerRecords> Worker(NetworkDevices* node, uint16_t os,
                                        const std::string& user) {
    auto w = std::make_unique<WorkerRecords>();
    w->Data = data_.get();
    w->Node = node;
    w->FixedTime = fixed_;
    w->LoggedOnUser = user;
    w->NewBasic = std::make_unique<DynamicDataBasic>();
    w->NewPlus = std::make_unique<DynamicDataPlus>();
    DynamicDataBasic& b = *w->NewBasic;
    DynamicDataPlus& p = *w->NewPlus;
    // A stored device lends its last state, so that only what the test passes in differs. The user
    // id is cleared because it has to be found again from LoggedOnUser.
    if (node->Device) {
      b = node->Device->Basic;
      p = node->Device->Plus;
      b.UserId = 0;
    }
    b.StateTime = p.StateTime = fixed_;
    b.DeviceType = 1;
    // Without a domain the id is -1, and without a stored device the owner is 0; registration
    // supplies the owner id later.
    b.DomainId = node->Domain ? node->Domain->DomainId : -1;
    b.OwnerId = node->Device ? node->Device->DeviceId : 0;
    b.ReachStatus = 5;
    p.Address = 0x7F000005;
    p.OsVersion = os;
    p.WmiFilled = 1;
    return w;
  }

  // Writes every record back the way a cycle ends and closes the database.
  void StoreAndClose() {
    bool appended = false;
    for (DomainWorkGroup* d = data_->Domains; d; d = d->Next) {
      ASSERT_GT(SaveRecord(db_, sections_.Domain, &d->Stored(), d->kStoredSize, &appended), 0);
    }
    // Devices and users are separate lists in memory but go to the same section.
    for (DynamicData* list : {data_->Devices, data_->Users}) {
      for (DynamicData* r = list; r; r = r->Next) {
        ASSERT_GT(SaveRecord(db_, sections_.Dynamic, &r->Stored(), r->kStoredSize, &appended), 0);
      }
    }
    ASSERT_EQ(db_.CloseDatabase(true, false, 0), 1);
  }

  std::string Ok(const std::vector<std::string>& args) {
    return vtx::testing::VtxDbOutput(state_.path(), args);
  }

  DynamicData* Named(DynamicData* list, const std::string& name) {
    return FindRecordByName(list, name);
  }

  vtx::testing::ScopedStateDir state_;
  vtx::testing::TempDir dir_;
  platform::FixedClock clock_{platform::EncodeDateTime(2025, 3, 1, 8, 0, 0)};
  std::unique_ptr<EngineData> data_;
  ZDB_DataBaseEngine db_;
  SectionNumbers sections_;
  std::unique_ptr<NetFunctions> net_;
  std::unique_ptr<Registration> reg_;
  std::unique_ptr<PostProcessor> post_;
  NetworkDevices root_;
  uint32_t fixed_ = 0;
  // The registration keeps its address, and TearDown frees the registration before this member
  // goes.
  uint32_t to_scan_ = 0;
  std::vector<LogLine> log_;
  // The same file that SetUp mounts through DatabaseDir and DatabaseName. Its initializer uses
  // dir_, which must stay declared above it.
  std::string path_ = dir_.File("vantorix.zdb");
};

}  // namespace vtx::engine

// A database mounted the way a cycle mounts it, filled with the records a
// test adds and written back the way a cycle writes them, for vtx-db to
// read; after the test the file must be byte-identical to what was written.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/database/mount.h"
#include "engine/database/zdb_database.h"
#include "engine/model/ansi_text.h"
#include "engine/model/domain_work_group.h"
#include "engine/model/dynamic_data.h"
#include "engine/model/engine_data.h"
#include "platform/datetime/datetime.h"
#include "tests/database/vtx_db_program.h"
#include "tests/support/temp_dir.h"

namespace vtx::engine {

class VtxDbFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetClockForTesting(&clock_);
    data_ = std::make_unique<EngineData>();  // the built-in domains, created now
    data_->DatabaseDir = dir_.path() + "/";
    data_->DatabaseName = "vantorix";
    ASSERT_EQ(MountDatabase(*data_, db_, &sections_), 1) << db_.LastErrorMessage();
  }
  void TearDown() override {
    db_.CloseDatabase(false, true, 0);
    platform::SetClockForTesting(nullptr);
    if (!before_.empty()) {
      EXPECT_EQ(vtx::testing::ReadFileOrEmpty(path_), before_) << "vtx-db changed the file";
    }
  }

  DynamicData& Add(uint8_t type, const std::string& name, int16_t domain, uint32_t id) {
    records_.push_back(std::make_unique<DynamicData>(type));
    DynamicData& d = *records_.back();
    SetText(d.Name, name);
    d.SetDomainId(domain);
    d.DeviceId = id;
    return d;
  }
  DomainWorkGroup& AddDomain(const std::string& name, int16_t id) {
    domains_.push_back(std::make_unique<DomainWorkGroup>(name, id, nullptr));
    return *domains_.back();
  }

  // Writes the built-in domains, then the added domains and records in the
  // order they were added, the way a cycle writes them back.
  void Store() {
    bool appended = false;
    for (DomainWorkGroup* d = data_->Domains; d; d = d->Next) {
      ASSERT_GT(SaveRecord(db_, sections_.Domain, &d->Stored(), d->kStoredSize, &appended), 0);
    }
    for (auto& d : domains_) {
      ASSERT_GT(SaveRecord(db_, sections_.Domain, &d->Stored(), d->kStoredSize, &appended), 0);
    }
    for (auto& r : records_) {
      ASSERT_GT(SaveRecord(db_, sections_.Dynamic, &r->Stored(), r->kStoredSize, &appended), 0);
    }
    ASSERT_EQ(db_.CloseDatabase(true, false, 0), 1);
    before_ = vtx::testing::ReadFileOrEmpty(path_);
  }

  vtx::testing::ProgramResult Db(const std::vector<std::string>& args) {
    return vtx::testing::RunVtxDb(state_.path(), args);
  }
  std::string Ok(const std::vector<std::string>& args) {
    return vtx::testing::VtxDbOutput(state_.path(), args);
  }

  vtx::testing::ScopedStateDir state_;  // the cache reads its settings from here
  vtx::testing::TempDir dir_;
  platform::FixedClock clock_{platform::EncodeDateTime(2025, 3, 4, 5, 6, 7)};
  std::unique_ptr<EngineData> data_;
  ZDB_DataBaseEngine db_;
  SectionNumbers sections_;
  std::vector<std::unique_ptr<DynamicData>> records_;
  std::vector<std::unique_ptr<DomainWorkGroup>> domains_;
  std::string path_ = dir_.File("vantorix.zdb");
  std::string before_;
};

}  // namespace vtx::engine

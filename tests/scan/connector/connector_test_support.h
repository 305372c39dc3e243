// The real connector, loaded for one test, answering from a fresh inventory
// folder (VTX_CONNECTOR_INVENTORY) that the test fills.
#pragma once

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "engine/scan/connector_binding.h"
#include "engine/scan/wmi_record.h"
#include "tests/support/temp_dir.h"

namespace vtx::engine {

class ConnectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VTX_CONNECTOR_INVENTORY", inventory_.path().c_str(), 1);
    ASSERT_EQ(lib_.LoadWmiSet(VTX_CONNECTOR_DIR), 1) << lib_.LoadError();
  }
  void TearDown() override {
    Drop();
    ::unsetenv("VTX_CONNECTOR_INVENTORY");
  }
  void Write(const std::string& device, const std::string& json) {
    testing::WriteFile(inventory_.File(device + ".json"), json);
  }
  // A new record for name at address, and BuildWMIBlock's result for it.
  int Build(const std::string& name, uint32_t address = 0x7F000001) {
    Drop();
    rec_ = NewWmiRecord(name, address);
    return lib_.BuildWMIBlock(rec_);
  }

  // As a worker lets go of a record: the library releases its connection,
  // the engine the rest.
  void Drop() {
    if (rec_) lib_.CleanMemory(rec_, true, true);
    ReleaseWmiRecord(rec_);
    rec_ = nullptr;
  }

  testing::TempDir inventory_;
  ConnectorLibrary lib_;
  connector::WMI_Interface* rec_ = nullptr;
};

}  // namespace vtx::engine

// The engine's WMI record: how it is made, and its release at a worker's end
// by the connector's answer.
#include <cstring>

#include "common/keepalive.h"
#include "platform/registry/registry.h"
#include "tests/scan/connector/connector_test_support.h"

namespace vtx::engine {
namespace {

TEST(WmiRecord, NewRecord) {
  connector::WMI_Interface* rec = NewWmiRecord("PC1", 0x7F000001);
  ASSERT_NE(rec, nullptr);
  EXPECT_STREQ(rec->Namespace, "\\\\PC1\\root\\cimv2");
  ASSERT_NE(rec->Caller, nullptr);
  EXPECT_EQ(std::strlen(rec->Caller), 7u);
  EXPECT_EQ(rec->Address, 0x7F000001u);
  EXPECT_EQ(rec->Status, 0u);
  EXPECT_EQ(rec->Query, nullptr);
  EXPECT_EQ(rec->Result, nullptr);
  ReleaseWmiRecord(rec);
}

TEST(WmiRecord, TextsAreCutToTheirBuffers) {
  connector::WMI_Interface* rec = NewWmiRecord(std::string(5000, 'N'), 0);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(std::strlen(rec->Namespace), connector::kWmiNamespaceSize - 1);
  ASSERT_EQ(SetWmiQuery(rec, std::string(5000, 'q')), 1);
  EXPECT_EQ(std::strlen(rec->Query), connector::kWmiQuerySize - 1);
  ASSERT_EQ(SetWmiQuery(rec, "short"), 1);
  EXPECT_STREQ(rec->Query, "short");
  ReleaseWmiRecord(rec);
}

// A worker's end: the library releases its part, the engine the rest, and
// the library is unloaded.  Leaks and double frees show under ASan.
TEST_F(ConnectorTest, EndOfAWorkerReleasesEverything) {
  Write("PC1", R"({"description": "d", "domain": "dom", "model": "m",
                   "processes": ["explorer.exe"]})");
  ASSERT_EQ(Build("PC1"), 0);
  ASSERT_EQ(SetWmiQuery(rec_, "select caption from win32_process"), 1);
  ASSERT_EQ(lib_.QueryWMI(rec_), 0);
  EXPECT_EQ(EndWmi(&lib_, &rec_), 0);
  EXPECT_EQ(rec_, nullptr);
  EXPECT_FALSE(lib_.Loaded());
}

TEST_F(ConnectorTest, EndOfAWorkerWithoutAnAnswer) {
  ASSERT_LT(Build("GONE", 0), 0);
  EXPECT_EQ(EndWmi(&lib_, &rec_), 0);
  EXPECT_EQ(rec_, nullptr);
}

// CleanMemory refusing: the record is abandoned with its connection
// cleared and the library stays loaded.
TEST(WmiRecordEnd, RefusedCleanMemoryAbandonsTheRecord) {
  ConnectorLibrary lib;
  ASSERT_EQ(lib.LoadWmiSet(VTX_STUB_REFUSING_DIR), 1);
  connector::WMI_Interface* rec = NewWmiRecord("PC1", 0);
  ASSERT_EQ(lib.BuildWMIBlock(rec), 0);
  ASSERT_NE(rec->Interfaces[0], nullptr);
  connector::WMI_Interface* held = rec;
  EXPECT_EQ(EndWmi(&lib, &rec), -5);
  EXPECT_EQ(rec, held);
  for (void* p : rec->Interfaces) EXPECT_EQ(p, nullptr);
  EXPECT_TRUE(lib.Loaded());
  // The worker would keep it; the test gives it back.
  ReleaseWmiRecord(rec);
}

TEST(WmiRecordEnd, NothingToEnd) {
  ConnectorLibrary lib;
  connector::WMI_Interface* rec = nullptr;
  EXPECT_EQ(EndWmi(&lib, &rec), 0);
  rec = NewWmiRecord("PC1", 0);
  EXPECT_EQ(EndWmi(&lib, &rec), 0);
  EXPECT_NE(rec, nullptr);
  ReleaseWmiRecord(rec);
}

TEST(ConnectorDir, SettingOrTheProgramsFolder) {
  testing::ScopedStateDir state;
  EXPECT_EQ(ReadConnectorDir(), ProgramFolder());
  EXPECT_EQ(ProgramFolder(), VTX_BIN_DIR_OF_TESTS);
  {
    platform::Registry reg;
    ASSERT_TRUE(reg.OpenKey(common::kServiceKey, true));
    reg.WriteString("ConnectorDir", "/opt/connector");
  }
  EXPECT_EQ(ReadConnectorDir(), "/opt/connector");
}

}  // namespace
}  // namespace vtx::engine

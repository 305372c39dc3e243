// Workers load, call and unload the connector on their own threads at the
// same time, each with its own record (ThreadSanitizer watches).
#include <thread>
#include <vector>

#include "tests/scan/connector/connector_test_support.h"

namespace vtx::engine {
namespace {

TEST_F(ConnectorTest, WorkersOnTheirOwnThreads) {
  Write("PC1", R"({"user": "dom\\jane", "processes": ["explorer.exe"]})");
  constexpr int kWorkers = 8;
  std::vector<int> answers(kWorkers, 1), ends(kWorkers, 1);
  std::vector<std::thread> threads;
  for (int w = 0; w < kWorkers; ++w) {
    threads.emplace_back([&, w] {
      ConnectorLibrary lib;
      if (lib.LoadWmiSet(VTX_CONNECTOR_DIR) != 1) return;
      connector::WMI_Interface* rec = NewWmiRecord(w % 2 ? "PC1" : "GONE", 0);
      answers[w] = lib.BuildWMIBlock(rec);
      SetWmiQuery(rec, "select caption from win32_process where caption = 'explorer.exe'");
      lib.QueryWMI(rec);
      ends[w] = EndWmi(&lib, &rec);
      if (rec) ReleaseWmiRecord(rec);
    });
  }
  for (std::thread& t : threads) t.join();
  for (int w = 0; w < kWorkers; ++w) {
    EXPECT_EQ(answers[w], w % 2 ? 0 : static_cast<int32_t>(0x800706BAu)) << w;
    EXPECT_EQ(ends[w], 0) << w;
  }
}

}  // namespace
}  // namespace vtx::engine

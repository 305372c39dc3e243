// What one run of the scan benchmark stands on: a fresh state folder (the
// machine hive), a database folder with the pc list of the run's devices,
// an inventory folder with a file per device for the connector, and an
// empty fixture network, so that nothing browses the host's network.  And a
// watcher that notes when marker lines appear in the engine log, to split a
// cycle into its steps without touching the engine.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "bench/scan_bench.h"
#include "tests/support/temp_dir.h"

namespace vtx::bench {

class ScanFixture {
 public:
  // Writes the settings (DatabaseDir, DatabaseName, Worker_Cap), the pc
  // list and the inventory files of s, and sets the environment the engine
  // and the connector read.  ok() false and why() when a file failed.
  explicit ScanFixture(const ScanSetting& s);
  ~ScanFixture();
  ScanFixture(const ScanFixture&) = delete;
  ScanFixture& operator=(const ScanFixture&) = delete;

  bool ok() const { return why_.empty(); }
  const std::string& why() const { return why_; }
  // A commit file for the next cycle: the engine's default settings with
  // these two.
  void CommitEngineSettings(uint32_t max_threads, int8_t log_level);
  // The engine log of the run's settings.
  std::string LogPath() const { return db_.File("bench.log"); }

 private:
  testing::ScopedStateDir state_;
  testing::TempDir db_;
  testing::TempDir inventory_;
  std::string why_;
};

class LogWatcher {
 public:
  using Clock = std::chrono::steady_clock;
  // Reads what the file gains from now on, every millisecond.
  LogWatcher(std::string path, std::vector<std::string> markers);
  ~LogWatcher();
  LogWatcher(const LogWatcher&) = delete;
  LogWatcher& operator=(const LogWatcher&) = delete;

  // Reads what is left and stops.
  void Stop();
  // Milliseconds from the start to the first line holding markers[i]; -1
  // when none appeared.
  double At(size_t i) const;

 private:
  void Poll();

  std::string path_;
  std::vector<std::string> markers_;
  std::vector<double> at_;
  Clock::time_point start_ = Clock::now();
  size_t offset_ = 0;
  std::string partial_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace vtx::bench

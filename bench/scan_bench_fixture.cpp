/*
 * Sets up what a scan run reads and times marker lines in the engine log. The fixture writes the
 * registry values, then the optional commit file, the network file, and last a list line and an
 * inventory file per device; why_ keeps the reason when a checked step fails. LogWatcher polls the
 * log on its own thread. That thread and Stop share offset_, partial_ and at_ without a lock, so
 * At is for after Stop, which joins the thread first.
 */
#include "bench/scan_bench_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <utility>

#include "common/keepalive.h"
#include "engine/config/commit_file.h"
#include "engine/model/ansi_text.h"
#include "engine/model/engine_data.h"
#include "platform/registry/registry.h"

namespace vtx::bench {
namespace {

// A commit file whose engine settings are the defaults with these two.
void WriteEngineSettings(const std::string& path, uint32_t max_threads, int8_t log_level) {
  auto data = std::make_unique<engine::EngineData>();
  data->MaxThreads = max_threads;
  data->LogLevel = log_level;
  engine::CommitRecordHeader header{};
  header.PayloadLength = engine::kSettingsBlockSize;
  engine::SetPaddedText(header.Kind, "_Engine");
  engine::SetText(header.Committer, "vtx-bench-scan");
  std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
  // The settings block is cut out of the stored image and must have the length the header
  // announces.
  bytes.append(reinterpret_cast<const char*>(data->StoredBytes()) + engine::kSettingsBlockOffset,
               engine::kSettingsBlockSize);
  testing::WriteFile(path, bytes);
}

}  // namespace

std::string LoopbackAddress(int i) {
  // .0 and .255 of every /24 are left out: 254 addresses a /24.
  const int z = i % 254 + 1;
  const int y = (i / 254) % 256;
  const int x = i / (254 * 256);
  return "127." + std::to_string(x) + "." + std::to_string(y) + "." + std::to_string(z);
}

ScanFixture::ScanFixture(const ScanSetting& s) {
  {
    platform::Registry reg;
    if (!reg.OpenKey(common::kServiceKey, true)) {
      why_ = "cannot open the \\Service key";
      return;
    }
    reg.WriteString("DatabaseDir", db_.path() + "/");
    reg.WriteString("DatabaseName", "bench");
    if (s.worker_cap != 0) {
      reg.WriteInteger("Worker_Cap", static_cast<int32_t>(s.worker_cap));
      reg.WriteInteger("NonSyncConn", 8);
    }
  }
  // The cap goes into MaxThreads too; the log level stays at its default.
  if (s.worker_cap != 0) CommitEngineSettings(s.worker_cap, engine::EngineData().LogLevel);
  const std::string network = state_.path() + "/network.json";
  testing::WriteFile(network, "{\"domains\": []}\n");
  setenv("VTX_NETWORK_FIXTURE", network.c_str(), 1);
  setenv("VTX_CONNECTOR_INVENTORY", inventory_.path().c_str(), 1);

  // Addresses only: a name would be looked up.
  std::ofstream list(db_.File("qm2_pc_bench.txt"), std::ios::binary);
  list << "[quillmarch device list 2]=Bench\r\n";
  for (int i = 0; i < s.devices; ++i) {
    const std::string address = LoopbackAddress(i);
    list << address << "\r\n";
    std::ofstream inv(inventory_.File(address + ".json"), std::ios::binary);
    inv << "{\"caption\": \"Bench workstation\", \"manufacturer\": \"Bench\", "
           "\"os_version\": \"10.0\", \"processor_count\": 4}\n";
    if (!inv) {
      why_ = "cannot write " + inventory_.File(address + ".json");
      return;
    }
  }
  if (!list) why_ = "cannot write the pc list";
}

void ScanFixture::CommitEngineSettings(uint32_t max_threads, int8_t log_level) {
  WriteEngineSettings(db_.File(engine::kCommitFileName), max_threads, log_level);
}

// The variables belong to the whole process, so fixtures must not overlap: the end of one takes
// them from the other.
ScanFixture::~ScanFixture() {
  unsetenv("VTX_NETWORK_FIXTURE");
  unsetenv("VTX_CONNECTOR_INVENTORY");
}

// at_ is sized from the member, as the parameter is already moved from; this relies on markers_
// being declared before at_.
LogWatcher::LogWatcher(std::string path, std::vector<std::string> markers)
    : path_(std::move(path)), markers_(std::move(markers)), at_(markers_.size(), -1) {
  // Only what is written from now on counts.
  std::error_code ec;
  // With no log yet, offset_ stays 0 and a file created later is read from its beginning.
  const auto size = std::filesystem::file_size(path_, ec);
  if (!ec) offset_ = static_cast<size_t>(size);
  thread_ = std::thread([this] {
    while (!stop_) {
      Poll();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
}

LogWatcher::~LogWatcher() {
  Stop();
}

void LogWatcher::Stop() {
  // Lets the destructor follow an explicit Stop.
  if (!thread_.joinable()) return;
  stop_ = true;
  thread_.join();
  // Catches lines written after the thread's last pass; with the thread joined, nothing else
  // touches the state.
  Poll();
}

double LogWatcher::At(size_t i) const {
  return at_[i];
}

void LogWatcher::Poll() {
  FILE* f = std::fopen(path_.c_str(), "rb");
  if (f == nullptr) return;
  if (std::fseek(f, static_cast<long>(offset_), SEEK_SET) == 0) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
      offset_ += n;
      partial_.append(buf, n);
    }
  }
  std::fclose(f);
  // All lines of one pass get this one time, so a mark is late by up to about a polling interval.
  const double now = std::chrono::duration<double, std::milli>(Clock::now() - start_).count();
  size_t begin = 0;
  for (size_t end; (end = partial_.find('\n', begin)) != std::string::npos; begin = end + 1) {
    const std::string_view line(partial_.data() + begin, end - begin);
    for (size_t i = 0; i < markers_.size(); ++i) {
      if (at_[i] < 0 && line.find(markers_[i]) != std::string_view::npos) at_[i] = now;
    }
  }
  // An unfinished last line stays for the next pass, so a marker split between two reads is still
  // found.
  partial_.erase(0, begin);
}

}  // namespace vtx::bench

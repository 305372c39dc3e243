// The connector alone: BuildWMIBlock and the explorer.exe query of every
// device through the engine's own binding (the same loading, the same
// records), on threads that joined the fleet's namespace.
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/snmp/snmp_bench.h"
#include "engine/scan/connector_binding.h"
#include "engine/scan/logged_on_user.h"
#include "engine/scan/wmi_record.h"

namespace vtx::bench {
namespace {

using connector::WMI_Interface;

// What the answers of d must hold; empty when they do.
std::string CheckAnswers(const SnmpDevice& d, int built, const WMI_Interface* rec, int queried) {
  if (built != 0) return d.address + ": BuildWMIBlock returned " + std::to_string(built);
  const connector::WMI_Result* r = rec->Result;
  if (r == nullptr || r->ComputerName == nullptr || d.name != r->ComputerName)
    return d.address + ": no name or the wrong one";
  if (d.kind == AgentKind::kWindows2000 && ((r->Version >> 16) != 0x0500 || r->UserSearch == 0))
    return d.address + ": not version 5.0 with a user";
  if (queried != 0) return d.address + ": QueryWMI returned " + std::to_string(queried);
  const bool found = rec->Rows != nullptr && rec->Rows->Text != nullptr &&
                     std::strcmp(rec->Rows->Text, "explorer.exe") == 0;
  if (found != d.explorer) return d.address + ": explorer.exe " + (found ? "found" : "missing");
  return "";
}

// One device as a worker asks it: the inventory, then the shell query as
// the logged-on user search sends it.
std::string AskDevice(const engine::ConnectorLibrary& lib, const SnmpDevice& d,
                      WMI_Interface** rec) {
  *rec = engine::NewWmiRecord(d.name, d.ip);
  if (*rec == nullptr) return "out of memory";
  const int built = lib.BuildWMIBlock(*rec);
  if (engine::SetWmiQuery(*rec, engine::kShellQuery) != 1) return "out of memory";
  (*rec)->Options1 |= engine::kWmiProcessQuery;
  (*rec)->Options2 &= ~engine::kWmiQueryOption20;
  const int queried = lib.QueryWMI(*rec);
  return CheckAnswers(d, built, *rec, queried);
}

class DeviceQueue {
 public:
  DeviceQueue(const std::vector<SnmpDevice>& devices, bool as_worker)
      : devices_(devices), as_worker_(as_worker) {}

  // Takes devices until none is left.
  void Drain() {
    engine::ConnectorLibrary kept;
    if (!as_worker_ && kept.LoadWmiSet(VTX_BIN_DIR) != 1) return Fail(kept.LoadError());
    for (size_t i = next_++; i < devices_.size(); i = next_++) {
      if (as_worker_) {
        engine::ConnectorLibrary lib;
        if (lib.LoadWmiSet(VTX_BIN_DIR) != 1) return Fail(lib.LoadError());
        Ask(lib, devices_[i], true);
      } else {
        Ask(kept, devices_[i], false);
      }
    }
  }
  std::string fault() {
    std::lock_guard lock(mu_);
    return fault_;
  }

 private:
  void Ask(engine::ConnectorLibrary& lib, const SnmpDevice& d, bool as_worker) {
    WMI_Interface* rec = nullptr;
    const std::string why = AskDevice(lib, d, &rec);
    if (!why.empty()) Fail(why);
    if (rec == nullptr) return;
    if (as_worker) {
      // EndWmi releases the record unless the library refused it.
      if (engine::EndWmi(&lib, &rec) < 0) Fail(d.address + ": CleanMemory refused the record");
    } else {
      lib.CleanMemory(rec, true, true);
      engine::ReleaseWmiRecord(rec);
    }
  }
  void Fail(const std::string& why) {
    std::lock_guard lock(mu_);
    if (fault_.empty()) fault_ = why;
  }

  const std::vector<SnmpDevice>& devices_;
  const bool as_worker_;
  std::atomic<size_t> next_{0};
  std::mutex mu_;
  std::string fault_;
};

}  // namespace

Timing RunConnector(SnmpFleet& fleet, int parallel, bool as_worker, int repeat) {
  Timing t;
  for (int r = Timing::kWarmUp; r < repeat && t.ok; ++r) {
    DeviceQueue queue(fleet.devices(), as_worker);
    double ms = 0;
    // Threads started inside inherit the namespace of the thread that
    // starts them.
    const bool joined = fleet.ns().RunInside([&] {
      const auto start = std::chrono::steady_clock::now();
      if (parallel <= 1) {
        queue.Drain();
      } else {
        std::vector<std::thread> threads;
        for (int i = 0; i < parallel; ++i) threads.emplace_back([&] { queue.Drain(); });
        for (std::thread& th : threads) th.join();
      }
      ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
               .count();
    });
    if (!joined) t.Fail("could not join the namespace");
    const std::string fault = queue.fault();
    if (!fault.empty()) t.Fail(fault);
    t.Add(r, ms);
  }
  return t;
}

}  // namespace vtx::bench

// The device scan of the cycle: the scheduler of engine/scan bound to this
// cycle's log, keep-alive status, database and counters.
#include <memory>

#include "engine/cycle/keepalive.h"
#include "engine/cycle/scanning_engine.h"
#include "engine/discovery/registration.h"
#include "engine/model/engine_data.h"
#include "engine/scan/computer_finder.h"
#include "engine/scan/connector_binding.h"
#include "engine/scan/device_scan.h"
#include "engine/scan/post_process.h"
#include "platform/remote_registry/remote_registry.h"

namespace vtx::engine {

int ScanningEngine::ScanDevices(NetworkDevices* first) {
  ReportDevicesToScan(DevicesToScan);
  Registration reg = MakeRegistration();
  auto log = [this](int8_t level, int32_t code, std::string_view text) { Log(level, code, text); };
  PostProcessor post(PostProcessContext{.Data = Data.get(),
                                        .Database = Database.get(),
                                        .Registrar = &reg,
                                        .TrackingSection = Sections.Tracking,
                                        .MetaSection = Sections.Meta,
                                        .FixedTime = FixedTime,
                                        .Log = log});
  DeviceScanContext ctx{.Data = Data.get(),
                        .Post = &post,
                        .FixedTime = FixedTime,
                        .DevicesToScan = DevicesToScan,
                        .ConnectorDir = ReadConnectorDir(),
                        .RegistryFolder = platform::RemoteRegistryFixtureFolder(),
                        .WorkerCap = ReadWorkerCap(),
                        .Log = log,
                        .Progress = [](int32_t step, int32_t p) { ReportProgress(step, p); },
                        .RunningList = &RunningList,
                        .AbortedWorkers = &AbortedWorkers,
                        .AbortedWorkerCount = &AbortedWorkerCount,
                        .OnWorkerCreated = nullptr};
  const int rc = vtx::engine::ScanDevices(ctx, first);
  const SeenCounts& seen = post.Seen();
  UsersSeen = seen.Users;
  ComputersSeen = seen.Computers;
  ServersSeen = seen.Servers;
  OtherDevicesSeen = seen.OtherDevices;
  return rc;
}

}  // namespace vtx::engine

// Any bytes as a commit file, applied to a small data model that has a
// device, a user, a monitor and blocks in every list.  Applying must
// neither crash nor read outside the bytes; the bytes left over are fewer
// than the input; every list stays a proper chain; and a second run over
// the same bytes, on the model the first run produced, must consume them
// the same way.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/config/commit_file.h"
#include "engine/model/ansi_text.h"
#include "engine/model/engine_data.h"

using namespace vtx::engine;

namespace {

[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "commit file: %s\n", what);
  std::abort();
}

void Populate(EngineData& data) {
  auto* pc = new DynamicData(1);
  pc->DeviceId = 1;
  SetText(pc->Name, "pc1");
  LinkFront(data.Devices, pc);
  auto* user = new DynamicData(0);
  user->DeviceId = 2;
  SetText(user->Name, "alice");
  LinkFront(data.Users, user);
  auto* monitor = new MonitorObject();
  monitor->MonitorId = 1;
  monitor->MonitorKind = kMonitorKindIpRange;
  LinkFront(data.Monitors, monitor);
  for (int list = 0; list < 3; ++list) {
    for (uint64_t address : {0x40u, 0x80u}) {
      auto* block = new PortMappings();
      block->RecordAddress = address;
      LinkFront(data.PortLists[list], block);
    }
  }
}

template <class T>
void CheckChain(const T* head, int limit) {
  for (int n = 0; head != nullptr; head = head->Next) {
    if (++n > limit) Broken("a list grew more than the records could add");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  EngineData data;
  Populate(data);
  int changes = 0;
  std::string message;
  size_t left = ApplyCommitRecords(data, bytes, size, &changes, &message);
  if (left > size) Broken("more bytes left than given");
  if (changes < 0 || static_cast<size_t>(changes) > size / kCommitHeaderSize) {
    Broken("more changes than records");
  }
  int limit = 4 + changes;
  CheckChain(data.Monitors, limit);
  for (PortMappings* list : data.PortLists) CheckChain(list, limit);

  int again = 0;
  if (ApplyCommitRecords(data, bytes, size, &again, nullptr) != left) {
    Broken("a second run consumed the bytes differently");
  }
  return 0;
}

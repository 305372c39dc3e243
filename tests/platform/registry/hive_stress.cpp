// Test-only program for the two-process test of the hive.
//
//   hive_stress write HIVE COUNT   reports COUNT keep-alive triples, each one
//                                  update group, every value increasing
//   hive_stress read HIVE COUNT    reads the triple in a loop until it sees
//                                  report COUNT; fails on any read that does
//                                  not parse, goes backwards, or mixes reports
//
// Exit status 0 when all went well; otherwise a message on stderr.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/registry/registry.h"

namespace {

using vtx::platform::Registry;
using vtx::platform::RegistryError;

constexpr const char* kKey = "\\Software\\Orvane Labs\\Vantorix\\Service";
constexpr double kBaseTime = 45000.0;

double TimeOf(int report) {
  return kBaseTime + report / 86400.0;
}

int Write(const std::string& hive, int count) {
  for (int i = 1; i <= count; ++i) {
    Registry reg(hive);
    if (!reg.OpenKey(kKey, true)) {
      std::fprintf(stderr, "hive_stress: cannot open the key\n");
      return 1;
    }
    reg.BeginUpdate();
    reg.WriteInteger("Engine_Step", i);
    reg.WriteInteger("Engine_Progress", i);
    double t = TimeOf(i);
    reg.WriteBinaryData("Engine_Time", &t, sizeof t);
    reg.EndUpdate();
    reg.CloseKey();
  }
  return 0;
}

int Read(const std::string& hive, int count) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  double last_time = 0;
  long reads = 0, changes = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    Registry reg(hive);
    if (!reg.OpenKeyReadOnly(kKey) || !reg.ValueExists("Engine_Time")) {
      if (last_time != 0) {
        std::fprintf(stderr, "hive_stress: the values vanished after %ld reads\n", reads);
        return 1;
      }
      continue;
    }
    double t = 0;
    if (reg.ReadBinaryData("Engine_Time", &t, sizeof t) != sizeof t) {
      std::fprintf(stderr, "hive_stress: Engine_Time is not 8 bytes\n");
      return 1;
    }
    int step = reg.ReadInteger("Engine_Step");
    int progress = reg.ReadInteger("Engine_Progress");
    ++reads;
    if (t < last_time) {
      std::fprintf(stderr, "hive_stress: Engine_Time went back from %.9f to %.9f\n", last_time, t);
      return 1;
    }
    if (step != progress || t != TimeOf(step)) {
      std::fprintf(stderr, "hive_stress: mixed report: step %d, progress %d, time %.9f\n", step,
                   progress, t);
      return 1;
    }
    if (t != last_time) ++changes;
    last_time = t;
    if (step == count) {
      std::printf("reads %ld changes %ld\n", reads, changes);
      return 0;
    }
  }
  std::fprintf(stderr, "hive_stress: report %d not seen in time\n", count);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[1], "write") != 0 && std::strcmp(argv[1], "read") != 0)) {
    std::fprintf(stderr, "usage: hive_stress write|read HIVE COUNT\n");
    return 2;
  }
  int count = std::atoi(argv[3]);
  try {
    return std::strcmp(argv[1], "write") == 0 ? Write(argv[2], count) : Read(argv[2], count);
  } catch (const RegistryError& e) {
    std::fprintf(stderr, "hive_stress: %s\n", e.what());
    return 1;
  }
}

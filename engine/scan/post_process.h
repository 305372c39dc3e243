// What the device scan does with a worker that has ended: it settles the
// device's domain and logged-on user, registers a device not yet stored,
// keeps the stored state that the scan replaces as history records (basic
// states in the Tracking section, extended states in the Meta section,
// linked from the new state and from the user), copies the new state into
// the stored record, counts the device by type and notes in each user's
// usage blocks the devices the user was seen on.
//
// The scheduler owns one PostProcessor per device scan and hands it each
// worker through a FinishedWorker, so nothing here depends on the worker
// thread class.  A failed append is fatal: it is logged with its negative
// code (the engine's log ends the process there) and the call returns that
// code without doing any later step.
//
// Threads: the cycle's thread only, after the worker finished or was taken
// over; nothing here reads the worker thread itself.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace vtx::engine {

class DomainWorkGroup;
class DynamicData;
class EngineData;
class Registration;
class ZDB_DataBaseEngine;
struct WorkerRecords;

// Fatal codes of the post-processing.
inline constexpr int kBasicHistoryWriteFailed = -2041;
inline constexpr int kPlusHistoryWriteFailed = -2042;
inline constexpr int kUsageBlockWriteFailed = -2043;

// Run level from which a worker's records may be stored as history.
inline constexpr int32_t kHistoryRunLevel = 40;

// A worker as the post-processing sees it.  The node, WmiDomain,
// LoggedOnUser, ThreadLog, NewBasic, NewPlus and the change counts come
// from Records; the stored record is Records.Node->Device.
struct FinishedWorker {
  WorkerRecords* Records = nullptr;  // not owned; Records->Node must be set
  // The run level the device reached: the worker's own for a worker that
  // finished, FinalRunLevel for one the scheduler took over.
  int32_t RunLevel = 0;
  // Description text of the WMI result block, or none.
  const char* WmiDescription = nullptr;
};

// The devices and users counted in one device scan.
struct SeenCounts {
  uint16_t Users = 0, Computers = 0, Servers = 0, OtherDevices = 0;
};

struct PostProcessContext {
  using LogFunction = std::function<void(int8_t level, int32_t code, std::string_view text)>;

  EngineData* Data = nullptr;              // not owned
  ZDB_DataBaseEngine* Database = nullptr;  // not owned, open for writing
  Registration* Registrar = nullptr;       // not owned
  uint32_t TrackingSection = 0;
  uint32_t MetaSection = 0;
  uint32_t FixedTime = 0;
  LogFunction Log;
};

class PostProcessor final {
 public:
  explicit PostProcessor(PostProcessContext context);

  // For a worker that reached run level 99 on a node that is not volatile
  // (its NewBasic exists).  1, or kUsageBlockWriteFailed.
  int CompleteDevice(FinishedWorker& worker);
  // For every ended worker of a named, non-volatile node, also after a
  // time-out.  1; 0 for a volatile or unnamed node (nothing done); or
  // kBasicHistoryWriteFailed / kPlusHistoryWriteFailed.
  int PostProcessWorker(FinishedWorker& worker);
  // Notes device `id` in the user's usage blocks: 1 when noted now, 0 when
  // it was noted already, kUsageBlockWriteFailed.
  int RecordUserUsage(DynamicData& user, uint32_t id);

  // The user that the last completed device reported (none after a
  // time-out, which the scheduler reports through ClearCurrentUser).
  DynamicData* CurrentUser() const { return current_user_; }
  void ClearCurrentUser() { current_user_ = nullptr; }

  const SeenCounts& Seen() const { return seen_; }

 private:
  void SettleUser(WorkerRecords& w, DomainWorkGroup* domain);
  DynamicData* FindUser(uint32_t id) const;
  int StoreHistory(WorkerRecords& w, DynamicData& stored);
  void Log(int8_t level, int32_t code, std::string_view text) const;

  PostProcessContext ctx_;
  DynamicData* current_user_ = nullptr;
  SeenCounts seen_;
};

}  // namespace vtx::engine

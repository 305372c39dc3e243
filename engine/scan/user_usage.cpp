// RecordUserUsage: the usage blocks of a user.  The newest block is the
// extended part of the user's own record; older blocks are full blocks of
// the Meta section, each starting with the address of the one before.
#include <cstring>
#include <string>
#include <unordered_set>

#include "engine/database/zdb_database.h"
#include "engine/model/ansi_text.h"
#include "engine/model/dynamic_data.h"
#include "engine/scan/post_process.h"

namespace vtx::engine {
namespace {

constexpr int kSlots = 14;
constexpr size_t kSlotsOffset = 8;
// A chain longer than this is not one the engine wrote (a user would have
// been seen on more devices than ids exist in a cycle's lists).
constexpr size_t kBlockLimit = 1u << 20;

struct UsageBlock {
  uint64_t Previous;
  uint32_t Slots[kSlots];
};
static_assert(sizeof(UsageBlock) == sizeof(DynamicDataPlus));

UsageBlock BlockOf(const DynamicDataPlus& plus) {
  UsageBlock b;
  std::memcpy(&b, &plus, sizeof b);
  return b;
}

}  // namespace

int PostProcessor::RecordUserUsage(DynamicData& user, uint32_t id) {
  UsageBlock newest = BlockOf(user.Plus);
  int free_slot = -1;
  // The whole chain is searched for the id; a free slot counts only in the
  // newest block, the one that is written to.
  UsageBlock block = newest;
  std::unordered_set<uint64_t> visited;
  for (bool first = true;; first = false) {
    for (int i = 0; i < kSlots; ++i) {
      if (block.Slots[i] == id) return 0;
      if (block.Slots[i] == 0) {
        if (first) free_slot = i;
        break;
      }
    }
    const uint64_t previous = block.Previous;
    if (previous == 0 || !visited.insert(previous).second || visited.size() > kBlockLimit) break;
    if (ctx_.Database->ReadRecord(previous, &block, sizeof block) != 1) break;
  }

  if (free_slot < 0) {
    Log(9, 0, std::string(TextOf(user.Name)) + ": Extending user usage block");
    UsageBlock full = newest;
    const int64_t a = ctx_.Database->AppendRecord(ctx_.MetaSection, sizeof full, &full);
    if (a < 0) {
      Log(0, kUsageBlockWriteFailed,
          std::string(TextOf(user.Name)) + ": STOP. Could not write to database");
      return kUsageBlockWriteFailed;
    }
    newest = UsageBlock{};
    newest.Previous = static_cast<uint64_t>(a);
    free_slot = 0;
  }
  newest.Slots[free_slot] = id;
  std::memcpy(&user.Plus, &newest, sizeof newest);
  user.SetUsageCount(static_cast<uint16_t>(user.UsageCount() + 1));
  return 1;
}

}  // namespace vtx::engine

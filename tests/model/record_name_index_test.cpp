/*
 * Compares the answers of a RecordNameIndex with those of the plain walk FindRecordByName while
 * records are added, flagged and removed. The index is given only the address of the list head and
 * is never told of a change, so it has to notice each one at the next look-up. A single index
 * lives through the whole series of steps, and each step starts from the list the one before it
 * left.
 */
#include "engine/model/record_name_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/model/ansi_text.h"
#include "engine/model/dynamic_data.h"
#include "engine/model/engine_data.h"
#include "engine/model/lookups.h"

namespace vtx::engine {
namespace {

// Every answer of the index must be the one the walk over the list gives,
// whatever happened to the list between the look-ups.
class RecordNameIndexTest : public ::testing::Test {
 public:
  // New records go to the front, so a later record hides an older one of the same name.
  DynamicData* Add(std::string_view name) {
    auto* rec = new DynamicData(1);
    rec->DeviceId = ++last_id_;
    SetText(rec->Name, name);
    LinkFront(data_.Devices, rec);
    return rec;
  }
  void ExpectSameAsTheWalk(RecordNameIndex& index, const std::vector<std::string>& names) {
    for (const std::string& n : names) {
      EXPECT_EQ(index.Find(n), FindRecordByName(data_.Devices, n)) << n;
    }
  }

  // The fields are public because the steps reach them through a RecordNameIndexTest reference,
  // which protected access would not allow from the test's derived class.
  EngineData data_;
  uint32_t last_id_ = 0;
};

TEST_F(RecordNameIndexTest, AnswersAsTheWalkWhileTheListChanges) {
  // Windows-1252: 0xC4 is A with diaeresis, 0xE4 its lower case.
  const std::vector<std::string> names{"pc1", "PC1", "pc2", "srv", "\xC4pc", "\xE4PC", "none", ""};
  Add("PC1");
  Add("pc2");
  Add("\xC4PC");
  RecordNameIndex index(&data_.Devices);

  struct Step {
    const char* what;
    // A plain function pointer takes only lambdas without captures, so the fixture is passed as an
    // argument.
    void (*change)(RecordNameIndexTest&);
  };
  const Step steps[] = {
      {"as built", [](RecordNameIndexTest&) {}},
      {"a second pc1 in front wins", [](RecordNameIndexTest& t) { t.Add("pc1"); }},
      {"several records in front at once",
       [](RecordNameIndexTest& t) {
         t.Add("SRV");
         t.Add("\xE4pc");
         t.Add("srv");
       }},
      {"the front pc1 deleted: the older one answers",
       [](RecordNameIndexTest& t) {
         FindRecordByName(t.data_.Devices, "pc1")->DeviceFlags |= kDeletedFlag;
       }},
      {"every srv deleted",
       [](RecordNameIndexTest& t) {
         for (DynamicData* r = t.data_.Devices; r != nullptr; r = r->Next) {
           if (AnsiSameText(TextOf(r->Name), "srv")) r->DeviceFlags |= kDeletedFlag;
         }
       }},
      {"one srv undeleted",
       [](RecordNameIndexTest& t) {
         for (DynamicData* r = t.data_.Devices; r != nullptr; r = r->Next) {
           if (AnsiSameText(TextOf(r->Name), "srv")) {
             r->DeviceFlags &= ~kDeletedFlag;
             // Only the srv nearest the front comes back. It is also the head, so the next step
             // removes that very record and the older SRV behind it stays deleted.
             break;
           }
         }
       }},
      {"the head taken out",
       [](RecordNameIndexTest& t) {
         DynamicData* head = t.data_.Devices;
         t.data_.Devices = head->Next;
         // Deleting a record also destroys what follows it, so it has to be unlinked first.
         head->Next = nullptr;
         delete head;
       }},
      {"the list emptied, then a record again",
       [](RecordNameIndexTest& t) {
         // Any record pointer kept from before this step now dangles, and the new record may even
         // get the address of a freed one.
         DynamicData* all = t.data_.Devices;
         t.data_.Devices = nullptr;
         while (all != nullptr) {
           DynamicData* next = all->Next;
           all->Next = nullptr;
           delete all;
           all = next;
         }
         t.Add("pc2");
       }},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.change(*this);
    ExpectSameAsTheWalk(index, names);
  }
}

TEST_F(RecordNameIndexTest, AnEmptyListFindsNothingUntilARecordComes) {
  RecordNameIndex index(&data_.Devices);
  EXPECT_EQ(index.Find("pc1"), nullptr);
  DynamicData* pc1 = Add("PC1");
  EXPECT_EQ(index.Find("pc1"), pc1);
}

}  // namespace
}  // namespace vtx::engine

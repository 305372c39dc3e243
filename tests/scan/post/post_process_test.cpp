// CompleteDevice and PostProcessWorker over two cycles of a mounted
// database: the stored records, every log line, and the history and usage
// chains as vtx-db reads them back.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/scan/post/post_fixture.h"

namespace vtx::engine {
namespace {

using ::testing::HasSubstr;

// Checks what post-processing stores, logs and counts for workers built by the fixture. The first
// two tests send devices through Scan, which detects changes, completes the device and then
// post-processes it, over two cycles. The others call the steps directly, to set the run level,
// the change counts or the reported names themselves. SetUp registers the domain corp and clears
// the log, so each test's expected lines start with its own work.
class PostProcessTest : public PostFixture {
 protected:
  void SetUp() override {
    PostFixture::SetUp();
    corp_ = reg_->RegisterDomain("corp", nullptr);
    log_.clear();
  }

  // One device of the cycle through the scheduler's two steps.
  void Scan(NetworkDevices* node, uint16_t os, const std::string& user, int run_level = 99) {
    auto w = Worker(node, os, user);
    // Comes before CompleteDevice, so the new record still has user id 0 here. That alone must not
    // count as a change, as the test of the unchanged device shows.
    ASSERT_EQ(DetectChanges(*w), 1);
    FinishedWorker f{w.get(), run_level, nullptr};
    // A worker that stopped below 99 skips completion and is only post-processed.
    if (run_level == 99) {
      ASSERT_EQ(post_->CompleteDevice(f), 1);
    }
    ASSERT_EQ(post_->PostProcessWorker(f), 1);
  }
  // The device node of a later cycle, as registration leaves it.
  NetworkDevices* KnownNode(const std::string& name) {
    NetworkDevices* n = AddNode(name);
    // The device must have been stored by an earlier cycle. Worker then starts from its last state
    // instead of an empty one.
    n->Device = Named(data_->Devices, name);
    n->Domain = corp_;
    return n;
  }

  DomainWorkGroup* corp_ = nullptr;
};

// Day 1 registers ws-01 and alice; day 2 changes the OS version and the user. This sends one basic
// and one extended state to history, which is checked first in memory and then through vtx-db.
TEST_F(PostProcessTest, TwoCyclesStoreTheEarlierStatesForVtxDb) {
  NetworkDevices* first = AddNode("ws-01");
  first->Domain = corp_;
  Scan(first, 0x0601, "corp\\alice");
  // Both records are created during the scan, so they can be looked up only now. They stay in
  // data_ over the next StartCycle, and the pointers are used again on day 2.
  DynamicData* ws = Named(data_->Devices, "ws-01");
  DynamicData* alice = Named(data_->Users, "alice");
  ASSERT_NE(ws, nullptr);
  ASSERT_NE(alice, nullptr);
  // Compares order and number as well as text. CompleteDevice registers the device, so the
  // creation lines stand before the thread log; a device registered late has them after it.
  EXPECT_EQ(log_, (std::vector<LogLine>{
                      {9, 0, "ws-01: Domain: corp"},
                      {4, 0, "alice: New user in domain 'corp'"},
                      {5, 0, "ws-01: User 'alice'"},
                      {4, 0, "ws-01: Domain: corp"},
                      {4, 0, "ws-01: Created as 'Computer'"},
                      {6, 0, "ws-01: Thread log []"},
                      {9, 0, "ws-01: Clean up"},
                  }));
  // A new device gets no history in the cycle that registers it.
  EXPECT_EQ(data_->HistoryRecordCount, 0u);
  // Worker left the owner at 0 because the node had no device yet; registration has to fill in the
  // new id.
  EXPECT_EQ(ws->Basic.OwnerId, ws->DeviceId);
  EXPECT_EQ(ws->Basic.UserId, alice->DeviceId);
  EXPECT_EQ(ws->Plus.OsVersion, 0x0601);
  EXPECT_EQ(alice->UsageCount(), 1);
  EXPECT_EQ(post_->Seen().Users, 1);
  EXPECT_EQ(post_->Seen().Computers, 1);

  // Day 2: a new OS version, and bob instead of alice.
  StartCycle(Packed(2, 8));
  log_.clear();
  Scan(KnownNode("ws-01"), 0x0A00, "corp\\bob");
  DynamicData* bob = Named(data_->Users, "bob");
  ASSERT_NE(bob, nullptr);
  EXPECT_EQ(log_, (std::vector<LogLine>{
                      {9, 0, "ws-01: Domain: corp"},
                      {4, 0, "bob: New user in domain 'corp'"},
                      {5, 0, "ws-01: User 'bob'"},
                      {6, 0, "ws-01: Thread log [1,1 changes detected. ]"},
                      {9, 0, "Inserting history record"},
                      {9, 0, "ws-01: Basic"},
                      {9, 0, "ws-01: User detected - alice"},
                      {9, 0, "ws-01: Saving basic tracking information"},
                      {9, 0, "ws-01: Clean up"},
                  }));
  // One basic and one extended record. The device and its domain each count both.
  EXPECT_EQ(data_->HistoryRecordCount, 2u);
  EXPECT_EQ(ws->HistoryCount, 2u);
  EXPECT_EQ(corp_->HistoryCount, 2u);
  // One for each day: StartCycle does not reset this counter, although its name speaks of a cycle.
  EXPECT_EQ(corp_->CycleDevices, 2u);
  EXPECT_EQ(corp_->LastSeenTime, static_cast<double>(Packed(2, 8)));
  EXPECT_EQ(ws->Basic.UserId, bob->DeviceId);
  // A nonzero value is the record number of the replaced state, which ReadRecord takes below.
  EXPECT_GT(ws->Basic.PreviousBasic, 0u);
  EXPECT_GT(ws->Plus.PreviousPlus, 0u);
  EXPECT_EQ(ws->Plus.OsVersion, 0x0A00);
  // The replaced state belonged to alice: it joins her chain.
  EXPECT_EQ(alice->Basic.UserChain, ws->Basic.PreviousBasic);
  EXPECT_EQ(alice->HistoryCount, 1u);
  EXPECT_EQ(bob->HistoryCount, 0u);
  // Handling the history moves the current user from bob, who is logged on, to the owner of the
  // replaced state.
  EXPECT_EQ(post_->CurrentUser(), alice);
  DynamicDataBasic earlier{};
  ASSERT_EQ(db_.ReadRecord(ws->Basic.PreviousBasic, &earlier, sizeof earlier), 1);
  // The stored id can carry the kUserChanged bit, which has to be masked off before comparing.
  EXPECT_EQ(earlier.UserId & ~kUserChanged, alice->DeviceId);
  // The replaced state keeps its own start, day 1, while its confirmed time is that of the cycle
  // that replaced it.
  EXPECT_EQ(earlier.StateTime, Packed(1, 8));
  EXPECT_EQ(earlier.ConfirmedTime, Packed(2, 8));

  const std::string alice_id = std::to_string(alice->DeviceId);
  const std::string bob_id = std::to_string(bob->DeviceId);
  StoreAndClose();

  const std::string text = Ok({"history", path_, "ws-01"});
  EXPECT_THAT(text, HasSubstr("    UserId " + alice_id + " alice → " + bob_id + " bob\n"));
  EXPECT_THAT(text, HasSubstr("    OsVersion 0x0601 → 0x0a00\n"));
  const nlohmann::json h = nlohmann::json::parse(Ok({"history", path_, "ws-01", "--json"}));
  // State 0 is the current one and state 1 the earlier one. The changes between them are listed
  // with the earlier state.
  ASSERT_EQ(h["basic"]["states"].size(), 2u);
  EXPECT_TRUE(h["basic"]["error"].is_null());
  EXPECT_EQ(h["basic"]["states"][1]["changes"][0]["field"], "UserId");
  EXPECT_EQ(h["basic"]["states"][1]["state_time_packed"], Packed(1, 8));
  EXPECT_EQ(h["basic"]["states"][1]["confirmed_time_packed"], Packed(2, 8));
  ASSERT_EQ(h["extended"]["states"].size(), 2u);
  // Worker copied the other extended fields from the stored state, so the OS version is the only
  // difference. The new state time is not listed as a change.
  ASSERT_EQ(h["extended"]["states"][1]["changes"].size(), 1u);
  EXPECT_EQ(h["extended"]["states"][1]["changes"][0]["field"], "OsVersion");

  const nlohmann::json a = nlohmann::json::parse(Ok({"usage", path_, "alice", "--json"}));
  ASSERT_EQ(a["devices"].size(), 1u);
  EXPECT_EQ(a["devices"][0]["name"], "ws-01");
  // Only the replaced state links alice to ws-01, so her device counts as history and that state
  // is her single entry. For bob it is the reverse: a current device and no earlier states.
  EXPECT_EQ(a["devices"][0]["state"], "history");
  ASSERT_EQ(a["states"].size(), 1u);
  EXPECT_EQ(a["states"][0]["device_name"], "ws-01");
  EXPECT_TRUE(a["usage_error"].is_null());
  EXPECT_TRUE(a["states_error"].is_null());
  const nlohmann::json b = nlohmann::json::parse(Ok({"usage", path_, "bob", "--json"}));
  ASSERT_EQ(b["devices"].size(), 1u);
  EXPECT_EQ(b["devices"][0]["state"], "current");
  EXPECT_EQ(b["states"], nlohmann::json::array());
}

TEST_F(PostProcessTest, AnUnchangedDeviceAppendsNothingAndItsUserIsNotedOnce) {
  NetworkDevices* first = AddNode("ws-01");
  first->Domain = corp_;
  Scan(first, 0x0601, "corp\\alice");
  StartCycle(Packed(2, 8));
  log_.clear();
  Scan(KnownNode("ws-01"), 0x0601, "corp\\alice");
  // No user line appears, because alice is already the device's user, and the empty thread log
  // shows that no change was found.
  EXPECT_EQ(log_, (std::vector<LogLine>{
                      {9, 0, "ws-01: Domain: corp"},
                      {6, 0, "ws-01: Thread log []"},
                      {9, 0, "ws-01: Clean up"},
                  }));
  DynamicData* ws = Named(data_->Devices, "ws-01");
  EXPECT_EQ(data_->HistoryRecordCount, 0u);
  EXPECT_EQ(ws->Basic.PreviousBasic, 0u);
  // The confirmed time moves on to day 2 although nothing was appended.
  EXPECT_EQ(ws->Basic.ConfirmedTime, Packed(2, 8));
  // Two scans with the same user add one usage entry. CycleUses is 1 because StartCycle cleared
  // the count of day 1.
  EXPECT_EQ(Named(data_->Users, "alice")->UsageCount(), 1);
  EXPECT_EQ(Named(data_->Users, "alice")->CycleUses, 1u);
}

TEST_F(PostProcessTest, DomainAndUserAreSettledFromWhatTheWorkerReported) {
  // Registered beforehand, so the first case finds carol and logs no line for a new user.
  reg_->RegisterUser("corp", "carol");
  struct Case {
    const char* wmi_domain;
    const char* user;
    const char* domain;
    int16_t user_domain;  // 0: corp
    std::vector<LogLine> lines;
  };
  // The first case matches a full DNS domain name to corp. In the second the user's domain is the
  // computer's own name, which makes dave a local user, and the empty WMI domain gives [default].
  // In the third an unknown domain is registered and a blank user name counts as nobody.
  const std::vector<Case> cases = {
      {"corp",
       "corp.example.com\\carol",
       "corp",
       0,
       {{9, 0, "pc: Domain not found. Finding..."},
        {9, 0, "pc: Domain: corp"},
        {5, 0, "pc: User 'carol'"}}},
      {"",
       "pc\\dave",
       "[default]",
       kLocalUsersDomainId,
       {{9, 0, "pc: Domain not found. Finding..."},
        {9, 0, "pc: Domain: [default]"},
        {4, 0, "dave: New local user"},
        {5, 0, "pc: User 'dave'"}}},
      {"sales",
       "  ",
       "sales",
       0,
       {{9, 0, "pc: Domain not found. Finding..."},
        {5, 5, "New domain: sales"},
        {9, 0, "pc: Domain: sales"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    NetworkDevices* n = AddNode("pc");
    // Stored already, so that only this Part's lines are logged.
    n->Device = new DynamicData(1);
    n->Device->DeviceId = 900;
    // Put at the head of the list by hand; the end of the pass relies on it still being there.
    n->Device->Next = data_->Devices;
    data_->Devices = n->Device;
    auto w = Worker(n, 0x0601, c.user);
    w->WmiDomain = c.wmi_domain;
    log_.clear();
    FinishedWorker f{w.get(), 99, nullptr};
    ASSERT_EQ(post_->CompleteDevice(f), 1);
    EXPECT_EQ(log_, c.lines);
    ASSERT_NE(n->Domain, nullptr);
    EXPECT_EQ(TextOf(n->Domain->Name), c.domain);
    EXPECT_EQ(w->NewBasic->DomainId, n->Domain->DomainId);
    // The last expected line tells whether the case has a user: the sales case ends with its
    // domain line and so takes the other branch.
    if (c.lines.back().text.find("User '") != std::string::npos) {
      DynamicData* u = data_->FindDeviceById(data_->Users, w->NewBasic->UserId);
      ASSERT_NE(u, nullptr);
      EXPECT_EQ(u->DomainId(), c.user_domain ? c.user_domain : corp_->DomainId);
      EXPECT_EQ(post_->CurrentUser(), u);
    } else {
      EXPECT_EQ(w->NewBasic->UserId, 0u);
      // The pass before left dave as the current user of this same post-processor, so completion
      // has to clear him.
      EXPECT_EQ(post_->CurrentUser(), nullptr);
    }
    // Unlinked before it is deleted, so that the list holds no freed record when the next pass
    // adds another device with id 900.
    data_->Devices = n->Device->Next;
    n->Device->Next = nullptr;
    delete n->Device;
    n->Device = nullptr;
  }
}

TEST_F(PostProcessTest, DescriptionFromWmiWhenTheDeviceAsksForIt) {
  for (uint32_t flags : {kDeviceDescriptionFromWmi, 0u}) {
    NetworkDevices* n = AddNode("pc");
    n->Domain = corp_;
    DynamicData stored(1);
    stored.DeviceFlags = flags;
    // The record lives on the stack, so the node has to let go of it before the pass ends.
    n->Device = &stored;
    auto w = Worker(n, 0x0601, "");
    FinishedWorker f{w.get(), 99, "Caf\xE9 printer"};
    ASSERT_EQ(post_->CompleteDevice(f), 1);
    // The byte E9 becomes the character U+00E9. Without the flag the reported text is ignored and
    // the description stays empty.
    EXPECT_EQ(std::u16string(stored.Description), flags ? u"Caf\u00E9 printer" : u"");
    n->Device = nullptr;
  }
}

TEST_F(PostProcessTest, LateRegistrationAndCountingByType) {
  struct Case {
    const char* name;
    uint32_t kind;
    uint8_t type;
    uint32_t reach;
    int result;
    SeenCounts seen;
  };
  // Types 1, 3 and 12 count as computer, server and other device. The device that gave no answer
  // is registered but not counted, and the nodes with a loopback address or an empty name are
  // turned away with 0.
  const std::vector<Case> cases = {
      {"pc", 2, 1, 5, 1, {0, 1, 0, 0}},          {"srv", 4, 3, 5, 1, {0, 0, 1, 0}},
      {"printer", 8, 12, 5, 1, {0, 0, 0, 1}},    {"gone", 8, 1, kReachNoAnswer, 1, {0, 0, 0, 0}},
      {"127.0.0.9", 256, 1, 5, 0, {0, 0, 0, 0}}, {"", 2, 1, 5, 0, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The seen counts belong to the post-processor, so each case needs a new one to start from
    // zero.
    StartCycle(Packed(3, 8));
    log_.clear();
    NetworkDevices* n = AddNode(c.name, c.kind);
    auto w = Worker(n, 0x0601, "");
    w->NewBasic->DeviceType = c.type;
    w->NewBasic->ReachStatus = c.reach;
    w->ThreadLog = "timed out";
    FinishedWorker f{w.get(), 40, nullptr};
    // CompleteDevice is not called, so registering the device is left to this step.
    ASSERT_EQ(post_->PostProcessWorker(f), c.result);
    EXPECT_EQ(post_->Seen().Computers, c.seen.Computers);
    EXPECT_EQ(post_->Seen().Servers, c.seen.Servers);
    EXPECT_EQ(post_->Seen().OtherDevices, c.seen.OtherDevices);
    // A node that is turned away leaves no trace: no log line and no device.
    if (c.result == 0) {
      EXPECT_TRUE(log_.empty());
      EXPECT_EQ(n->Device, nullptr);
      continue;
    }
    const std::string name = c.name;
    ASSERT_NE(n->Device, nullptr);
    EXPECT_EQ(n->Device, Named(data_->Devices, name));
    EXPECT_EQ(n->Device->Basic.OwnerId, n->Device->DeviceId);
    EXPECT_EQ(n->Device->Basic.ReachStatus, c.reach);
    // Only the first two lines and the last are compared; those between depend on the kind of
    // device.
    ASSERT_GE(log_.size(), 4u);
    EXPECT_EQ(log_[0], (LogLine{6, 0, name + ": Thread log [timed out]"}));
    EXPECT_EQ(log_[1], (LogLine{5, 0, name + ": Post process creation"}));
    EXPECT_EQ(log_.back(), (LogLine{9, 0, name + ": Clean up"}));
  }
}

TEST_F(PostProcessTest, HistoryNeedsRunLevel40AndLostUsersLeaveNoLink) {
  NetworkDevices* n = AddNode("ws-01");
  n->Domain = corp_;
  Scan(n, 0x0601, "");
  DynamicData* ws = Named(data_->Devices, "ws-01");
  ws->Basic.UserId = 4242;  // a user no longer stored
  ws->Basic.ReachStatus |= kReachNoAnswer;
  StartCycle(Packed(2, 8));

  auto early = Worker(KnownNode("ws-01"), 0x0A00, "");
  // Set by hand because DetectChanges is not run. With changes present, only the run level of 39
  // can hold the history back.
  early->BasicChanges = early->PlusChanges = 1;
  FinishedWorker f{early.get(), 39, nullptr};
  log_.clear();
  ASSERT_EQ(post_->PostProcessWorker(f), 1);
  EXPECT_EQ(data_->HistoryRecordCount, 0u);
  EXPECT_EQ(log_.size(), 2u);

  // Set again because the first worker's state may have replaced the stored one.
  ws->Basic.ReachStatus |= kReachNoAnswer;
  ws->Basic.UserId = 4242;
  auto w = Worker(KnownNode("ws-01"), 0x0A00, "");
  // The OS version differs too, but PlusChanges stays 0, so a single record is appended: the
  // counts decide, not the contents.
  w->BasicChanges = 1;
  FinishedWorker g{w.get(), 40, nullptr};
  log_.clear();
  ASSERT_EQ(post_->PostProcessWorker(g), 1);
  EXPECT_EQ(log_, (std::vector<LogLine>{
                      {6, 0, "ws-01: Thread log []"},
                      {9, 0, "Inserting history record"},
                      {9, 0, "ws-01: Basic"},
                      {9, 0, "ws-01: Ups...Lost user"},
                      {9, 0, "ws-01: Engine ERROR. Writing offline data"},
                      {9, 0, "ws-01: Saving basic tracking information"},
                      {9, 0, "ws-01: Clean up"},
                  }));
  DynamicDataBasic earlier{};
  ASSERT_EQ(db_.ReadRecord(ws->Basic.PreviousBasic, &earlier, sizeof earlier), 1);
  // Id 4242 finds no user, so the history record is written without a link to a user's chain.
  EXPECT_EQ(earlier.UserChain, 0u);
  EXPECT_EQ(data_->HistoryRecordCount, 1u);
}

TEST_F(PostProcessTest, AFailedAppendIsFatal) {
  struct Case {
    uint32_t basic, plus;
    int code;
  };
  // One count is nonzero in each case, which selects the append that fails and with it the code to
  // expect.
  for (const Case& c :
       {Case{1, 0, kBasicHistoryWriteFailed}, Case{0, 1, kPlusHistoryWriteFailed}}) {
    DynamicData stored(1);
    NetworkDevices* n = AddNode("ws-01");
    n->Device = &stored;
    auto w = Worker(n, 0x0A00, "");
    w->BasicChanges = c.basic;
    w->PlusChanges = c.plus;
    // Appending to a closed database is what fails. On the second pass it is closed already, hence
    // the check.
    if (db_.IsOpen()) db_.CloseDatabase(false, true, 0);
    log_.clear();
    FinishedWorker f{w.get(), 99, nullptr};
    EXPECT_EQ(post_->PostProcessWorker(f), c.code);
    ASSERT_FALSE(log_.empty());
    // The fatal line must be the last one, at level 0, and carry the same code as the return
    // value.
    EXPECT_EQ(log_.back().level, 0);
    EXPECT_EQ(log_.back().code, c.code);
    EXPECT_THAT(log_.back().text, ::testing::StartsWith("STOP: Database write failure (-"));
    // Nothing after the failed append: the stored state stays.
    EXPECT_EQ(stored.Plus.OsVersion, 0);
    EXPECT_EQ(data_->HistoryRecordCount, 0u);
    // The stored record is a local of this pass, and the node outlives it.
    n->Device = nullptr;
  }
}

}  // namespace
}  // namespace vtx::engine

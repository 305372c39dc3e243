/*
 * Checks the look-ups by id and by name over the linked lists of domains, devices and users held
 * in one EngineData. The fixture puts devices and users at the front of their lists and domains at
 * the end, so each test knows which of two matches comes first. Deleting only sets a flag: the
 * record stays linked and the look-ups have to pass over it. FindDomainByName can also write,
 * storing a suffix in the domain it finds, so the order of calls within a test matters.
 */
#include "engine/model/lookups.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/model/ansi_text.h"
#include "engine/model/engine_data.h"

namespace vtx::engine {
namespace {

class LookupsTest : public ::testing::Test {
 protected:
  DynamicData* AddRecord(DynamicData*& list, uint8_t type, uint32_t id, std::string_view name,
                         int16_t domain_id = -1) {
    // The newest record becomes the head, so of two matching records the one added last is met
    // first.
    auto* rec = new DynamicData(type);
    rec->DeviceId = id;
    SetText(rec->Name, name);
    rec->SetDomainId(domain_id);
    LinkFront(list, rec);
    return rec;
  }
  DynamicData* AddDevice(uint32_t id, std::string_view name, int16_t domain_id = -1) {
    return AddRecord(data_.Devices, 1, id, name, domain_id);
  }
  DynamicData* AddUser(uint32_t id, std::string_view name, int16_t domain_id = -1) {
    return AddRecord(data_.Users, 0, id, name, domain_id);
  }
  // Appended behind the built-in domains, so list order is creation order.
  DomainWorkGroup* AddDomain(std::string_view name, int16_t id, std::string_view suffix = "") {
    auto* dom = new DomainWorkGroup(name, id, nullptr);
    SetText(dom->DnsSuffix, suffix);
    // The built-in domains are already in the list, so the head can be followed without a null
    // check.
    DomainWorkGroup* last = data_.Domains;
    while (last->Next != nullptr) last = last->Next;
    last->Next = dom;
    return dom;
  }
  static void Delete(DynamicData* r) { r->DeviceFlags |= kDeletedFlag; }
  static void Delete(DomainWorkGroup* d) { d->DomainFlags |= kDeletedFlag; }

  EngineData data_;
};

TEST_F(LookupsTest, FindDomainById) {
  DomainWorkGroup* corp = AddDomain("corp", 7);
  // The built-in domains with ids -1 and -2 are the first two in the list.
  EXPECT_EQ(data_.FindDomain(-1), data_.Domains);
  EXPECT_EQ(data_.FindDomain(-2), data_.Domains->Next);
  EXPECT_EQ(data_.FindDomain(7), corp);
  EXPECT_EQ(data_.FindDomain(8), nullptr);
  Delete(corp);
  EXPECT_EQ(data_.FindDomain(7), nullptr) << "the only domain with that id is deleted";
}

TEST_F(LookupsTest, FindDomainByNameRules) {
  DomainWorkGroup* corp = AddDomain("corp", 1);
  DomainWorkGroup* lab = AddDomain("lab", 2, ".lab.example");

  EXPECT_EQ(data_.FindDomainByName("corp"), corp) << "plain name";
  EXPECT_EQ(data_.FindDomainByName("lab.lab.example"), lab) << "name and suffix";
  EXPECT_EQ(data_.FindDomainByName("lab"), lab) << "plain name of a domain with a suffix";
  // The part before the dot matches lab, but ".other.example" differs from its stored
  // ".lab.example", so neither a match nor a new suffix results.
  EXPECT_EQ(data_.FindDomainByName("lab.other.example"), nullptr) << "suffix already set";
  EXPECT_EQ(data_.FindDomainByName("CORP"), nullptr) << "names compare with case";
  EXPECT_EQ(data_.FindDomainByName("nowhere"), nullptr);
  // A suffix is learnt only from a name with text after the domain name; plain "corp" has none.
  EXPECT_EQ(TextOf(corp->DnsSuffix), "") << "no lookup so far gave corp a suffix";
}

TEST_F(LookupsTest, FindDomainByNameLearnsTheSuffixThenMatchesIt) {
  DomainWorkGroup* corp = AddDomain("corp", 1);
  // The text after "corp" is stored with its leading dot, which is why the expected suffix is
  // ".example.com".
  EXPECT_EQ(data_.FindDomainByName("corp.example.com"), corp);
  EXPECT_EQ(TextOf(corp->DnsSuffix), ".example.com");
  // Now only the full name matches: the suffix is set, another one is not learnt.
  EXPECT_EQ(data_.FindDomainByName("corp.example.com"), corp);
  EXPECT_EQ(data_.FindDomainByName("corp.other.org"), nullptr);
  EXPECT_EQ(TextOf(corp->DnsSuffix), ".example.com");
}

TEST_F(LookupsTest, FindDomainByNameKeepsLearntSuffixTerminated) {
  DomainWorkGroup* corp = AddDomain("corp", 1);
  // The suffix has 81 characters and the field 64 bytes. The look-up still succeeds, but only the
  // first 63 characters are kept and the last byte stays zero.
  std::string suffix = "." + std::string(80, 's');
  EXPECT_EQ(data_.FindDomainByName("corp" + suffix), corp);
  EXPECT_EQ(TextOf(corp->DnsSuffix), suffix.substr(0, 63));
  EXPECT_EQ(corp->DnsSuffix[63], 0);
}

TEST_F(LookupsTest, FindDomainByNamePassesOverDeletedDomains) {
  DomainWorkGroup* old_corp = AddDomain("corp", 1);
  Delete(old_corp);
  EXPECT_EQ(data_.FindDomainByName("corp"), nullptr);
  EXPECT_EQ(data_.FindDomainByName("corp.example.com"), nullptr);
  EXPECT_EQ(TextOf(old_corp->DnsSuffix), "") << "a deleted domain learns nothing";
  // The deleted domain of the same name stands earlier in the list, so the search has to go on
  // behind it.
  DomainWorkGroup* corp = AddDomain("corp", 3);
  EXPECT_EQ(data_.FindDomainByName("corp"), corp);
}

TEST_F(LookupsTest, FindDeviceById) {
  DynamicData* pc = AddDevice(10, "pc10");
  DynamicData* user = AddUser(11, "alice");
  // This device shares id 12 with the user bob. Once it is deleted, the search has to leave the
  // device list and go on to the users.
  DynamicData* deleted = AddDevice(12, "gone");
  DynamicData* shadowed_user = AddUser(12, "bob");
  Delete(deleted);

  EXPECT_EQ(data_.FindDeviceById(nullptr, 10), pc);
  EXPECT_EQ(data_.FindDeviceById(nullptr, 11), user) << "users after devices";
  EXPECT_EQ(data_.FindDeviceById(nullptr, 12), shadowed_user) << "deleted device passed over";
  EXPECT_EQ(data_.FindDeviceById(nullptr, 13), nullptr);
  // With a start, only that list from there on.
  EXPECT_EQ(data_.FindDeviceById(data_.Devices, 11), nullptr);
  EXPECT_EQ(data_.FindDeviceById(data_.Users, 11), user);
}

TEST_F(LookupsTest, FindRecordByNameIgnoresCase) {
  DynamicData* pc = AddDevice(1, "Pc-Office");
  DynamicData* umlaut = AddDevice(2, "\xC4rger");  // Windows-1252 capital A with diaeresis
  std::string full(128, 'N');
  DynamicData* long_name = AddDevice(3, "");
  // With no terminator in the field, the comparison has to stop at its 128 bytes.
  std::memcpy(long_name->Name, full.data(), 128);  // fills the field, no terminator

  EXPECT_EQ(FindRecordByName(data_.Devices, "PC-OFFICE"), pc);
  EXPECT_EQ(FindRecordByName(data_.Devices, "pc-office"), pc);
  // 0xE4 is the lower case of 0xC4, so case folding has to cover Windows-1252 letters beyond
  // ASCII.
  EXPECT_EQ(FindRecordByName(data_.Devices, "\xE4rger"), umlaut);
  EXPECT_EQ(FindRecordByName(data_.Devices, std::string(128, 'n')), long_name);
  // A name that is only the beginning of a stored one does not match.
  EXPECT_EQ(FindRecordByName(data_.Devices, "pc-offic"), nullptr);
  EXPECT_EQ(FindRecordByName(nullptr, "pc-office"), nullptr);
  Delete(pc);
  EXPECT_EQ(FindRecordByName(data_.Devices, "pc-office"), nullptr);
}

TEST_F(LookupsTest, FindRecordInDomain) {
  DynamicData* in_corp = AddUser(1, "alice", 5);
  DynamicData* in_lab = AddUser(2, "Alice", 6);
  EXPECT_EQ(FindRecordInDomain(data_.Users, 5, "ALICE"), in_corp);
  EXPECT_EQ(FindRecordInDomain(data_.Users, 6, "alice"), in_lab);
  EXPECT_EQ(FindRecordInDomain(data_.Users, 7, "alice"), nullptr);
  // Both names match without regard to case; in_lab was added last and is therefore met first.
  // Once it is deleted, the same call gives in_corp.
  EXPECT_EQ(FindRecordInDomain(data_.Users, -1, "alice"), in_lab) << "-1: any domain, first one";
  Delete(in_lab);
  EXPECT_EQ(FindRecordInDomain(data_.Users, 6, "alice"), nullptr);
  EXPECT_EQ(FindRecordInDomain(data_.Users, -1, "alice"), in_corp);
}

}  // namespace
}  // namespace vtx::engine

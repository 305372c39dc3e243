// Device lists read into the device tree: the nodes they make, the header,
// the entries that are found instead of created, and the results of a run
// over several files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/discovery/device_list_reader.h"
#include "engine/discovery/net_functions.h"
#include "engine/model/ansi_text.h"
#include "engine/model/domain_work_group.h"
#include "engine/model/network_devices.h"
#include "tests/discovery/lists/list_test_util.h"

namespace vtx::engine {
namespace {

using testing::AddNode;
using testing::CheckTree;
using testing::Child;
using testing::ChildNames;
using testing::kHeader;
using testing::ListFolder;
using testing::Names;

// Covers the whole path for a pc list with CR LF line ends: the title becomes the list node's
// name, the file name its comment, and each entry a child node.
TEST(DeviceListsTest, OfficeListMakesAListNodeWithOneNodePerDevice) {
  ListFolder f;
  f.Write("qm2_pc_office.txt",
          "[quillmarch device list 2]=Office computers\r\n"
          "# computers of the first floor\r\n"
          "pc-ann=Reception\r\n"
          "10.1.2.30=Print server\r\n"
          "pc-bob\r\n");
  EXPECT_GT(f.Read(DeviceListKind::Pc), 0);
  // Only device entries count; the header, the comment line and the list node itself do not.
  EXPECT_EQ(f.count, 3u);

  NetworkDevices* list = f.root->FirstChild;
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->NextSibling, nullptr);
  EXPECT_EQ(TextOf(list->Name), "Office computers");
  EXPECT_EQ(TextOf(list->Comment), "qm2_pc_office.txt");
  EXPECT_EQ(list->NodeFlags, 0x10000u);
  // Each new device is linked in front of the earlier ones, so the children come in the reverse
  // order of the lines.
  EXPECT_EQ(ChildNames(list), (Names{"pc-bob", "10.1.2.30", "pc-ann"}));
  for (NetworkDevices* n = list->FirstChild; n != nullptr; n = n->NextSibling) {
    EXPECT_EQ(n->NodeFlags, kNodeListedComputer);
    EXPECT_EQ(n->NodeState, 1u);
  }
  EXPECT_EQ(TextOf(Child(list, "pc-ann")->Comment), "Reception");
  // A key that is no address leaves the field at 0; the name alone identifies the device.
  EXPECT_EQ(Child(list, "pc-ann")->Address, 0u);
  EXPECT_EQ(Child(list, "10.1.2.30")->Address, 0x0A01021Eu);
  EXPECT_EQ(TextOf(Child(list, "10.1.2.30")->Comment), "Print server");
  EXPECT_EQ(TextOf(Child(list, "pc-bob")->Comment), "");
  CheckTree(f.root.get());
}

// The net counterpart of the office list: the texts are filled in the same way, but the list node
// carries 0x1000 instead of 0x10000 and its devices are kNodeListedDevice instead of
// kNodeListedComputer.
TEST(DeviceListsTest, NetListWithTitleAndAddress) {
  ListFolder f;
  f.Write("qm2_net_core.txt", "[quillmarch device list 2]=Routers\n10.0.0.5=Printer\n");
  EXPECT_GT(f.Read(DeviceListKind::Net), 0);
  NetworkDevices* list = f.root->FirstChild;
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(TextOf(list->Name), "Routers");
  EXPECT_EQ(TextOf(list->Comment), "qm2_net_core.txt");
  EXPECT_EQ(list->NodeFlags, 0x1000u);
  NetworkDevices* printer = Child(list, "10.0.0.5");
  ASSERT_NE(printer, nullptr);
  EXPECT_EQ(printer->Address, 0x0A000005u);
  EXPECT_EQ(printer->NodeFlags, kNodeListedDevice);
  EXPECT_EQ(TextOf(printer->Comment), "Printer");
}

// Without a title the lower-cased file name becomes the node's name and the comment stays empty;
// with one, the file name moves to the comment. The limits differ: the long file name has 7 + 70 +
// 4 = 81 characters, of which 62 fit as a name but 64 as a comment.
TEST(DeviceListsTest, ListNodeTextsAndTheirLengths) {
  const std::string long_name = "qm2_pc_" + std::string(70, 'N') + ".txt";
  const std::string lower = "qm2_pc_" + std::string(70, 'n') + ".txt";
  struct {
    const char* what;
    std::string file, header, name, comment;
  } const cases[] = {
      {"no title: the file name in lower case", "QM2_PC_Upper.TXT", "[quillmarch device list 2]",
       "qm2_pc_upper.txt", ""},
      {"an empty title is none", "qm2_pc_e.txt", "[quillmarch device list 2] =  ", "qm2_pc_e.txt",
       ""},
      {"a title keeps its letters", "qm2_pc_t.txt", "[Quillmarch Device List 2]= Floor 2 ",
       "Floor 2", "qm2_pc_t.txt"},
      {"a long title keeps 62", "qm2_pc_t.txt",
       "[quillmarch device list 2]=" + std::string(80, 'T'), std::string(62, 'T'), "qm2_pc_t.txt"},
      {"a long file name: 62 as the name", long_name, "[quillmarch device list 2]",
       lower.substr(0, 62), ""},
      {"a long file name: 64 as the comment", long_name, "[quillmarch device list 2]=x", "x",
       lower.substr(0, 64)},
      {"text after the header text is allowed", "qm2_pc_v.txt",
       "[quillmarch device list 2] version B=Title", "Title", "qm2_pc_v.txt"},
  };
  for (const auto& c : cases) {
    // A fresh folder and tree for each row keep an earlier row's file and list node out of the
    // result.
    ListFolder f;
    f.Write(c.file, c.header + "\npc\n");
    EXPECT_GT(f.Read(DeviceListKind::Pc), 0) << c.what;
    ASSERT_NE(f.root->FirstChild, nullptr) << c.what;
    EXPECT_EQ(TextOf(f.root->FirstChild->Name), c.name) << c.what;
    EXPECT_EQ(TextOf(f.root->FirstChild->Comment), c.comment) << c.what;
  }
}

// Even an empty line or a comment before the header makes the file no list, whereas a file without
// a byte has its own result, kListEmpty. The explicit lengths keep the embedded NULs: 33 bytes are
// the 26 of the header, the NUL, "=x\n" and "pc\n". The garbage literal is split after "\x7f"
// because the "E" would otherwise be read as another hex digit.
TEST(DeviceListsTest, FirstLineMustBeTheHeader) {
  struct {
    const char* what;
    std::string bytes;
    int result;
  } const cases[] = {
      {"header in capitals", "[quillmarch DEVICE LIST 2]\npc\n", 1},
      {"header between blanks, CR LF", "  [quillmarch device list 2] \t\r\npc\r\n", 1},
      {"header cut by a NUL", std::string("[quillmarch device list 2]\0=x\npc\n", 33), 1},
      {"version 1", "[quillmarch device list 1]\npc\n", kListNoHeader},
      {"no header", "pc-a\npc-b\n", kListNoHeader},
      {"header on the second line", "\n[quillmarch device list 2]\npc\n", kListNoHeader},
      {"comment first", "# list\n[quillmarch device list 2]\npc\n", kListNoHeader},
      {"header after a byte order mark", "\xEF\xBB\xBF[quillmarch device list 2]\npc\n",
       kListNoHeader},
      {"binary garbage",
       std::string("\x7f"
                   "ELF\x02\x01\x01\0\0\0\xff\xfe",
                   12),
       kListNoHeader},
      {"nothing", "", kListEmpty},
  };
  for (const auto& c : cases) {
    ListFolder f;
    f.Write("qm2_pc_x.txt", c.bytes);
    int result = f.Read(DeviceListKind::Pc);
    // The 1 in the table only marks success; any positive result is accepted. Refusals must match
    // their exact code.
    if (c.result > 0) {
      EXPECT_GT(result, 0) << c.what;
      EXPECT_EQ(f.count, 1u) << c.what;
    } else {
      EXPECT_EQ(result, c.result) << c.what;
      // A refused file must leave no trace: no list node in the tree and nothing added to the
      // count.
      EXPECT_EQ(f.root->FirstChild, nullptr) << c.what;
      EXPECT_EQ(f.count, 0u) << c.what;
    }
  }
}

// Eleven lines follow the header; the comment, the empty line and the line of blanks make no node,
// which leaves eight. Names are put in lower case for ASCII letters only, so the bytes 0xC9 stay
// while the "T" between them changes. Names and comments are both cut at 127 characters.
TEST(DeviceListsTest, EntryLinesBecomeNamesAddressesAndComments) {
  const std::string long_name(200, 'L');
  const std::string long_comment(200, 'c');
  ListFolder f;
  f.Write("qm2_net_x.txt", std::string(kHeader) +
                               "#DESCRIPTION: core switches\n"
                               "\n"
                               "   \t \r\n"
                               "  PC-Ann  =  Desk 1  \n"
                               "a=b=c\n"
                               "10.0.0.100xyz\n"
                               "10.0.0\n"
                               "10.0.0.300\n"
                               "255.255.255.255\n"
                               "\xC9T\xC9\n" +
                               long_name + "=" + long_comment + "\n");
  ASSERT_GT(f.Read(DeviceListKind::Net), 0);
  NetworkDevices* list = f.root->FirstChild;
  EXPECT_EQ(ChildNames(list), (Names{std::string(127, 'l'), "\xE9t\xE9", "255.255.255.255",
                                     "10.0.0.300", "10.0.0", "10.0.0.100xyz", "a", "pc-ann"}));
  EXPECT_EQ(f.count, 8u);
  EXPECT_EQ(TextOf(Child(list, "pc-ann")->Comment), "Desk 1");
  EXPECT_EQ(TextOf(Child(list, "a")->Comment), "b=c");
  EXPECT_EQ(Child(list, "10.0.0.100xyz")->Address, 0x0A000064u);
  // Keys that fail as addresses are not dropped; they become devices known by name, with address
  // 0.
  for (const char* name : {"10.0.0", "10.0.0.300", "255.255.255.255"}) {
    EXPECT_EQ(Child(list, name)->Address, 0u) << name;
  }
  // The long entry is the last line of the file and therefore the first child.
  EXPECT_EQ(TextOf(list->FirstChild->Comment), std::string(127, 'c'));
}

// The comparison ignores letter case on both sides and uses the trimmed key: "  Pc-Cy " is passed
// over because of "pc-cy". Ignored entries do not count either.
TEST(DeviceListsTest, IgnoreListPassesOverNamesInAnyLetterCase) {
  ListFolder f;
  f.Write("qm2_pc_x.txt", std::string(kHeader) + "PC-ANN=Desk\npc-bob\n  Pc-Cy \npc-dan\n");
  f.ignore = {"pc-ann", "PC-Bob", "pc-cy"};
  ASSERT_GT(f.Read(DeviceListKind::Pc), 0);
  EXPECT_EQ(ChildNames(f.root->FirstChild), (Names{"pc-dan"}));
  EXPECT_EQ(f.count, 1u);
}

TEST(DeviceListsTest, RepeatsInTheSameFileMakeNodesRepeatsOfEarlierFilesDoNot) {
  ListFolder f;
  f.Write("qm2_pc_a.txt", std::string(kHeader) + "pc-x\nPC-X\n10.0.0.7\n10.0.0.7=again\n");
  f.Write("qm2_pc_b.txt", std::string(kHeader) + "pc-x\n10.0.0.7\npc-new\n");
  ASSERT_GT(f.Read(DeviceListKind::Pc), 0);
  EXPECT_EQ(f.count, 5u);
  // The list read last is linked in front, so b comes before a although a is read first.
  NetworkDevices* b = f.root->FirstChild;
  NetworkDevices* a = b->NextSibling;
  EXPECT_EQ(TextOf(a->Name), "qm2_pc_a.txt");
  EXPECT_EQ(ChildNames(a), (Names{"10.0.0.7", "10.0.0.7", "pc-x", "pc-x"}));
  EXPECT_EQ(ChildNames(b), (Names{"pc-new"}));
  // The root, two list nodes and five devices make eight nodes.
  EXPECT_EQ(CheckTree(f.root.get()), 1u + 2u + 5u);
}

// A tree as browsing and an earlier net list leave it:
//   root
//   +-- qm2_net_core.txt (0x1000)
//   |   +-- printer (8, default domain)
//   |   +-- switch (8, domain "office")
//   |   +-- 10.0.0.9 (8, default domain, address 10.0.0.9)
//   |   +-- router (8, no domain)
//   +-- office (1)
//       +-- pc-ann (2)
//       +-- fileserver (2, address 10.1.2.30)
class KnownDevicesTest : public ::testing::Test {
 protected:
  // AddNode links in front, so nodes are added in the reverse of the order drawn above. That order
  // matters, since searches take the first match. The tree has nine nodes, root included, and the
  // tests' totals build on that.
  KnownDevicesTest() : office_domain_("office", 5, nullptr) {
    office = AddNode(f.root.get(), "office", kNodeDomain);
    AddNode(office, "fileserver", kNodeBrowsedComputer, 0x0A01021E);
    AddNode(office, "pc-ann", kNodeBrowsedComputer);
    net_list = AddNode(f.root.get(), "qm2_net_core.txt", 0x1000);
    AddNode(net_list, "router", kNodeListedDevice);
    AddNode(net_list, "10.0.0.9", kNodeListedDevice, 0x0A000009)->Domain = &default_domain_;
    AddNode(net_list, "switch", kNodeListedDevice)->Domain = &office_domain_;
    AddNode(net_list, "printer", kNodeListedDevice)->Domain = &default_domain_;
  }
  // Reads a single pc list without a title. Its node becomes the root's first child even if no
  // entry ends up under it, so the tests reach it through f.root->FirstChild.
  int ReadPc(const std::string& entries) {
    f.Write("qm2_pc_x.txt", std::string(kHeader) + entries);
    return f.Read(DeviceListKind::Pc);
  }

  ListFolder f;
  DomainWorkGroup default_domain_;  // DomainId -1
  DomainWorkGroup office_domain_;
  NetworkDevices* office;
  NetworkDevices* net_list;
};

// One entry matches by name in another letter case, the other by the address of "fileserver".
// Neither node is moved or flagged anew, and the list's comment does not replace the empty one.
TEST_F(KnownDevicesTest, ComputerFoundByBrowsingKeepsItsNodeAndPlace) {
  ASSERT_GT(ReadPc("PC-Ann=ignored comment\n10.1.2.30\n"), 0);
  EXPECT_EQ(f.count, 0u);
  EXPECT_EQ(ChildNames(office), (Names{"pc-ann", "fileserver"}));
  EXPECT_EQ(TextOf(Child(office, "pc-ann")->Comment), "");
  EXPECT_EQ(Child(office, "pc-ann")->NodeFlags, kNodeBrowsedComputer);
  // The new list node is there but empty, as both entries were found elsewhere.
  EXPECT_EQ(f.root->FirstChild->FirstChild, nullptr);
}

// A found node moves only if it is a listed device in the default domain. "switch" belongs to
// another domain and "router" to none, so both stay. A moved node is flagged as a listed computer
// but adds nothing to the count, since it is not new.
TEST_F(KnownDevicesTest, NetDeviceOfTheDefaultDomainMovesUnderThePcList) {
  ASSERT_GT(ReadPc("printer\nSWITCH\nrouter\n10.0.0.9\n"), 0);
  EXPECT_EQ(f.count, 0u);
  NetworkDevices* pc_list = f.root->FirstChild;
  EXPECT_EQ(TextOf(pc_list->Name), "qm2_pc_x.txt");
  EXPECT_EQ(ChildNames(pc_list), (Names{"10.0.0.9", "printer"}));
  for (NetworkDevices* n = pc_list->FirstChild; n != nullptr; n = n->NextSibling) {
    EXPECT_EQ(n->NodeFlags, kNodeListedComputer);
  }
  EXPECT_EQ(ChildNames(net_list), (Names{"switch", "router"}));
  EXPECT_EQ(Child(net_list, "switch")->NodeFlags, kNodeListedDevice);
  // Nine nodes from the fixture and the new list node; a move must neither lose nor double a node.
  EXPECT_EQ(CheckTree(f.root.get()), 10u);
}

// Taking over is reserved to pc lists. The same two devices that a pc list would move stay where
// they are, in their old order, and the new net list is left empty.
TEST_F(KnownDevicesTest, NetListNamingTheSameDevicesChangesNothing) {
  f.Write("qm2_net_again.txt", std::string(kHeader) + "printer\n10.0.0.9\n");
  ASSERT_GT(f.Read(DeviceListKind::Net), 0);
  EXPECT_EQ(f.count, 0u);
  EXPECT_EQ(ChildNames(net_list), (Names{"printer", "switch", "10.0.0.9", "router"}));
  EXPECT_EQ(f.root->FirstChild->FirstChild, nullptr);
}

TEST_F(KnownDevicesTest, AddressFoundFirstThenTheKeyAsAName) {
  // "10.0.0.009" finds the net device 10.0.0.9 by its address (and moves
  // it); "10.9.9.9" matches no address but the name of a browsed computer;
  // "0.0.0.0" matches the root, whose address is 0.
  AddNode(office, "10.9.9.9", kNodeBrowsedComputer);  // a name without an address
  ASSERT_GT(ReadPc("10.0.0.009\n10.9.9.9\n0.0.0.0\n"), 0);
  EXPECT_EQ(f.count, 0u);
  EXPECT_EQ(ChildNames(f.root->FirstChild), (Names{"10.0.0.9"}));
  EXPECT_EQ(CheckTree(f.root.get()), 11u);
}

// AddNode puts this node ahead of the net list, and names match in any letter case. The net list's
// printer is in the default domain and would move if the search went on to it, so its staying
// shows that the search stops at the first match.
TEST_F(KnownDevicesTest, TheFirstMatchInPreOrderIsTheOneFound) {
  // A second "printer" that comes first in pre-order: it was browsed and
  // stays; the net list's printer is not looked at.
  NetworkDevices* first = AddNode(f.root.get(), "Printer", kNodeBrowsedComputer);
  ASSERT_GT(ReadPc("printer\n"), 0);
  // The root's first child is now the new pc list, not the "Printer" node added above.
  EXPECT_EQ(f.root->FirstChild->FirstChild, nullptr);
  EXPECT_EQ(first->Parent, f.root.get());
  EXPECT_NE(Child(net_list, "printer"), nullptr);
}

// A file that is no list does not stop the run: the next file is still read and its result
// replaces the earlier one. So a run that ends with a bad file reports that failure although good
// lists before it stay in the tree. In the pattern row "qm2_pc_.txt" shows that nothing need stand
// between prefix and extension, while extra text before or after the pattern rules a name out.
TEST(DeviceListsRunTest, ResultIsThatOfTheLastFile) {
  struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // searched in name order
    int result;
    Names lists;  // the root's children afterwards
  } const cases[] = {
      {"no list", {}, 0, {}},
      {"a good list after a bad one",
       {{"qm2_pc_a.txt", "pc-a\n"}, {"qm2_pc_b.txt", std::string(kHeader) + "pc-b\n"}},
       1,
       {"qm2_pc_b.txt"}},
      {"a bad first line after a good list",
       {{"qm2_pc_a.txt", std::string(kHeader) + "pc-a\n"}, {"qm2_pc_b.txt", "pc-b\n"}},
       kListNoHeader,
       {"qm2_pc_a.txt"}},
      {"an empty file last",
       {{"qm2_pc_a.txt", std::string(kHeader) + "pc-a\n"}, {"qm2_pc_b.txt", ""}},
       kListEmpty,
       {"qm2_pc_a.txt"}},
      {"lists are linked in front, in search order",
       {{"qm2_pc_a.txt", std::string(kHeader) + "pc-a\n"},
        {"qm2_pc_b.txt", std::string(kHeader) + "pc-b\n"}},
       1,
       {"qm2_pc_b.txt", "qm2_pc_a.txt"}},
      {"only the family's pattern",
       {{"qm2_net_a.txt", std::string(kHeader) + "x\n"},
        {"qm2_pc_.txt", std::string(kHeader) + "x\n"},
        {"qm2_pc_a.txt.bak", std::string(kHeader) + "x\n"},
        {"xqm2_pc_a.txt", std::string(kHeader) + "x\n"}},
       1,
       {"qm2_pc_.txt"}},
  };
  for (const auto& c : cases) {
    ListFolder f;
    for (const auto& [name, bytes] : c.files) f.Write(name, bytes);
    int result = f.Read(DeviceListKind::Pc);
    if (c.result > 0) {
      EXPECT_GT(result, 0) << c.what;
    } else {
      EXPECT_EQ(result, c.result) << c.what;
    }
    // The nodes can be compared with file names because these headers carry no title.
    EXPECT_EQ(ChildNames(f.root.get()), c.lists) << c.what;
  }
}

// A missing folder gives 0, the same result as a folder without lists, so a caller cannot tell the
// two apart by it. ReadDeviceLists is called directly here to pass a folder other than the
// fixture's own.
TEST(DeviceListsRunTest, FolderThatCannotBeSearchedHoldsNoList) {
  ListFolder f;
  std::vector<std::string> none;
  EXPECT_EQ(
      f.net.ReadDeviceLists(f.root.get(), f.Path("missing/"), &none, DeviceListKind::Net, &f.count),
      0);
  // The ignore list is set even when no file is read. The pointer is to the caller's own vector
  // and not to a copy, so the vector must live as long as IgnoreList is used.
  EXPECT_EQ(f.net.IgnoreList, &none);
}

}  // namespace
}  // namespace vtx::engine

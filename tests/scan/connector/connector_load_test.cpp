// Loading the connector: which folders give a bound library, and the
// results of those that do not.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "engine/scan/connector_binding.h"
#include "tests/support/temp_dir.h"

namespace vtx::engine {
namespace {

using testing::TempDir;

// Runs both load calls of ConnectorLibrary over a table of folders, with a separate object for
// each set, and compares the return codes and the bound state. The other tests work on one object
// each: directory calls with no connection open, and calls made before a load, after Unload and
// after a failed second load. The real library's path serves as the source of the copies and as
// the target of the link in the table.
const std::string kReal = std::string(VTX_CONNECTOR_DIR) + "/Pelmcon.dll";

struct LoadCase {
  const char* name;
  // Prepares the folder (a fresh temporary) and returns the folder to load
  // from.
  std::function<std::string(const TempDir&)> folder;
  // Expected returns of the two load calls: 1 is a bound set, -1 is a library that opens but lacks
  // a needed name, and -2 is the result of the other failing rows.
  int wmi;
  int directory;
};

void Copy(const std::string& from, const std::string& to) {
  testing::WriteFile(to, testing::ReadFileOrEmpty(from));
}

const LoadCase kCases[] = {
    {"our connector", [](const TempDir&) { return std::string(VTX_CONNECTOR_DIR); }, 1, 1},
    {"folder that does not exist", [](const TempDir& t) { return t.File("none"); }, -2, -2},
    {"folder without a library", [](const TempDir& t) { return t.path(); }, -2, -2},
    {"text file named Pelmcon.dll",
     [](const TempDir& t) {
       testing::WriteFile(t.File("Pelmcon.dll"), "not a shared object\n");
       return t.path();
     },
     -2, -2},
    {"empty file named Pelmcon.dll",
     [](const TempDir& t) {
       testing::WriteFile(t.File("Pelmcon.dll"), "");
       return t.path();
     },
     -2, -2},
    // The directory set falls back to the .exe name; the WMI set does not.
    {"text Pelmcon.dll beside a real Pelmcon.exe",
     [](const TempDir& t) {
       // The .dll holds only text here, so the 1 expected for the directory set can come only from
       // the .exe copy.
       testing::WriteFile(t.File("Pelmcon.dll"), "text");
       Copy(kReal, t.File("Pelmcon.exe"));
       return t.path();
     },
     -2, 1},
    {"only Pelmcon.exe",
     [](const TempDir& t) {
       Copy(kReal, t.File("Pelmcon.exe"));
       return t.path();
     },
     -2, 1},
    {"library without one name of each set",
     [](const TempDir&) { return std::string(VTX_STUB_MISSING_DIR); }, -1, -1},
    {"link named Pelmcon.dll",
     [](const TempDir& t) {
       // The target is the library that the first row loads with success, so the -2 is due to the
       // link and not to what it points to.
       EXPECT_EQ(::symlink(kReal.c_str(), t.File("Pelmcon.dll").c_str()), 0);
       return t.path();
     },
     -2, -2},
    {"folder named Pelmcon.dll",
     [](const TempDir& t) {
       EXPECT_EQ(::mkdir(t.File("Pelmcon.dll").c_str(), 0700), 0);
       return t.path();
     },
     -2, -2},
};

TEST(ConnectorLoad, ResultsOfEachFolder) {
  for (const LoadCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // Made anew for each row, so files of one row cannot satisfy the next. It has to outlive both
    // loads below.
    TempDir dir;
    std::string folder = c.folder(dir);
    ConnectorLibrary wmi, directory;
    EXPECT_EQ(wmi.LoadWmiSet(folder), c.wmi);
    EXPECT_EQ(wmi.Loaded(), c.wmi == 1);
    if (c.wmi != 1) {
      EXPECT_FALSE(wmi.LoadError().empty());
    }
    EXPECT_EQ(directory.LoadDirectorySet(folder), c.directory);
    EXPECT_EQ(directory.Loaded(), c.directory == 1);
  }
}

TEST(ConnectorLoad, DirectorySideAnswersNotConnected) {
  ConnectorLibrary lib;
  ASSERT_EQ(lib.LoadDirectorySet(VTX_CONNECTOR_DIR), 1);
  EXPECT_LE(lib.OpenLDAPObject(u"example"), 0);
  connector::LDAP_Structure rec{};
  // Nothing was opened, so the search must fail and leave the zeroed record without a result text.
  EXPECT_LE(lib.SearchLDAP(1, &rec), 0);
  EXPECT_EQ(rec.ResultText, nullptr);
  lib.CloseLDAP();
}

TEST(ConnectorLoad, CallsWithoutALibraryFail) {
  ConnectorLibrary lib;
  connector::WMI_Interface rec{};
  EXPECT_EQ(lib.BuildWMIBlock(&rec), kConnectorNotLoaded);
  ASSERT_EQ(lib.LoadWmiSet(VTX_CONNECTOR_DIR), 1);
  lib.Unload();
  EXPECT_FALSE(lib.Loaded());
  EXPECT_EQ(lib.BuildWMIBlock(&rec), kConnectorNotLoaded);
  EXPECT_EQ(lib.QueryWMI(&rec), kConnectorNotLoaded);
  EXPECT_EQ(lib.CleanMemory(&rec, true, true), kConnectorNotLoaded);
  // Only the WMI set was ever loaded into this object, and the directory call must give the same
  // code.
  EXPECT_EQ(lib.OpenLDAPObject(u"x"), kConnectorNotLoaded);
}

// A failed load leaves nothing bound, also after an earlier success.
TEST(ConnectorLoad, FailedReloadUnbinds) {
  ConnectorLibrary lib;
  ASSERT_EQ(lib.LoadWmiSet(VTX_CONNECTOR_DIR), 1);
  EXPECT_EQ(lib.LoadWmiSet(VTX_STUB_MISSING_DIR), -1);
  connector::WMI_Interface rec{};
  EXPECT_EQ(lib.BuildWMIBlock(&rec), kConnectorNotLoaded);
}

}  // namespace
}  // namespace vtx::engine

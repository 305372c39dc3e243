#include "engine/discovery/directory_sync.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/model/ansi_text.h"
#include "engine/model/dynamic_data.h"

namespace vtx::engine {
namespace {

using platform::EncodeDateTime;

TEST(DirectorySyncDue, TheWindowOfIntervalAndSpread) {
  const platform::DateTime ten = EncodeDateTime(2026, 3, 2, 10, 0, 0, 0);
  const platform::DateTime jan31 = EncodeDateTime(2026, 1, 31, 20, 0, 0, 0);
  struct Case {
    const char* what;
    platform::DateTime last;
    uint16_t hours;
    int8_t spread;
    platform::DateTime now;
    uint32_t random;
    bool due;
  };
  for (const Case& c : {
           Case{"interval 0 never", 0, 0, 30, EncodeDateTime(2030, 1, 1, 0, 0, 0, 0), 0, false},
           // 8 hours and 30 minutes of spread from 10:00: from 17:31 (r = 59)
           // to 18:30 (r = 0).
           Case{"latest draw, just before", ten, 8, 30, EncodeDateTime(2026, 3, 2, 18, 29, 59, 0),
                0, false},
           Case{"latest draw, just after", ten, 8, 30, EncodeDateTime(2026, 3, 2, 18, 30, 1, 0), 0,
                true},
           Case{"earliest draw, just before", ten, 8, 30, EncodeDateTime(2026, 3, 2, 17, 30, 59, 0),
                59, false},
           Case{"earliest draw, just after", ten, 8, 30, EncodeDateTime(2026, 3, 2, 17, 31, 1, 0),
                59, true},
           Case{"the draw wraps at twice the spread", ten, 8, 30,
                EncodeDateTime(2026, 3, 2, 17, 31, 1, 0), 60 + 59, true},
           Case{"not at the due second itself", ten, 8, 0, EncodeDateTime(2026, 3, 2, 18, 0, 0, 0),
                12345, false},
           Case{"over a month's end", jan31, 8, 0, EncodeDateTime(2026, 2, 1, 4, 0, 1, 0), 0, true},
           Case{"over a month's end, early", jan31, 8, 0, EncodeDateTime(2026, 2, 1, 3, 59, 59, 0),
                0, false},
           Case{"a negative spread counts as its size", ten, 8, -30,
                EncodeDateTime(2026, 3, 2, 17, 31, 1, 0), 59, true},
           Case{"long ago", EncodeDateTime(2000, 1, 1, 0, 0, 0, 0), 8, 30, ten, 7, true},
       }) {
    EXPECT_EQ(DirectorySyncDueAt(c.last, c.hours, c.spread, c.now, c.random), c.due) << c.what;
  }
}

TEST(DirectoryItems, SplitIntoItemsAndFields) {
  using Items = std::vector<std::vector<std::u16string>>;
  struct Case {
    std::u16string text;
    Items items;
  };
  for (const Case& c : {
           Case{u"", {}},
           Case{u"[Ann Smith|ann@corp.example][Bob|bob@corp.example]",
                {{u"Ann Smith", u"ann@corp.example"}, {u"Bob", u"bob@corp.example"}}},
           Case{u"[Carol]", {{u"Carol"}}},
           Case{u"[a|b|c][|]", {{u"a", u"b", u"c"}, {u"", u""}}},
           // After a "]" the next item starts two characters on, whatever they are.
           Case{u"[a|b]x|y", {{u"a", u"b"}, {u"", u"y"}}},
           Case{u"[a|b][c|d", {{u"a", u"b"}, {u"c", u"d"}}},
       }) {
    EXPECT_EQ(ReadDirectoryItems(c.text), c.items) << std::string(c.text.begin(), c.text.end());
  }
}

class DirectoryUsers : public ::testing::Test {
 protected:
  DynamicData* AddUser(const char* name, int16_t domain, bool updates = true) {
    auto* u = new DynamicData(0);
    SetText(u->Name, name);
    u->SetDomainId(domain);
    u->ScanOptions = updates ? (1u << 3) : 0;
    LinkFront(data_.Users, u);
    return u;
  }
  static std::u16string Description(const DynamicData& u) {
    return std::u16string(u.Description, std::char_traits<char16_t>::length(u.Description));
  }

  EngineData data_;
};

TEST_F(DirectoryUsers, TheDomainsUsersGetTheirDisplayNames) {
  DynamicData* other = AddUser("ann", 4);
  DynamicData* off = AddUser("dave", 3, false);
  DynamicData* carol = AddUser("carol", 3);
  DynamicData* bob = AddUser("BOB", 3);
  DynamicData* ann = AddUser("Ann", 3);
  DomainWorkGroup domain("corp", 3, nullptr);
  const std::u16string long_name(300, u'x');
  const int written = ApplyDirectoryUsers(
      data_, domain,
      ReadDirectoryItems(u"[Ann Smith|ann@corp.example][Bob|Bob@Corp.Example][Carol][Carol|carol]"
                         u"[Nobody|@corp.example][Dave|dave@corp.example][" +
                         long_name + u"|ann@x]"),
      777);
  // Ann's second item wins: later items overwrite.
  EXPECT_EQ(written, 3);
  EXPECT_EQ(Description(*ann), long_name.substr(0, 159));
  EXPECT_EQ(ann->DirectorySyncTime, 777u);
  EXPECT_EQ(Description(*bob), u"Bob");
  EXPECT_EQ(Description(*carol), u"");
  EXPECT_EQ(carol->DirectorySyncTime, 0u);
  EXPECT_EQ(Description(*off), u"");
  EXPECT_EQ(Description(*other), u"");
}

}  // namespace
}  // namespace vtx::engine

// Which folder the engine's files go to when folder settings are empty or
// hold only the delimiter: never the file-system root.
#include <gtest/gtest.h>

#include "engine/model/engine_data.h"
#include "engine/model/folders.h"

namespace vtx::engine {
namespace {

TEST(Folders, EmptyFolderTexts) {
  for (const char* empty : {"", "/", "\\"}) EXPECT_TRUE(IsEmptyFolder(empty)) << empty;
  // Only a lone delimiter counts as empty. Two in a row, or one after other text, already make a
  // folder.
  for (const char* folder : {"/a", "//", "a/", "d:\\", "\\\\srv\\"})
    EXPECT_FALSE(IsEmptyFolder(folder)) << folder;
}

TEST(Folders, LogAndScriptFolderFallBackToTheDatabaseFolder) {
  struct Case {
    const char *dir, *log, *script;
    uint8_t log_same;
    const char *want_log, *want_script;
  };
  // With File_LogSame 0 the log setting is passed over, so "/log/" still gives "/db/". A script
  // setting of "/" falls back to "/db/" too. When the database folder itself is "/" or empty, the
  // fallback gives empty text.
  const Case cases[] = {
      {"/db/", "/log/", "/st/", 1, "/log/", "/st/"},
      {"/db/", "/log/", "/st/", 0, "/db/", "/st/"},
      {"/db/", "/", "/", 1, "/db/", "/db/"},
      {"/db/", "", "", 1, "/db/", "/db/"},
      {"/", "/", "/", 1, "", ""},
      {"", "/log/", "", 0, "", ""},
      {"/", "/log/", "/st/", 1, "/log/", "/st/"},
  };
  for (const Case& c : cases) {
    EngineData d;
    d.DatabaseDir = c.dir;
    d.DatabaseLog = c.log;
    d.DatabaseScript = c.script;
    d.File_LogSame = c.log_same;
    // The first operand must be a std::string, because two char pointers cannot be added.
    SCOPED_TRACE(std::string(c.dir) + " " + c.log + " " + c.script);
    EXPECT_EQ(LogFolder(d), c.want_log);
    EXPECT_EQ(ScriptFolder(d), c.want_script);
  }
}

}  // namespace
}  // namespace vtx::engine

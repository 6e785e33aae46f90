/*
 * Loads four plugin files through LoadPlugin and checks each attempt's return code and whether
 * both g_plugin callbacks got bound. It also checks that log.txt grew by exactly that attempt's
 * line. Only the successful load binds get_url and free_url. ResetPlugin then clears that global
 * binding before the output files are closed.
 */
#include "trawlex/run/plugin.h"

#include <gtest/gtest.h>

#include "test_util.h"
#include "trawlex/output/output.h"

using namespace trawlex;

TEST(LoadPlugin, ReportsEachResultInTheLog) {
  testutil::TempDir dir;
  OpenOutputFiles(OutputOptions{dir.path(), true, false});
  struct Case {
    std::string path;
    int result;
    std::string line;
    bool bound;
  } cases[] = {
      {dir / "absent.so", -1, "Plugin not installed\n", false},
      {PLUGIN_DIR "/incomplete_plugin.so", -2, "Plugin GetProcAddress Error\n", false},
      {PLUGIN_DIR "/refusing_plugin.so", -3, "Plugin_Init SDK Version Mismatch\n", false},
      {PLUGIN_DIR "/example_plugin.so", 0, "Plugin Loaded: example plugin 1.0\n", true},
  };
  std::string expected_log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(LoadPlugin(c.path), c.result);
    EXPECT_EQ(g_plugin.get_url != nullptr, c.bound);
    EXPECT_EQ(g_plugin.free_url != nullptr, c.bound);
    expected_log += c.line;
    EXPECT_EQ(testutil::ReadFile(dir / "log.txt"), expected_log);
  }
  ResetPlugin();
  CloseOutputFiles();
}

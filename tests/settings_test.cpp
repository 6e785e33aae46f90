#include "trawlex/config/settings.h"

#include <gtest/gtest.h>

#include "test_util.h"

using namespace trawlex;

namespace {

// Loads the settings from an INI file holding `options` in its Options section.
class SettingsTest : public ::testing::Test {
 protected:
  void Load(const std::string& options) {
    testutil::WriteFile(dir_ / "t.ini", "[Options]\n" + options);
    g_ini_path = dir_ / "t.ini";
    ResetSettings();
    LoadSettings();
    ReadListSetting(g_settings.accept_ext_list, kOptionsSection, "AcceptExt", g_ini_path);
  }
  void TearDown() override { ResetSettings(); }
  testutil::TempDir dir_;
};

}  // namespace

TEST_F(SettingsTest, EmptyIniGivesTheDefaults) {
  Load("");
  const Settings& s = g_settings;
  EXPECT_EQ(s.Last, "http://");
  EXPECT_EQ(s.RecursionDepth, 1);
  EXPECT_TRUE(s.accept_ext_list.empty());
  EXPECT_EQ(s.OutDir, "~/trawlexout");
  EXPECT_EQ(s.Threads, 1);
  EXPECT_EQ(s.EnableProxy, 0);
  EXPECT_EQ(s.Proxy, "  ");
  EXPECT_EQ(s.proxy_mode, 1);
  EXPECT_EQ(s.DebugLog, 1);
  EXPECT_EQ(s.AccurateLog, 1);
  EXPECT_EQ(s.UserAgent, "Trawlex");
  EXPECT_EQ(s.MinWait, 100);
  EXPECT_EQ(s.MaxWait, 200);
  EXPECT_EQ(s.CgiIdentificationType, 1);
  EXPECT_EQ(s.ServerBindIp, "0.0.0.0");
  EXPECT_EQ(s.ServerBindPort, 3333);
  EXPECT_EQ(s.UserLogin, "user");
  EXPECT_EQ(s.UserPassword, "mako");
  EXPECT_EQ(s.FollowHttps, 0);
  EXPECT_TRUE(s.extra_headers.empty());
}

TEST_F(SettingsTest, HeaderLinesStopAtTheFirstEmptyOneAndSkipDuplicates) {
  Load("header0=X-A: 1\nheader1=\nheader2=X-C: 3\n");
  EXPECT_EQ(g_settings.extra_headers, (common::StringList{"X-A: 1"}));
  Load("header0=X-A: 1\nheader1=X-A: 1\nheader2=X-B: 2\n");
  EXPECT_EQ(g_settings.extra_headers, (common::StringList{"X-A: 1", "X-B: 2"}));
}

TEST_F(SettingsTest, AcceptExtListIgnoresDoubledDelimiters) {
  Load("AcceptExt= ,,.jpg ,, , .jpeg,,\n");
  EXPECT_EQ(g_settings.accept_ext_list, (common::StringList{".jpg", ".jpeg"}));
  Load("AcceptExt=, ,,\n");
  EXPECT_TRUE(g_settings.accept_ext_list.empty());
}

TEST_F(SettingsTest, ProxyModeAndThreadClamp) {
  struct Case {
    std::string options;
    int proxy_mode;
    int32_t threads;
  } cases[] = {
      {"Proxy=127.0.0.1:8080\nThreads=0\n", 1, 1},
      {"Proxy=c:\\proxy.pac\nThreads=65\n", 2, 64},
      {"Proxy=\\\\server\nThreads=-4\n", 2, 1},
      {"Proxy=x\nThreads=8\n", 1, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    Load(c.options);
    EXPECT_EQ(g_settings.proxy_mode, c.proxy_mode);
    EXPECT_EQ(g_settings.Threads, c.threads);
  }
}

TEST_F(SettingsTest, WriteIniIntWritesSignedDecimal) {
  g_ini_path = dir_ / "w.ini";
  ASSERT_TRUE(WriteIniInt(kOptionsSection, "LastURLListIdx", -7, g_ini_path));
  EXPECT_EQ(ReadIniInt(kOptionsSection, "lasturllistidx", 0, g_ini_path), -7);
  EXPECT_EQ(ReadIniString(kOptionsSection, "LastURLListIdx", "", g_ini_path), "-7");
}

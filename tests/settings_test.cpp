#include "trawlex/config/settings.h"

#include <gtest/gtest.h>

#include "test_util.h"

using namespace trawlex;

namespace {

// Loads the settings from an INI file holding `options` in its Options section.
class SettingsTest : public ::testing::Test {
 protected:
  void Load(const std::string& options) {
    const std::string ini = dir_ / "t.ini";
    testutil::WriteFile(ini, "[Options]\n" + options);
    s_ = Settings();
    LoadSettings(s_, ini);
    ReadListSetting(s_.accept_ext_list, kOptionsSection, "AcceptExt", ini);
  }
  testutil::TempDir dir_;
  Settings s_;
};

}  // namespace

TEST_F(SettingsTest, EmptyIniGivesTheDefaults) {
  Load("");
  const Settings& s = s_;
  EXPECT_EQ(s.Last, "http://");
  EXPECT_EQ(s.RecursionDepth, 1);
  EXPECT_TRUE(s.accept_ext_list.empty());
  EXPECT_EQ(s.OutDir, "~/trawlexout");
  EXPECT_EQ(s.Threads, 1);
  EXPECT_EQ(s.EnableProxy, 0);
  EXPECT_EQ(s.Proxy, "  ");
  EXPECT_EQ(s.proxy_mode, ProxyMode::kAddress);
  EXPECT_EQ(s.DebugLog, 1);
  EXPECT_EQ(s.AccurateLog, 1);
  EXPECT_EQ(s.UserAgent, "Trawlex");
  EXPECT_EQ(s.MinWait, 100);
  EXPECT_EQ(s.MaxWait, 200);
  EXPECT_EQ(s.CgiIdentificationType, CgiIdentification::kQueryMime);
  EXPECT_EQ(s.DownloadType, DownloadMode::kDirect);
  EXPECT_EQ(s.ServerBindIp, "0.0.0.0");
  EXPECT_EQ(s.ServerBindPort, 3333);
  EXPECT_EQ(s.UserLogin, "user");
  EXPECT_EQ(s.UserPassword, "mako");
  EXPECT_EQ(s.FollowHttps, 0);
  EXPECT_TRUE(s.extra_headers.empty());
}

TEST_F(SettingsTest, HeaderLinesStopAtTheFirstEmptyOneAndSkipDuplicates) {
  Load("header0=X-A: 1\nheader1=\nheader2=X-C: 3\n");
  EXPECT_EQ(s_.extra_headers, (common::StringList{"X-A: 1"}));
  Load("header0=X-A: 1\nheader1=X-A: 1\nheader2=X-B: 2\n");
  EXPECT_EQ(s_.extra_headers, (common::StringList{"X-A: 1", "X-B: 2"}));
}

TEST_F(SettingsTest, AcceptExtListIgnoresDoubledDelimiters) {
  Load("AcceptExt= ,,.jpg ,, , .jpeg,,\n");
  EXPECT_EQ(s_.accept_ext_list, (common::StringList{".jpg", ".jpeg"}));
  Load("AcceptExt=, ,,\n");
  EXPECT_TRUE(s_.accept_ext_list.empty());
}

TEST_F(SettingsTest, ProxyModeAndThreadClamp) {
  struct Case {
    std::string options;
    ProxyMode proxy_mode;
    int32_t threads;
  } cases[] = {
      {"Proxy=127.0.0.1:8080\nThreads=0\n", ProxyMode::kAddress, 1},
      {"Proxy=c:\\proxy.pac\nThreads=65\n", ProxyMode::kFilePath, 64},
      {"Proxy=\\\\server\nThreads=-4\n", ProxyMode::kFilePath, 1},
      {"Proxy=x\nThreads=8\n", ProxyMode::kAddress, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    Load(c.options);
    EXPECT_EQ(s_.proxy_mode, c.proxy_mode);
    EXPECT_EQ(s_.Threads, c.threads);
  }
}

TEST_F(SettingsTest, WriteIniIntWritesSignedDecimal) {
  const std::string ini = dir_ / "w.ini";
  ASSERT_TRUE(WriteIniInt(kOptionsSection, "LastURLListIdx", -7, ini));
  EXPECT_EQ(ReadIniInt(kOptionsSection, "lasturllistidx", 0, ini), -7);
  EXPECT_EQ(ReadIniString(kOptionsSection, "LastURLListIdx", "", ini), "-7");
}

TEST_F(SettingsTest, CarelessValuesAreClampedAtLoad) {
  struct Case {
    std::string options;
    int32_t min_wait, max_wait, max_page;
    std::string out_dir;
  } cases[] = {
      {"", 100, 200, 67108864, "~/trawlexout"},
      {"MinWait=-1000\nMaxWait=-5\n", 0, 0, 67108864, "~/trawlexout"},
      {"MinWait=5000\nMaxWait=100\n", 5000, 5000, 67108864, "~/trawlexout"},
      {"MinWait=300\nMaxWait=300\n", 300, 300, 67108864, "~/trawlexout"},
      {"MinWait=99999999\nMaxWait=99999999\n", 3600000, 3600000, 67108864, "~/trawlexout"},
      {"OutDir=\nMaxPageSize=0\n", 100, 200, 67108864, "~/trawlexout"},
      {"OutDir=/data/out\nMaxPageSize=1000\n", 100, 200, 1000, "/data/out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    Load(c.options);
    EXPECT_EQ(s_.MinWait, c.min_wait);
    EXPECT_EQ(s_.MaxWait, c.max_wait);
    EXPECT_EQ(s_.MaxPageSize, c.max_page);
    EXPECT_EQ(s_.OutDir, c.out_dir);
  }
}

/*
 * Tests for settings loading and the settings table. The fixture writes an INI file into a
 * temporary directory, loads a freshly constructed Settings from it, then reads the AcceptExt list
 * separately. The cases check defaults, clamping, parsing of lists and headers, and INI round
 * trips. The SettingTable tests check name lookup, suggestions for misspelt keys, load warnings,
 * and whether the table matches the README's settings table row by row.
 */
#include "trawlex/config/settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "test_util.h"
#include "trawlex/config/setting_table.h"

using namespace trawlex;

namespace {

// Loads the settings from an INI file holding `options` in its Options section.
class SettingsTest : public ::testing::Test {
 protected:
  // Each call overwrites t.ini and resets s_, so no value carries over from an earlier Load in the
  // same test. AcceptExt is not filled by LoadSettings and needs its own ReadListSetting call.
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
  // With no options at all, every field keeps its fallback. Proxy is two spaces, which still
  // counts as an address.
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
  // header1 is empty, so reading stops there and header2 is never seen. In the second load the
  // repeated "X-A: 1" is kept once.
  Load("header0=X-A: 1\nheader1=\nheader2=X-C: 3\n");
  EXPECT_EQ(s_.extra_headers, (common::StringList{"X-A: 1"}));
  Load("header0=X-A: 1\nheader1=X-A: 1\nheader2=X-B: 2\n");
  EXPECT_EQ(s_.extra_headers, (common::StringList{"X-A: 1", "X-B: 2"}));
}

TEST_F(SettingsTest, AcceptExtListIgnoresDoubledDelimiters) {
  // Items are split on commas and trimmed, and empty items are dropped. A value of only commas and
  // spaces gives an empty list.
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
  // The key is read back in lower case and still found, and the stored text is "-7".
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

TEST(SettingTable, ClosestNamesForMisspeltKeys) {
  struct Case {
    std::string name;
    std::optional<std::string> want;
  } cases[] = {
      {"Depht", "RecursionDepth"},   {"Threds", "Threads"}, {"acceptext", "AcceptExt"},
      {"PageTreads", "PageThreads"}, {"Outdir", "OutDir"},  {"xyzzy", std::nullopt},
      {"Q", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ClosestSetting(c.name), c.want);
  }
  EXPECT_NE(FindSetting("HEADER12"), nullptr);  // header0, header1, ... are one row
  // A bare "header" with no number matches no row.
  EXPECT_EQ(FindSetting("header"), nullptr);
  EXPECT_EQ(FindSetting("Depht"), nullptr);
}

TEST(SettingTable, WarnsOfUnknownKeysAndNumbersThatAreNotNumbers) {
  testutil::TempDir dir;
  testutil::WriteFile(dir / "t.ini",
                      "[Other]\nDepht=1\n[Options]\nDepht=3\nThreads=abc\nheader4=X: y\n"
                      "AcceptExt=.jpg\nRecursionDepth=-2\nMaxFileSize=10k\nPagePause= 50 \n"
                      "; a comment\nxyzzy=1\n");
  EXPECT_EQ(SettingWarnings(dir / "t.ini", "t.ini"),
            (std::vector<std::string>{"t.ini: unknown setting Depht (did you mean RecursionDepth?)",
                                      "t.ini: Threads=abc is not a number",
                                      "t.ini: MaxFileSize=10k is not a number",
                                      "t.ini: unknown setting xyzzy"}));
  // A missing file produces no warnings.
  EXPECT_TRUE(SettingWarnings(dir / "missing.ini", "x").empty());
}

// The README's settings table and the program's own: the same keys, in the same order, with the
// same defaults.
TEST(SettingTable, MatchesTheReadmeTable) {
  std::ifstream readme(TEST_DATA_DIR "/../README.md");
  ASSERT_TRUE(readme) << "README.md";
  // Matches a table row whose first column starts with a backquoted key, capturing the key column
  // and the default column.
  const std::regex row(R"(^\| (`[^|]*) \| ([^|]*) \|)");
  // Turns a README default into the table's form. Backquotes are removed, "(empty)" and "(none)"
  // become an empty string, and "two blanks" becomes two spaces, as in the Proxy default.
  auto plain = [](std::string text) {
    text = std::regex_replace(text, std::regex("`"), "");
    if (text == "(empty)" || text == "(none)") return std::string();
    if (text == "two blanks") return std::string("  ");
    return text;
  };
  std::vector<std::pair<std::string, std::string>> documented;
  std::string line;
  while (std::getline(readme, line)) {
    std::smatch m;
    if (!std::regex_search(line, m, row)) continue;
    // A row may name several keys ("`a`, `b`") with as many defaults; "…" ends a series.
    std::vector<std::string> names, defaults;
    const std::string keys = m[1], values = m[2];
    const std::regex quoted("`([^`]*)`");
    for (std::sregex_iterator it(keys.begin(), keys.end(), quoted), end; it != end; ++it)
      names.push_back((*it)[1]);
    // Trims trailing spaces, then splits on commas. Each piece loses its leading spaces before
    // plain() turns it into the table's form.
    std::stringstream split(values.substr(0, values.find_last_not_of(' ') + 1));
    for (std::string value; std::getline(split, value, ',');)
      defaults.push_back(plain(value.substr(value.find_first_not_of(' '))));
    // When several backquoted names share one default, only the first name is kept as the single
    // header row.
    if (names.size() > 1 && defaults.size() == 1) names.resize(1);  // header0, header1, ...
    ASSERT_EQ(names.size(), defaults.size()) << line;
    for (size_t i = 0; i < names.size(); ++i) documented.emplace_back(names[i], defaults[i]);
  }
  std::vector<std::pair<std::string, std::string>> table;
  // Order matters: documented and table rows are compared pair by pair, in the order they appear.
  for (const SettingInfo& s : SettingTable()) table.emplace_back(s.name, s.fallback);
  EXPECT_EQ(documented, table);
}

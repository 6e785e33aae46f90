/*
 * Tests the dialog models, which turn INI settings into the text of the main and options dialogs
 * and write that text back. LoadMainFields and LoadOptionsFields read the `Options` section and
 * fall back to the dialog defaults when a key or the whole file is missing. SaveMainFields and
 * SaveOptionsFields write the fields, return the warnings a user would see, and can report a write
 * failure through an optional string. ReadNumberField parses typed numbers, and ComposeExtensions
 * builds the extension list from the picker rows.
 */
#include "trawlex/ui/dialog_models.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/ini.h"
#include "test_util.h"

using namespace trawlex::ui;
using testutil::ReadFile;

TEST(MainDialogModel, DefaultsWithoutAnIniAndGoWritesExactlyThem) {
  testutil::TempDir dir;
  const std::string ini = dir / "trawlex.ini";
  MainFields f = LoadMainFields(ini);
  EXPECT_EQ(f.last, "http://");
  EXPECT_EQ(f.accept_ext, ".jpg, .jpeg");
  EXPECT_EQ(f.out_dir, "~/outdir");
  EXPECT_EQ(f.depth, "1");
  EXPECT_FALSE(f.browsable_copy);
  // The defaults raise no warning, so Go writes them at once, without asking the user.
  EXPECT_TRUE(SaveMainFields(f, ini).empty());
  // Every key is written, in this order: empty Include and Exclude appear as `Include=`, and the
  // flag is stored as 0.
  EXPECT_EQ(ReadFile(ini),
            "[Options]\nLast=http://\nInclude=\nExclude=\nAcceptExt=.jpg, .jpeg\n"
            "OutDir=~/outdir\nRecursionDepth=1\nBrowsableCopy=0\n");
}

TEST(MainDialogModel, IncludeWarningsAndNumberFields) {
  testutil::TempDir dir;
  const std::string ini = dir / "trawlex.ini";
  MainFields f = LoadMainFields(ini);
  f.include = "http://a/*, http://b/x";
  f.depth = "abc";
  f.browsable_copy = true;
  // A warning does not stop the save: the mask without a trailing `*` is reported, and Include is
  // still written as typed.
  EXPECT_EQ(SaveMainFields(f, ini),
            (std::vector<std::string>{"Symbol * not found at end of include URL mask\nSubdirs "
                                      "not will included: http://b/x"}));
  EXPECT_EQ(platform::IniReadString("Options", "Include", "", ini), "http://a/*, http://b/x");
  // A depth that does not parse is written as 0, not as the typed "abc" and not as the default.
  EXPECT_EQ(platform::IniReadInt("Options", "RecursionDepth", -1, ini), 0);
  EXPECT_EQ(platform::IniReadInt("Options", "BrowsableCopy", -1, ini), 1);
  struct Case {
    std::string text;
    unsigned value;
  } cases[] = {{"12", 12}, {" 7 ", 7}, {"", 0}, {"1a", 0}, {"-3", 0}, {"99999999999", 0}};
  for (const Case& c : cases) EXPECT_EQ(ReadNumberField(c.text), c.value) << c.text;
}

// An unchanged depth is written back exactly as stored, even "-1" or "abc". A typed "-1" is kept,
// while other typed text goes through the number rules, so "abc" and "1a" become "0" and " 12 "
// becomes "12".
TEST(MainDialogModel, AStoredDepthStaysUnlessChanged) {
  struct Case {
    std::string stored;  // the INI's text
    std::string typed;   // the field after the user ("" : left alone)
    std::string saved;
  } cases[] = {
      {"25", "", "25"}, {"-1", "", "-1"},  {"0", "", "0"},    {"abc", "", "abc"},  {"7", "", "7"},
      {"25", "3", "3"}, {"7", "-1", "-1"}, {"7", "abc", "0"}, {"7", " 12 ", "12"}, {"7", "1a", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored + " / " + c.typed);
    testutil::TempDir dir;
    const std::string ini = dir / "trawlex.ini";
    testutil::WriteFile(ini, "[Options]\nRecursionDepth=" + c.stored + "\n");
    MainFields f = LoadMainFields(ini);
    EXPECT_EQ(f.depth, c.stored);
    if (!c.typed.empty()) f.depth = c.typed;
    SaveMainFields(f, ini);
    EXPECT_EQ(platform::IniReadString("Options", "RecursionDepth", "", ini), c.saved);
  }
}

TEST(MainDialogModel, SettingsThatCannotBeSavedAreReported) {
  testutil::TempDir dir;
  const std::string ini = dir / "trawlex.ini";
  testutil::WriteFile(ini, "[Options]\nLast=http://old/\n");
  // With the file read-only, the save fails, the failure is reported with the path, and the old
  // contents stay untouched.
  chmod(ini.c_str(), 0444);
  MainFields f = LoadMainFields(ini);
  f.last = "http://new/";
  std::string failure;
  SaveMainFields(f, ini, &failure);
  EXPECT_EQ(failure, "The settings could not be saved to " + ini + ": the file is read-only");
  EXPECT_EQ(ReadFile(ini), "[Options]\nLast=http://old/\n");
  failure.clear();
  const std::string nowhere = dir / "missing/folder/trawlex.ini";
  // A path whose folders do not exist reports the system's error text instead of the read-only
  // message.
  SaveOptionsFields(LoadOptionsFields(nowhere), nowhere, &failure);
  EXPECT_EQ(failure,
            "The settings could not be saved to " + nowhere + ": No such file or directory");
}

TEST(OptionsDialogModel, OkWithoutAnIniWritesTheDialogDefaults) {
  testutil::TempDir dir;
  const std::string ini = dir / "trawlex.ini";
  OptionsFields f = LoadOptionsFields(ini);
  // Empty login and password give one warning each, yet every other default below is still
  // written.
  EXPECT_EQ(SaveOptionsFields(f, ini),
            (std::vector<std::string>{"Empty user name", "Empty user password"}));
  struct Case {
    const char* key;
    int32_t value;
  } cases[] = {{"CgiIdentificationType", 2}, {"MinWait", 1000},     {"MaxWait", 2000},
               {"ServerBindPort", 80},       {"Threads", 1},        {"FollowHttps", 1},
               {"PagePause", 100},           {"PageCheck", 1},      {"RevisitPages", 1},
               {"PageThreads", 1},           {"Refresh", 0},        {"MaxPageSize", 67108864},
               {"MaxFileSize", 0},           {"MinFreeSpace", 1024}};
  for (const Case& c : cases)
    EXPECT_EQ(platform::IniReadInt("Options", c.key, -1, ini), c.value) << c.key;
  // Empty text fields leave no key at all, so a later read gets the caller's default.
  EXPECT_EQ(platform::IniReadString("Options", "UserLogin", "absent", ini), "absent");
  EXPECT_EQ(platform::IniReadString("Options", "UserPassword", "absent", ini), "absent");
  EXPECT_EQ(platform::IniReadString("Options", "Proxy", "absent", ini), "absent");
}

TEST(OptionsDialogModel, HeaderGapsAndFieldsWrittenOnlyWhenFilled) {
  testutil::TempDir dir;
  const std::string ini = dir / "trawlex.ini";
  testutil::WriteFile(ini, "[Options]\nExtDownloader=wget -q %s\nUserLogin=me\n");
  OptionsFields f = LoadOptionsFields(ini);
  EXPECT_EQ(f.ext_downloader, "wget -q %s");
  // The gap at index 1 gives a single warning. The gap is written as an empty `header1`, so
  // `header2` keeps its number.
  f.headers = {"X-A: 1", "", "X-C: 3", "", ""};
  f.ext_downloader.clear();
  f.password = "secret";
  EXPECT_EQ(SaveOptionsFields(f, ini),
            (std::vector<std::string>{"Headers must follow without break"}));
  EXPECT_EQ(platform::IniReadString("Options", "header0", "", ini), "X-A: 1");
  EXPECT_EQ(platform::IniReadString("Options", "header1", "absent", ini), "");
  EXPECT_EQ(platform::IniReadString("Options", "header2", "", ini), "X-C: 3");
  // A field left empty keeps the value already in the INI instead of deleting it.
  EXPECT_EQ(platform::IniReadString("Options", "ExtDownloader", "", ini), "wget -q %s");
  EXPECT_EQ(platform::IniReadString("Options", "UserPassword", "", ini), "secret");
}

TEST(ExtensionPicker, ComposesTheTakenRowsInOrder) {
  struct Case {
    std::vector<int> checked;
    std::string user;
    std::string want;
  } cases[] = {
      {{0, 2}, "", ".jpg, .jpeg, .png, .gif, .flv, .mp3, .avi, .swf"},
      {{}, "", ""},
      {{0, 3}, "", ".jpg, .jpeg, .png, .gif, "},
      {{1, 3}, ".iso", ".zip, .rar, .7z, .iso"},
  };
  for (const Case& c : cases) {
    // Row 3 is the row for the user's own text. Each checked row adds its extensions in row order,
    // so {0, 3} with empty user text leaves a trailing ", ".
    auto rows = PickerRows();
    rows[3].text = c.user;
    for (int i : c.checked) rows[static_cast<size_t>(i)].checked = true;
    EXPECT_EQ(ComposeExtensions(rows), c.want);
  }
}

TEST(OptionsDialogModel, TheJobQueueIsARedisUrlOrNothing) {
  testutil::TempDir dir;
  const std::string ini = dir / "trawlex.ini";
  testutil::WriteFile(ini, "[Options]\nUserLogin=me\nUserPassword=pw\nJobQueue=redis://q:6379\n");
  OptionsFields f = LoadOptionsFields(ini);
  EXPECT_EQ(f.job_queue, "redis://q:6379");
  f.job_queue = "q:6379";
  f.instance_name = "crawler-2";
  EXPECT_EQ(SaveOptionsFields(f, ini),
            (std::vector<std::string>{"The job queue must be a redis:// URL"}));
  EXPECT_EQ(platform::IniReadString("Options", "JobQueue", "", ini), "redis://q:6379");  // kept
  EXPECT_EQ(platform::IniReadString("Options", "InstanceName", "", ini), "crawler-2");
  f.job_queue.clear();
  // An empty queue is valid and is written as an empty key, so the read gives "" rather than
  // "absent".
  EXPECT_TRUE(SaveOptionsFields(f, ini).empty());
  EXPECT_EQ(platform::IniReadString("Options", "JobQueue", "absent", ini), "");
}

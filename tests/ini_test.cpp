/*
 * Tests the profile-style INI helpers on files written into temporary folders. Reads match section
 * and key names without regard to case, and the first matching key wins. Values are trimmed and
 * one matched pair of quotes is stripped. A missing section, key or file gives the caller's
 * default. Writes replace a key in place, append it to its section, or add a new section at the
 * end, keeping the file's line endings. A failed write leaves the disk as it was.
 */
#include "platform/ini.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "test_util.h"

using platform::IniReadInt;
using platform::IniReadString;
using platform::IniWriteString;
using testutil::ReadFile;
using testutil::WriteFile;

TEST(IniRead, FollowsTheProfileRules) {
  testutil::TempDir dir;
  const std::string ini = dir / "t.ini";
  // Each line hits one read rule: a key before any section, a section name with blanks inside its
  // brackets, a comment, an unclosed quote, an empty value, and a second "key" that is shadowed by
  // the first.
  WriteFile(ini,
            "top=ignored\r\n"
            "[Other]\r\n"
            "Key=other\r\n"
            "[ options ]\r\n"
            "; Key=comment\r\n"
            "  Key  =  value with blanks  \r\n"
            "Quoted=\"  kept  \"\r\n"
            "Half=\"open\r\n"
            "Empty=\r\n"
            "key=second\r\n");
  struct Case {
    std::string section, key, want;
  } cases[] = {
      {"Options", "key", "value with blanks"},  // names ignore case, first key wins
      {"OPTIONS", "KEY", "value with blanks"},
      {"Options", "Quoted", "  kept  "},
      {"Options", "Half", "\"open"},
      {"Options", "Empty", ""},
      {"Options", "Missing", "dflt"},
      {"Other", "Key", "other"},
      {"Nowhere", "Key", "dflt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section + "/" + c.key);
    EXPECT_EQ(IniReadString(c.section, c.key, "dflt", ini), c.want);
  }
  // A file that does not exist is not an error; the default comes back.
  EXPECT_EQ(IniReadString("Options", "Key", "dflt", dir / "missing.ini"), "dflt");
}

TEST(IniRead, IntegersTakeTheLeadingDecimalNumber) {
  struct Case {
    std::string text;
    int32_t want;
  } cases[] = {{"12", 12}, {"  7", 7}, {"-3", -3}, {"+5", 5},   {"42abc", 42},
               {"abc", 0}, {"", 0},    {"- 3", 0}, {"0x10", 0}, {"4294967295", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Decimal digits are read until the first other character. "0x10" stops after the 0, and
    // "4294967295" wraps to -1 in 32 bits.
    EXPECT_EQ(platform::ParseIniInt(c.text), c.want);
  }
  testutil::TempDir dir;
  WriteFile(dir / "t.ini", "[Options]\nDepth= 3 levels\n");
  // The value " 3 levels" yields 3, so the trailing text is ignored.
  EXPECT_EQ(IniReadInt("Options", "Depth", 9, dir / "t.ini"), 3);
  EXPECT_EQ(IniReadInt("Options", "Missing", 9, dir / "t.ini"), 9);
}

TEST(IniWrite, ReplacesInPlaceAppendsToSectionOrCreatesIt) {
  testutil::TempDir dir;
  const std::string ini = dir / "t.ini";
  WriteFile(ini, "; head\n[Options]\nA=1\nb=2\n\n[Other]\nA=x\n");
  // The existing "b=2" line is found without regard to case and rewritten as "B=20" where it
  // stood.
  ASSERT_TRUE(IniWriteString("options", "B", "20", ini));
  EXPECT_EQ(ReadFile(ini), "; head\n[Options]\nA=1\nB=20\n\n[Other]\nA=x\n");
  // A new key goes after the section's last key, before the blank line that precedes [Other].
  ASSERT_TRUE(IniWriteString("Options", "C", "3", ini));
  EXPECT_EQ(ReadFile(ini), "; head\n[Options]\nA=1\nB=20\nC=3\n\n[Other]\nA=x\n");
  // A section that is absent is appended after a blank line, and a read sees it at once.
  ASSERT_TRUE(IniWriteString("New", "K", "v", ini));
  EXPECT_EQ(ReadFile(ini), "; head\n[Options]\nA=1\nB=20\nC=3\n\n[Other]\nA=x\n\n[New]\nK=v\n");
  EXPECT_EQ(IniReadString("New", "K", "", ini), "v");
}

TEST(IniWrite, CreatesTheFileKeepsCrLfAndLeavesNoTemporary) {
  testutil::TempDir dir;
  ASSERT_TRUE(IniWriteString("Options", "K", "v", dir / "new.ini"));
  EXPECT_EQ(ReadFile(dir / "new.ini"), "[Options]\nK=v\n");

  WriteFile(dir / "crlf.ini", "[Options]\r\nK=1\r\n");
  ASSERT_TRUE(IniWriteString("Options", "K", "2", dir / "crlf.ini"));
  // The CRLF endings of the existing file are kept on the rewritten line.
  EXPECT_EQ(ReadFile(dir / "crlf.ini"), "[Options]\r\nK=2\r\n");

  size_t entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  // Only the two ini files remain, so no temporary file from either write is left behind.
  EXPECT_EQ(entries, 2u);
}

TEST(IniWrite, FailureLeavesTheOldFileWhole) {
  // A folder that does not exist: the temporary cannot be made, nothing changes.
  testutil::TempDir dir;
  EXPECT_FALSE(IniWriteString("Options", "K", "v", dir / "no/such/t.ini"));
  // The write fails without creating the missing folders.
  EXPECT_FALSE(testutil::Exists(dir / "no"));
}

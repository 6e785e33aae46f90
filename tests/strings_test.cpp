/*
 * Tests the helpers of common/strings.h: bounded case-insensitive search, list splitting,
 * duplicate-free appending, optional concatenation and hex parsing. Most tests are tables of cases
 * traced with SCOPED_TRACE, so a failure names its input.
 */
#include "common/strings.h"

#include <gtest/gtest.h>

using common::FindNoCase;

// The "sSsrc" case needs the search to restart one byte after a failed partial match: at 0 "sS"
// fails, at 1 "Ss" fails, and at 2 "src" matches.
TEST(FindNoCase, FindsFirstOccurrenceWithinBoundFoldingAsciiOnly) {
  struct Case {
    std::string text;
    size_t n;
    std::string needle;
    std::optional<size_t> want;
  } cases[] = {
      {"<IMG SRC=a.jpg>", 15, "src", 5},
      {"<img Src=a.jpg>", 15, "SRC", 5},
      {"xxsrc", 4, "src", std::nullopt},  // the match would end past n
      {"xxsrc", 5, "src", 2},
      {"ab", 2, "abc", std::nullopt},  // n shorter than the needle
      {"abc", 0, "a", std::nullopt},
      {"abc", 3, "", std::nullopt},
      {"\xe9t\xc9", 3, "\xc9", 2},              // bytes above 127 compare as they are
      {std::string("a\0src", 5), 5, "src", 2},  // bounded by n, not by a terminator
      {"sSsrc", 5, "src", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.needle);
    EXPECT_EQ(FindNoCase(c.text.data(), c.n, c.needle), c.want);
  }
  // Null text gives no match, even with a nonzero length.
  EXPECT_EQ(FindNoCase(nullptr, 3, "a"), std::nullopt);
}

TEST(FindNoCase, CutsTheNeedleTo59Characters) {
  std::string needle(59, 'a');
  std::string text = needle + "Z";
  // The 62-character needle is compared only on its first 59 'a's, so it matches at 0 although the
  // text holds no "XYZ".
  EXPECT_EQ(FindNoCase(text.data(), text.size(), needle + "XYZ"), 0u);
}

// Any run of delimiter characters separates two entries, and leading or trailing delimiters give
// no empty entries.
TEST(SplitList, ReturnsMaximalRunsBetweenDelimiters) {
  struct Case {
    std::string text, delims;
    common::StringList want;
  } cases[] = {
      {".jpg, .jpeg", ", ", {".jpg", ".jpeg"}},
      {" ,, .jpg ,,  , .jpeg,, ", ", ", {".jpg", ".jpeg"}},
      {",, ,", ", ", {}},
      {"", ", ", {}},
      {"a+b c,d", ",+ ", {"a", "b", "c", "d"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(common::SplitList(c.text, c.delims), c.want);
  }
}

// The comparison is exact, so "A" is kept beside "a".
TEST(AppendUnique, SkipsExactDuplicatesOnly) {
  common::StringList list;
  common::AppendUnique(list, "a");
  common::AppendUnique(list, "A");
  common::AppendUnique(list, "a");
  EXPECT_EQ(list, (common::StringList{"a", "A"}));
}

TEST(ConcatNew, IsNoneWhenEitherIsMissing) {
  EXPECT_EQ(common::ConcatNew(std::string("a"), std::string("b")), "ab");
  EXPECT_EQ(common::ConcatNew(std::nullopt, std::string("b")), std::nullopt);
  EXPECT_EQ(common::ConcatNew(std::string("a"), std::nullopt), std::nullopt);
}

// Any non-hex character, even a leading space, gives 0, the same as the empty string. Nine digits
// keep only the last eight, so "123456789" reads as 0x23456789.
TEST(ParseHex32, ReadsDigitsAndRefusesAnythingElse) {
  struct Case {
    std::string text;
    uint32_t want;
  } cases[] = {
      {"c0de", 0xC0DE},          {"CBF43926", 0xCBF43926}, {"", 0}, {"12g4", 0}, {" 12", 0},
      {"123456789", 0x23456789}, {"ffffffff", 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(common::ParseHex32(c.text), c.want);
  }
}

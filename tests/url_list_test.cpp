#include "trawlex/run/url_list.h"

#include <gtest/gtest.h>

#include "test_util.h"

using trawlex::LineReader;

TEST(LineReader, SkipsBlankLinesAndLeadingWhiteSpaceOnly) {
  testutil::TempDir dir;
  struct Case {
    std::string name, bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"crlf",
       "\r\n  http://a/\r\n\r\n\thttp://b/ \r\nhttp://c/",
       {"http://a/", "http://b/ ", "http://c/"}},
      {"cr", "http://a/\rhttp://b/\r", {"http://a/", "http://b/"}},
      {"nul", std::string("http://a/\0http://b/", 19), {"http://a/", "http://b/"}},
      {"inner blanks", "http://a/ x y\t\n", {"http://a/ x y\t"}},
      {"only blanks", " \r\n\t \n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::WriteFile(dir / c.name, c.bytes);
    LineReader reader;
    ASSERT_TRUE(reader.Open(dir / c.name));
    std::vector<std::string> lines;
    while (auto line = reader.NextLine()) lines.push_back(*line);
    EXPECT_EQ(lines, c.lines);
  }
  testutil::WriteFile(dir / "empty", "");
  LineReader reader;
  EXPECT_FALSE(reader.Open(dir / "empty"));
  EXPECT_FALSE(reader.Open(dir / "missing"));
}

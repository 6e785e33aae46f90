#include "trawlex/links/registry.h"

#include <gtest/gtest.h>

using namespace trawlex;

TEST(Crc32, IsTheStandardChecksum) {
  EXPECT_EQ(UrlChecksum("123456789"), 0xCBF43926u);
  EXPECT_EQ(UrlChecksum(""), 0u);
  EXPECT_NE(UrlChecksum("http://host/a#x"), UrlChecksum("http://host/a"));
  EXPECT_NE(UrlChecksum("http://HOST/a"), UrlChecksum("http://host/a"));
}

TEST(UrlRegistry, KeepsTheFirstValueAndAnswersMinusOneForUnknown) {
  UrlRegistry r;
  EXPECT_EQ(r.Lookup("http://host/a"), -1);
  r.Insert("http://host/a", 1);
  r.Insert("http://host/a", 2);
  EXPECT_EQ(r.Lookup("http://host/a"), 1);
  EXPECT_EQ(r.Lookup("http://host/b"), -1);
}

TEST(UrlRegistry, PresenceDoesNotDependOnTheStoredValue) {
  // The queued-targets registry stores each URL's checksum; this one's is 0xFFFFFFFF, which reads
  // back as -1, the answer for an unknown URL.
  const std::string url = "http://host/forged-\x03\xc1\xf6\xaa";
  ASSERT_EQ(UrlChecksum(url), 0xFFFFFFFFu);
  UrlRegistry r;
  EXPECT_FALSE(r.Contains(url));
  r.Insert(url, static_cast<int32_t>(UrlChecksum(url)));
  EXPECT_TRUE(r.Contains(url));
  EXPECT_FALSE(r.Contains("http://host/other"));
}

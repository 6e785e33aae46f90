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

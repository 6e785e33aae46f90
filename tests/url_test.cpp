#include "trawlex/links/url.h"

#include <gtest/gtest.h>

using namespace trawlex;

namespace {
class UrlTest : public ::testing::Test {};
}  // namespace

TEST_F(UrlTest, WildcardMatchAnchorsBothEnds) {
  struct Case {
    std::string text, mask;
    bool want;
  } cases[] = {
      {"http://host/x", "http://host/*", true},
      {"http://host/", "http://host/*", true},
      {"http://host", "http://host/*", false},
      {"http://host/x", "http://HOST/*", false},
      {"", "*", true},
      {"anything at all", "*", true},
      {"", "", true},
      {"a", "", false},
      {"", "?", false},
      {"abc", "a?c", true},
      {"abbc", "a?c", false},
      {"http://www.host2/a", "http://*host2/*", true},
      {"http://host3/a", "http://*host2/*", false},
      {"aXbXc", "a*b*c", true},
      {"abcbd", "a*bd", true},
      {"abc", "abc", true},
      {"abcd", "abc", false},
      {"ab", "ab**", true},
      {"mississippi", "m*iss*ppi", true},
      {"mississippi", "m*iss*x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " ~ " + c.mask);
    EXPECT_EQ(WildcardMatch(c.text, c.mask), c.want);
  }
}

TEST_F(UrlTest, StripFragmentCutsOnlyARealFragment) {
  struct Case {
    std::string url, stripped;
  } cases[] = {
      {"http://host/a.htm#top", "http://host/a.htm"},
      {"http://host/q?a=1&#38;b", "http://host/q?a=1&#38;b"},  // numeric reference
      {"http://host/x&#", "http://host/x&"},
      {"http://host/x&#12", "http://host/x&"},  // digits not closed by ';'
      {"http://host/x&#;", "http://host/x&"},   // no digit
      {"http://host/a.htm#x#y", "http://host/a.htm#x"},
      {"#top", "#top"},  // the first character is never considered
      {"a#", "a"},
      {"", ""},
      {"http://host/a.htm", "http://host/a.htm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(StripFragment(c.url), c.stripped);
    EXPECT_EQ(HasFragment(c.url), c.url != c.stripped);
  }
}

TEST_F(UrlTest, ParseUrlAcceptsHttpAndFtpOnly) {
  struct Case {
    std::string url;
    bool ok;
    int32_t code;
    std::string host, user, password, path;
    int32_t port;
  } cases[] = {
      {"http://host/a.htm", true, kSchemeHttp, "host", "", "", "/a.htm", 80},
      {"HTTP://Host/A?x=1#f", true, kSchemeHttp, "Host", "", "", "/A?x=1", 80},
      {"ftp://u:p%40w@files:2121/pub/x.zip", true, kSchemeFtp, "files", "u", "p@w", "/pub/x.zip",
       2121},
      {"ftp://files", true, kSchemeFtp, "files", "", "", "", 21},
      {"http://host:81", true, kSchemeHttp, "host", "", "", "", 81},
      {"http://host/a%20b/%41", true, kSchemeHttp, "host", "", "", "/a b/A", 80},
      {"http://host?q", true, kSchemeHttp, "host", "", "", "?q", 80},
      {"http://user@host/", true, kSchemeHttp, "host", "user", "", "/", 80},
      {"https://host/a", false, 0, "", "", "", "", 0},
      {"mailto:me@host", false, 0, "", "", "", "", 0},
      {"http:///a", false, 0, "", "", "", "", 0},
      {"http://:80/a", false, 0, "", "", "", "", 0},
      {"http://host:8x/a", false, 0, "", "", "", "", 0},
      {"http://host:70000/a", false, 0, "", "", "", "", 0},
      {"http://host/" + std::string(2047, 'a'), false, 0, "", "", "", "", 0},
      {"host/a.htm", false, 0, "", "", "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url.substr(0, 60));
    UrlParts p;
    p.host = "stale";
    ASSERT_EQ(ParseUrl(c.url, p, false), c.ok);
    EXPECT_EQ(p.scheme_code, c.code);
    EXPECT_EQ(p.host, c.host);
    EXPECT_EQ(p.user, c.user);
    EXPECT_EQ(p.password, c.password);
    EXPECT_EQ(p.path, c.path);
    EXPECT_EQ(p.port, c.port);
  }
}

TEST_F(UrlTest, FollowHttpsAcceptsHttpsWithItsOwnCode) {
  UrlParts p;
  EXPECT_FALSE(ParseUrl("https://host/a", p, false));
  ASSERT_TRUE(ParseUrl("HTTPS://host/a", p, true));
  EXPECT_EQ(p.scheme_code, kSchemeHttps);
  EXPECT_EQ(p.port, 443);
  EXPECT_EQ(p.path, "/a");
}

TEST_F(UrlTest, ResolveLinkFollowsRfc3986Examples) {
  const std::string base = "http://a/b/c/d;p?q";
  struct Case {
    std::string ref, want;
  } cases[] = {
      // Normal examples (section 5.4.1).
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      // Abnormal examples (section 5.4.2).
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},  // strict parsers
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ref);
    EXPECT_EQ(ResolveLink(base, c.ref), c.want);
  }
}

// The usual links take a shorter way than the general resolution; these stand at its edges: marks
// past the first sixteen bytes, leading "../" beyond the root, folders with dot segments, bases
// without a folder.
TEST_F(UrlTest, ResolveLinkAtTheEdgesOfTheUsualLink) {
  struct Case {
    std::string base, ref, want;
  } cases[] = {
      {"http://host/a/./b/p.htm", "../x.jpg", "http://host/a/x.jpg"},
      {"http://host/a/./b/p.htm", "x.jpg", "http://host/a/b/x.jpg"},
      {"http://host", "../x.jpg", "http://host/x.jpg"},
      {"page.htm", "../x.jpg", "x.jpg"},
      {"http://host/dir/p.htm", "a_rather_long_folder_name/and_a_file_name.jpg?q=1#frag?x",
       "http://host/dir/a_rather_long_folder_name/and_a_file_name.jpg?q=1#frag?x"},
      {"http://host/dir/p.htm", "a_rather_long_folder_name/../skipped.jpg",
       "http://host/dir/skipped.jpg"},
      {"http://host/dir/p.htm", "a_rather_long_folder_name/x:y.htm",
       "http://host/dir/a_rather_long_folder_name/x:y.htm"},
      {"http://host/dir/p.htm", "/abs/olute/path/longer/than/sixteen.png#f",
       "http://host/abs/olute/path/longer/than/sixteen.png#f"},
      {"http://host/dir/p.htm", "../../../../up.jpg", "http://host/up.jpg"},
      {"http://host/dir/p.htm", "..//x", "http://host//x"},
      {"http://host/dir/p.htm", "../?q", "http://host/?q"},
      {"http://host/dir/p.htm", "sub/./x.jpg", "http://host/dir/sub/x.jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base + " " + c.ref);
    EXPECT_EQ(ResolveLink(c.base, c.ref), c.want);
  }
}

TEST_F(UrlTest, ResolveLinkKeepsBlanksAndHighBytesAndRefusesLongResults) {
  EXPECT_EQ(ResolveLink("http://host/dir/p.htm", "a b/\xe9.jpg"), "http://host/dir/a b/\xe9.jpg");
  EXPECT_EQ(ResolveLink("http://host/dir/p.htm", "  x.jpg\n"), "http://host/dir/x.jpg");
  EXPECT_EQ(ResolveLink("http://host", "x.jpg"), "http://host/x.jpg");
  EXPECT_EQ(ResolveLink("http://host/", std::string(2040, 'a')), std::nullopt);
}

TEST_F(UrlTest, ScopeExcludeWinsAndNoMasksAdmitEverything) {
  EXPECT_TRUE(IsInScope("http://any/thing", {}, {}));
  const common::StringList include = {"http://host/*"};
  const common::StringList exclude = {"*.zip", "http://host/private/*"};
  EXPECT_TRUE(IsInScope("http://host/a.htm", include, exclude));
  EXPECT_FALSE(IsInScope("http://other/a.htm", include, exclude));
  EXPECT_FALSE(IsInScope("http://host/private/a.htm", include, exclude));
  EXPECT_FALSE(IsInScope("http://host/a.zip", include, exclude));
}

TEST_F(UrlTest, DefaultScopeAddsTheStartSitesMasksOnce) {
  common::StringList include;
  AddDefaultScope("http://host/dir/page.htm", false, include);
  AddDefaultScope("http://host/other.htm", false, include);
  EXPECT_EQ(include, (common::StringList{"http://host/*", "http://www.host/*"}));
  EXPECT_TRUE(IsInScope("http://host/elsewhere/x.htm", include, {}));

  struct Case {
    std::string start;
    bool follow_https;
    common::StringList want;
  } cases[] = {
      {"http://host:8080/", false, {"http://host:8080/*", "http://www.host:8080/*"}},
      {"http://host:80/a", false, {"http://host/*", "http://www.host/*"}},
      {"http://www.host/", false, {"http://www.host/*", "http://www.www.host/*"}},
      {"https://secure/", false, {"https://secure/*", "https://www.secure/*"}},
      {"https://secure:8443/", false, {"https://secure:8443/*", "https://www.secure:8443/*"}},
      {"https://secure/",
       true,
       {"http://secure/*", "http://www.secure/*", "https://secure/*", "https://www.secure/*"}},
      {"ftp://user:pw@files/pub/", false, {"ftp://files/*", "ftp://www.files/*"}},
      {"ftp://files:2121/", false, {"ftp://files:2121/*", "ftp://www.files:2121/*"}},
      {"mailto:x@y", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    common::StringList masks;
    AddDefaultScope(c.start, c.follow_https, masks);
    EXPECT_EQ(masks, c.want);
  }
  common::StringList cut;
  AddDefaultScope("http://" + std::string(120, 'h') + "/", false, cut);
  EXPECT_EQ(cut[0], "http://" + std::string(92, 'h'));
}

/*
 * Tests of link classification and its lookups. Links are classified by their ending, by query
 * URLs under each CGI identification value, and by the media type a local test server sends back
 * to HEAD requests. The file also covers the known-type check, the page pre-check and the MIME
 * table lookups. The fixture builds ClassifyRules whose query runs the crawl's own header-only
 * QueryContentType with the fixture's transfer options, so classification goes through the real
 * network path. Accepted extensions default to .jpg and .jpeg; the target media types start empty
 * and are filled by the tests that need them.
 */
#include "trawlex/links/classify.h"

#include <gtest/gtest.h>

#include "test_servers.h"
#include "trawlex/crawl/prefetch.h"
#include "trawlex/links/mime_table.h"
#include "trawlex/links/registry.h"
#include "trawlex/transfer/transfer.h"

using namespace trawlex;

namespace {
class ClassifyTest : public ::testing::Test {
 protected:
  // Each call builds a new ClassifyRules from the fixture's members, so tests that call Rules()
  // again and again still share types_ and query_kinds_ across those calls.
  ClassifyRules Rules(CgiIdentification cgi = CgiIdentification::kQueryMime) {
    // The crawl's own query: a header-only request with the transfer options.
    QueryTypeFn query = [this](std::string_view url) -> std::optional<std::string> {
      std::string type;
      // Any nonzero result becomes nullopt, meaning no answer; the once-per-URL test shows such
      // URLs are asked again rather than remembered.
      if (QueryContentType(std::string(url), type, transfer_) != 0) return std::nullopt;
      return type;
    };
    return ClassifyRules{accept_ext_, cgi, types_, std::move(query), query_kinds_};
  }
  common::StringList accept_ext_ = {".jpg", ".jpeg"};
  common::StringList types_;
  TransferOptions transfer_;
  UrlRegistry query_kinds_;
};
}  // namespace

// .JPG still matches .jpg, so the ending check ignores case. A trailing slash makes x.jpg/ a page,
// and a bare host is a page. Each URL is tried with found true and false, and without a query the
// result must be the same for both.
TEST_F(ClassifyTest, UrlsWithoutQueryGoByTheirEnding) {
  struct Case {
    std::string url;
    LinkKind want;
  } cases[] = {
      {"http://host/a.JPG", LinkTarget}, {"http://host/dir/", LinkPage},
      {"http://host/a.png", LinkOther},  {"http://host/a.php", LinkPage},
      {"http://host/a.htm", LinkPage},   {"http://host/a.stm", LinkPage},
      {"http://host/a.shtml", LinkPage}, {"http://host", LinkPage},
      {"http://host/a.css", LinkOther},  {"http://host/x.jpg/", LinkPage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(ClassifyLink(c.url, true, Rules()), c.want);
    EXPECT_EQ(ClassifyLink(c.url, false, Rules()), c.want);
  }
}

// Every extension of the table is known in either case, except the page endings; an ending that
// only begins like one, or has no dot, is not.
TEST(KnownOtherType, EveryTableRowAndNothingElse) {
  // Each row's extension is tried three ways: in lower case, in upper case and on a bare name. The
  // list after the loop then tries near misses: extra letters, a trailing dot, a doubled extension
  // and a known ending in an earlier path segment.
  for (const MimeRow& row : kMimeTable) {
    std::string upper = std::string("http://host/a") + row.extension;
    // Upper-cases ASCII letters only, by subtracting 32 (so 'j', 106, becomes 'J', 74).
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    // Rows whose ending is a page ending must not count as a known other type, so the expected
    // value is taken from the page check on the upper-case form.
    const bool page = IsHtmlPageName(upper);
    SCOPED_TRACE(row.extension);
    EXPECT_EQ(IsKnownOtherType(std::string("http://host/a") + row.extension), !page);
    EXPECT_EQ(IsKnownOtherType(upper), !page);
    EXPECT_EQ(IsKnownOtherType(std::string("a") + row.extension), !page);  // shorter than 16
  }
  for (const char* url :
       {"", "noext", "http://host/a.htm", "http://host/a.ASPX", "http://host/a.pngx",
        "http://host/a.png.", "http://host/a.webmanifestwebmanifest",
        "http://host/a.png/0123456789abcdef"})
    EXPECT_FALSE(IsKnownOtherType(url)) << url;
}

// cgi is the numeric CgiIdentification value cast below, and found is passed as ClassifyLink's
// second argument. With 2, query URLs are pages whatever found says. With 3, an accepted ending is
// a target either way, and any other query URL is a target only when found. With 7 the result is a
// page.
TEST_F(ClassifyTest, QueryUrlsUnderForceRules) {
  struct Case {
    int cgi;
    std::string url;
    bool found;
    LinkKind want;
  } cases[] = {
      {2, "http://host/get?f=x.jpg", true, LinkPage},
      {2, "http://host/get?id=5", false, LinkPage},
      {3, "http://host/get?f=x.jpg", true, LinkTarget},
      {3, "http://host/get?f=x.jpg", false, LinkTarget},
      {3, "http://host/get?id=5", true, LinkTarget},
      {3, "http://host/get?id=5", false, LinkPage},
      {7, "http://host/get?f=x.jpg", true, LinkPage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + " cgi " + std::to_string(c.cgi));
    EXPECT_EQ(ClassifyLink(c.url, c.found, Rules(static_cast<CgiIdentification>(c.cgi))), c.want);
  }
}

// The local server answers each listed target with the given Content-Type, while /none answers
// with no type at all.
TEST_F(ClassifyTest, QueryMimeAsksTheServerOncePerUrl) {
  testutil::HttpServer server(R"({
    "/page?a=1": {"type": "text/html; charset=utf-8"},
    "/img?a=1": {"type": "image/jpeg"},
    "/img?a=2": {"type": "image/jpeg; q=1"},
    "/none?a=1": {}
  })");
  // Fills types_ with the media types of the .jpg rows, so image/jpeg counts as a target type.
  ASSERT_TRUE(CollectMimeTypes(".jpg", types_));
  struct Case {
    std::string target;
    LinkKind want;
  } cases[] = {
      {"/page?a=1", LinkPage},
      {"/img?a=1", LinkTarget},
      {"/img?a=2", LinkUnknown},  // whole-string comparison of the media type
      {"/none?a=1", LinkUnknown},
  };
  // In two rounds the second must be served from remembered verdicts, so the request count below
  // can tell remembered answers from repeated queries.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.target);
      EXPECT_EQ(ClassifyLink(server.Url(c.target), true, Rules()), c.want);
    }
  }
  // The first three verdicts are remembered; the failed query is asked again.
  std::vector<testutil::Request> requests = server.Requests();
  // Four HEADs in the first round and one in the second: 4 + 1 = 5.
  ASSERT_EQ(requests.size(), 5u);
  for (const auto& r : requests) EXPECT_EQ(r.method, "HEAD");
  EXPECT_EQ(requests[3].target, "/none?a=1");
  EXPECT_EQ(requests[4].target, "/none?a=1");
}

// A query URL ending in an accepted extension stays a target when the server sends a generic
// binary type or no type. A non-target specific type, or a generic type on an ending that isn't
// accepted, gives unknown and is reported to dropped.
TEST_F(ClassifyTest, AGenericTypeDoesNotOverruleAnAcceptedExtension) {
  testutil::HttpServer server(R"({
    "/f.jpg?v=4": {"type": "application/octet-stream"},
    "/g.jpg?v=4": {"type": "Binary/Octet-Stream; x=1"},
    "/h.jpg?v=4": {},
    "/f.php?v=4": {"type": "application/octet-stream"},
    "/t.jpg?v=4": {"type": "text/plain"}
  })");
  ASSERT_TRUE(CollectMimeTypes(".jpg", types_));
  std::vector<std::string> dropped;
  ClassifyRules rules = Rules();
  // Records each rejected URL together with the media type that decided it.
  rules.dropped = [&](std::string_view url, std::string_view type) {
    dropped.push_back(std::string(url) + " " + std::string(type));
  };
  struct Case {
    std::string target;
    LinkKind want;
  } cases[] = {
      {"/f.jpg?v=4", LinkTarget},  {"/g.jpg?v=4", LinkTarget},  {"/h.jpg?v=4", LinkTarget},
      {"/f.php?v=4", LinkUnknown}, {"/t.jpg?v=4", LinkUnknown},
  };
  // The second round shows that each rejection is reported only once, even though the URL is
  // classified again.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.target);
      EXPECT_EQ(ClassifyLink(server.Url(c.target), true, rules), c.want);
    }
  }
  // Told once each, with the type that decided.
  EXPECT_EQ(dropped,
            (std::vector<std::string>{server.Url("/f.php?v=4") + " application/octet-stream",
                                      server.Url("/t.jpg?v=4") + " text/plain"}));
}

// Only a definite media type other than HTML returns false. For text/html, case and parameters
// don't matter. A missing type, or an unreachable host on port 1, leaves the decision to the
// fetch.
TEST(PageCheck, SkipsOnlyOtherMediaTypes) {
  const TransferOptions o;
  testutil::HttpServer server(R"({
    "/a": {"type": "text/html"}, "/b": {"type": "TEXT/HTML;charset=x"},
    "/c": {"type": "image/png"}, "/d": {}
  })");
  EXPECT_TRUE(PageCheck(server.Url("/a"), o));
  EXPECT_TRUE(PageCheck(server.Url("/b"), o));
  EXPECT_FALSE(PageCheck(server.Url("/c"), o));
  EXPECT_TRUE(PageCheck(server.Url("/d"), o));  // no answer: the fetch decides
  EXPECT_TRUE(PageCheck("http://127.0.0.1:1/unreachable", o));
}

// Lookups ignore case. Where several rows share a key, the first row wins, and a media type with
// parameters matches no row.
TEST(MimeTable, LookupsTakeTheFirstRow) {
  EXPECT_STREQ(ExtensionForMime("text/html"), ".html");
  EXPECT_STREQ(ExtensionForMime("application/x-zip-compressed"), ".zip");
  EXPECT_STREQ(ExtensionForMime("IMAGE/GIF"), ".gif");
  EXPECT_EQ(ExtensionForMime("image/jpeg; q=1"), nullptr);
  EXPECT_STREQ(MimeForExtension(".JPG"), "image/jpeg");
  EXPECT_STREQ(MimeForExtension(".xls"), "application/excel");
  EXPECT_EQ(MimeForExtension(".nothing"), nullptr);
  EXPECT_STREQ(kMimeTable[0].extension, ".323");
  // kDesignedMimeRows marks where the designed rows end; rows after it only answer lookups that no
  // earlier row matches.
  EXPECT_STREQ(kMimeTable[kDesignedMimeRows - 1].media_type, "application/x-java-vm");
  // Rows added for today's web come after the designed ones, which still win.
  EXPECT_STREQ(MimeForExtension(".woff2"), "font/woff2");
  EXPECT_STREQ(MimeForExtension(".ogg"), "application/ogg");
  EXPECT_STREQ(ExtensionForMime("audio/ogg"), ".ogg");
  EXPECT_STREQ(MimeForExtension(".js"), "application/x-javascript");
  EXPECT_STREQ(ExtensionForMime("image/webp"), ".webp");
}

TEST(MimeTable, CollectMimeTypesAddsEveryRowOnce) {
  common::StringList types;
  EXPECT_TRUE(CollectMimeTypes(".zip", types));
  EXPECT_TRUE(CollectMimeTypes(".ZIP", types));
  EXPECT_EQ(types, (common::StringList{"application/zip", "application/x-zip-compressed",
                                       "multipart/x-zip"}));
  EXPECT_FALSE(CollectMimeTypes(".nothing", types));
  EXPECT_EQ(types.size(), 3u);
  EXPECT_TRUE(IsTargetMime("Application/ZIP", types));
  EXPECT_FALSE(IsTargetMime("application/zip; x=1", types));
  EXPECT_FALSE(IsTargetMime("application/zip", common::StringList()));
}

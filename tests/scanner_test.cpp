/*
 * Tests for the page scanner. Each case gives a page string to ScanPage or GrabStyle, which
 * appends FoundLink records to a FoundLinkList, and checks each record's resolved URL, byte offset
 * and raw length. The ScannerTest fixture holds the scan flags, scope lists and plugin slots.
 * Rules() packs these into a ScanRules only when it is called, so a test must set its fields
 * before scanning. Links resolve against kPage, and ClassifyLink sorts them into kinds using the
 * accept list. Later tests cover logging, plugin links, CSS rules, attribute parsing, control-byte
 * escaping and large or malformed pages.
 */
#include "trawlex/scan/scanner.h"

#include <gtest/gtest.h>

#include "test_util.h"
#include "trawlex/links/classify.h"
#include "trawlex/output/output.h"
#include "trawlex/run/plugin.h"
#include "trawlex/scan/style_scan.h"

using namespace trawlex;

namespace {

const std::string kPage = "http://host/dir/page.htm";

// A comparable copy of the fields the tests check. The defaulted == lets EXPECT_EQ compare whole
// vectors of links.
struct Link {
  std::string url;
  uint32_t offset, length;
  bool operator==(const Link&) const = default;
};

// Lets gtest print a mismatching link as {url @offset+length} in failure messages.
std::ostream& operator<<(std::ostream& os, const Link& l) {
  return os << "{" << l.url << " @" << l.offset << "+" << l.length << "}";
}

// Builds each url into an owned std::string, so the returned vector no longer refers to the list's
// storage.
std::vector<Link> Links(const FoundLinkList& list) {
  std::vector<Link> out;
  for (const FoundLink& l : list.records) out.push_back({std::string(l.url), l.offset, l.length});
  return out;
}

class ScannerTest : public ::testing::Test {
 protected:
  // Links with a query count as pages, so nothing goes to the network.
  ScanRules Rules() {
    // The fields are passed by position, so this order must match ScanRules. The classifier lambda
    // captures this, so the rules are only valid while the fixture lives.
    return ScanRules{
        accurate_log_,
        extra_scan_,
        browsable_copy_,
        accept_ext_,
        include_,
        exclude_,
        [this](std::string_view url) {
          return ClassifyLink(
              url, true,
              ClassifyRules{accept_ext_, CgiIdentification::kAsPage, types_, {}, kinds_});
        },
        plugin_};
  }
  // Scans one page into a fresh list and reduces the records to Link values for comparison.
  std::vector<Link> Scan(const std::string& page) {
    FoundLinkList list;
    ScanPage(kPage, page.data(), page.size(), Rules(), list);
    return Links(list);
  }
  // All three flags start off. A test turns on extra_scan_, browsable_copy_ or accurate_log_
  // before calling Scan or Rules.
  bool accurate_log_ = false, extra_scan_ = false, browsable_copy_ = false;
  // Only ".jpg" is in the accept list, so a.jpg is classed as LinkTarget while c.png falls to
  // LinkOther.
  common::StringList accept_ext_ = {".jpg"}, include_, exclude_, types_;
  UrlRegistry kinds_;
  PluginSlots plugin_;
};

}  // namespace

// Offsets count from the start of the page to the first byte of the raw value, and lengths count
// raw bytes. For example, in "<IMG SRC = 'a.jpg'>" the value starts at 12, showing that names are
// matched in any case and spaces may surround "=". The "&amp;" value is 13 raw bytes but decodes
// to "&". An embedded NUL ends the URL at "a" while the length still covers all 7 raw bytes.
// "lowsrc" is not taken for "src".
TEST_F(ScannerTest, AttributeValuesInTheDesignedForms) {
  struct Case {
    std::string page;
    std::vector<Link> want;
  } cases[] = {
      {"<IMG SRC = 'a.jpg'>", {{"http://host/dir/a.jpg", 12, 5}}},
      {"<a href=x.htm\nclass=y>t</a>", {{"http://host/dir/x.htm%0Aclass=y", 8, 13}}},
      {"<a href=x.htm>", {{"http://host/dir/x.htm", 8, 5}}},
      {"<img lowsrc=\"l.jpg\" data-src=\"d.jpg\">", {{"http://host/dir/d.jpg", 30, 5}}},
      {"<img src=\"\">", {}},
      {"<img src>", {}},
      {"src=", {}},
      {"<a href=\"q?a=1&amp;b=2\">", {{"http://host/dir/q?a=1&b=2", 9, 13}}},
      {"<a href=\"/abs.htm\"><img src=\"../up.jpg\">",
       {{"http://host/up.jpg", 29, 9}, {"http://host/abs.htm", 9, 8}}},
      {"<a href=\"unclosed", {{"http://host/dir/unclosed", 9, 8}}},
      {std::string("<a href=\"a\0b.htm\">", 18), {{"http://host/dir/a", 9, 7}}},
  };
  for (const Case& c : cases) {
    // Labels any failure with the page that produced it.
    SCOPED_TRACE(c.page);
    EXPECT_EQ(Scan(c.page), c.want);
  }
}

// The other host fails the include pattern, mailto is dropped, and f.zip hits the exclude pattern.
// "#top" becomes the page URL with a fragment. Its offset is 29+21+16+9=75, the sum of the lengths
// of the three dropped anchors plus its own `<a href="`.
TEST_F(ScannerTest, ScopeDropsLinksBeforeTheyEnterTheList) {
  include_ = {"http://host/*"};
  exclude_ = {"*.zip"};
  EXPECT_EQ(Scan("<a href=\"http://other/a.htm\"><a href=\"mailto:x@y\"><a href=\"f.zip\">"
                 "<a href=\"#top\">"),
            (std::vector<Link>{{"http://host/dir/page.htm#top", 75, 4}}));
}

// Names in quotes inside the script are reported after the attribute link, at offsets 17 and 38.
// The unquoted z.jpg is not reported. The quoted s.jpg, already found as an attribute, is not
// reported a second time.
TEST_F(ScannerTest, ExtraScanFindsQuotedNamesOnce) {
  extra_scan_ = true;
  // A quoted name 314 bytes long. The expected list shows it is not reported.
  std::string far = "x = '" + std::string(310, 'a') + ".jpg'";
  std::string page =
      "<script>var i = \"img/x.jpg\"; var j = 'y.jpg'; var k = z.jpg;</script>"
      "<img src=\"s.jpg\">" +
      far;
  std::vector<Link> links = Scan(page);
  std::vector<Link> want = {{"http://host/dir/s.jpg", 79, 5},
                            {"http://host/dir/img/x.jpg", 17, 9},
                            {"http://host/dir/y.jpg", 38, 5}};
  EXPECT_EQ(links, want);
}

TEST_F(ScannerTest, ClassifiesEveryLinkAndLogsTheDumps) {
  testutil::TempDir dir;
  // Output files are opened before the scan so that, with accurate_log_ set, ScanPage can write
  // its LOG2 dump.
  OpenOutputFiles(OutputOptions{dir.path(), true, false});
  accurate_log_ = true;
  FoundLinkList list;
  std::string page = "<a href=\"b.htm\"><img src=\"a.jpg\"><img src=\"c.png\">";
  ScanPage(kPage, page.data(), page.size(), Rules(), list);
  // Records come out in the order a.jpg, c.png, b.htm: the image sources come before the anchor,
  // which is not page order.
  ASSERT_EQ(list.records.size(), 3u);
  EXPECT_EQ(list.records[0].kind, LinkTarget);
  EXPECT_EQ(list.records[1].kind, LinkOther);
  EXPECT_EQ(list.records[2].kind, LinkPage);
  // Writes the LOG1 dump under record number 2. It lists page links, then resources. c.png, being
  // LinkOther, appears only in the LOG2 dump.
  DumpPageLinks(2, kPage, list);
  // The files are closed before the log is read back.
  CloseOutputFiles();
  EXPECT_EQ(testutil::ReadFile(dir / "log.txt"),
            "LOG2: -------------------------------------------\n"
            "LOG2: SCANNED http://host/dir/page.htm\n"
            "LOG2: http://host/dir/a.jpg\n"
            "LOG2: http://host/dir/c.png\n"
            "LOG2: http://host/dir/b.htm\n"
            "LOG2: -------------------------------------------\n\n"
            "LOG1: -------------------------------------------\n"
            "LOG1: REC: 2  HTML:  http://host/dir/page.htm\n"
            "LOG1: http://host/dir/b.htm\n"
            "LOG1: RESOURCES:\n"
            "LOG1: http://host/dir/a.jpg\n"
            "LOG1: -------------------------------------------\n\n");
}

TEST_F(ScannerTest, PluginLinksComeLastWithTheirOwnKind) {
  ASSERT_EQ(
      setenv("TRAWLEX_EXAMPLE_LINKS",
             "2:http://host/p.jpg 1:http://other/q.htm 1:http://host/r.php 7:http://host/s", 1),
      0);
  ASSERT_EQ(LoadPlugin(PLUGIN_DIR "/example_plugin.so"), 0);
  // Copies the loaded plugin slots into the fixture so that Rules() passes them to ScanPage.
  plugin_ = g_plugin;
  ResetPlugin();
  include_ = {"http://host/*"};
  FoundLinkList list;
  std::string page = "<a href=\"b.htm\">";
  ScanPage(kPage, page.data(), page.size(), Rules(), list);
  ASSERT_EQ(list.records.size(), 4u);
  EXPECT_EQ(list.records[1].url, "http://host/p.jpg");
  EXPECT_EQ(list.records[1].kind, 2);
  EXPECT_EQ(list.records[2].url, "http://host/r.php");
  EXPECT_EQ(list.records[2].kind, 1);
  EXPECT_EQ(list.records[3].kind, 7);
  // Plugin links carry the kind given in the variable and offset 0, since they have no position in
  // the page.
  EXPECT_EQ(list.records[3].offset, 0u);
  // A second page starts the plugin over.
  FoundLinkList again;
  ScanPage(kPage, page.data(), page.size(), Rules(), again);
  EXPECT_EQ(again.records.size(), 4u);
  // Clears the variable so it does not affect other tests in the same process.
  unsetenv("TRAWLEX_EXAMPLE_LINKS");
}

// Offsets still point into the whole page. For example, url(print.css) starts at 7+12=19, and the
// quoted '../f.woff2' starts at 28. The quotes are not counted in its length of 10. Each srcset
// candidate gets its own record. The img src at 42 is reported before the source srcset at 25.
TEST_F(ScannerTest, StyleRulesAndModernSourcesInEveryRun) {
  struct Case {
    std::string page;
    std::vector<Link> want;
  } cases[] = {
      {"<style>@import url(print.css) print;</style>", {{"http://host/dir/print.css", 19, 9}}},
      {"<style>\n@font-face{src:url('../f.woff2')}</style>", {{"http://host/f.woff2", 28, 10}}},
      {"<p style=\"background:url(b.png)\">", {{"http://host/dir/b.png", 25, 5}}},
      {"<img srcset=\"s.jpg 1x, l.jpg 2x\">",
       {{"http://host/dir/s.jpg", 13, 5}, {"http://host/dir/l.jpg", 23, 5}}},
      {"<picture><source srcset='w.webp'><img src=i.jpg></picture>",
       {{"http://host/dir/i.jpg", 42, 5}, {"http://host/dir/w.webp", 25, 6}}},
      {"<object data=\"m.svg\"></object><video poster=p.jpg>",
       {{"http://host/dir/m.svg", 14, 5}, {"http://host/dir/p.jpg", 44, 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    EXPECT_EQ(Scan(c.page), c.want);
  }
  // The designed style scan of the browsable copy finds its own links first.
  browsable_copy_ = true;
  EXPECT_EQ(Scan("<style>@import url(print.css) print;</style>"),
            (std::vector<Link>{{"http://host/dir/print.css", 19, 9}}));
}

// A name counts only as a whole attribute word inside a real tag. "--metadata=" is not a name,
// escaped markup and plain text are skipped, and "metadata-src" inside a value is ignored. A
// newline or "/" can separate attributes, a quoted value can be followed directly by the next
// name, and ">" inside quotes does not close the tag. Markup inside a script string still counts.
TEST_F(ScannerTest, AttributeNamesCountOnlyAsWholeWordsInsideTags) {
  struct Case {
    std::string page;
    std::vector<Link> want;
  } cases[] = {
      // Text and code samples: a longer name, escaped markup, a name outside any tag.
      {"<pre>mdadm --create --metadata=0.90\nmdadm: x</pre>", {}},
      {"<code>&lt;img src=&quot;python-logo.png&quot;&gt;</code>", {}},
      {"<p>set href=x.htm and poster=p.jpg</p>", {}},
      {"<img alt=\"metadata-src\">", {}},
      // Attributes as browsers read them.
      {"<img\nsrc=a.jpg>", {{"http://host/dir/a.jpg", 9, 5}}},
      {"<img/src=\"b.jpg\">", {{"http://host/dir/b.jpg", 10, 5}}},
      {"<a class=\"x\"href=\"c.htm\">", {{"http://host/dir/c.htm", 18, 5}}},
      {"<a title=\"1 > 0\" href=\"d.htm\">", {{"http://host/dir/d.htm", 23, 5}}},
      {"<script>s = '<img src=\"e.jpg\">';</script>", {{"http://host/dir/e.jpg", 23, 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    EXPECT_EQ(Scan(c.page), c.want);
  }
}

// Control bytes, whether raw or from character references such as "&#10;", become %XX escapes in
// the URL. The length still counts the raw bytes: "x.jpg&#10;FAKE" is 5+5+4=14.
TEST_F(ScannerTest, ControlBytesInFoundLinksAreWrittenAsEscapes) {
  struct Case {
    std::string page;
    std::vector<Link> want;
  } cases[] = {
      {"<a href='x.jpg&#10;FAKE'>", {{"http://host/dir/x.jpg%0AFAKE", 9, 14}}},
      {"<a href='y&#13;&#10;z.jpg'>", {{"http://host/dir/y%0D%0Az.jpg", 9, 16}}},
      {std::string("<a href='t\x7F.jpg'>"), {{"http://host/dir/t%7F.jpg", 9, 6}}},
      {"<p style=\"background:url('b\x01.png')\">", {{"http://host/dir/b%01.png", 26, 6}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    EXPECT_EQ(Scan(c.page), c.want);
  }
}

// GrabStyle scans bare CSS text. A query suffix is dropped from an @import name, so
// 'styles.css?v=2' gives length 10. Spaces and quotes around a url() value are not counted in its
// offset or length. No link is reported when the opening "url(" runs to the end of the text. No
// link is reported after the 80 or 90 spaces in the cases shown.
TEST(StyleScan, ImportRulesAndBackgroundImages) {
  struct Case {
    std::string page;
    std::vector<Link> want;
  } cases[] = {
      {"@import url(print.css) print;", {{"http://host/dir/print.css", 12, 9}}},
      {"@import \"a/b.css\";", {{"http://host/dir/a/b.css", 9, 7}}},
      {"@import 'styles.css?v=2';", {{"http://host/dir/styles.css", 9, 10}}},
      {"@import url(x.less);" + std::string(80, ' ') + ".css", {}},
      // The first rule records the second's file; the second meets that offset and ends the scan.
      {"@import url(a.less); @import url(b.css); @import url(c.css);" + std::string(80, ' '),
       {{"http://host/dir/b.css", 33, 5}}},
      {"div { background-image: url(\"img/bg.gif\") }", {{"http://host/dir/img/bg.gif", 29, 10}}},
      {"background-image: url(/img/bg.gif)", {{"http://host/img/bg.gif", 22, 11}}},
      {"background-image: url( '../up.gif' )", {{"http://host/up.gif", 24, 9}}},
      {"BACKGROUND-IMAGE:" + std::string(80, ' ') + "url(x.gif)", {}},
      {"background-image: none; background: url(x.gif)", {{"http://host/dir/x.gif", 40, 5}}},
      {"background-image: url(" + std::string(90, ' ') + "x.gif)", {}},
      {"background-image: url(", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    FoundLinkList list;
    GrabStyle(kPage, c.page.data(), c.page.size(), list);
    EXPECT_EQ(Links(list), c.want);
  }
}

TEST(StyleScan, TokenHelpers) {
  const std::string text = "x(a/b.css";
  // Looking back from offset 5 (the "." in "a/b.css"), the token starts after "(" at offset 2 and
  // runs 7 bytes to the end.
  auto token = CssTokenBefore(text.data(), 5);
  ASSERT_TRUE(token);
  EXPECT_EQ(token->start, 2u);
  EXPECT_EQ(token->length, 7u);
  EXPECT_FALSE(CssTokenBefore("xab.css", 3));  // never looks at the first byte
  // The length stops at ")" or at the end of the given span.
  EXPECT_EQ(UrlTokenLength("a.gif) x", 8), 5u);
  EXPECT_EQ(UrlTokenLength("a.gif", 5), 5u);
}

// The test checks that scanning finishes and that every record stays inside the page. The link
// count is checked only where it is known.
TEST_F(ScannerTest, HostilePagesScanWithoutHarm) {
  extra_scan_ = true;
  browsable_copy_ = true;
  std::string many;
  for (int i = 0; i < 100000; ++i) many += "<a href=\"p" + std::to_string(i) + ".htm\">";
  std::string huge = "<img src=" + std::string(1 << 20, 'x') + ".jpg>";
  std::string binary;
  // Fills 200,000 bytes with a spread of every byte value, including NUL and control bytes.
  for (int i = 0; i < 200000; ++i) binary += static_cast<char>((i * 7919) % 256);
  // Leaves a double quote, a single quote and an @import string open at the end of the page.
  std::string unclosed = "<a href=\"" + std::string(5000, 'y') + " src='" + " @import \"";
  struct Case {
    std::string name, page;
    size_t links;
  } cases[] = {
      {"100,000 links", many, 100000},
      {"a 1 MB unquoted value", huge, 0},  // resolves past the URL limit: dropped
      {"binary", binary, SIZE_MAX},
      {"unclosed quotes", unclosed, SIZE_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FoundLinkList list;
    ScanPage(kPage, c.page.data(), c.page.size(), Rules(), list);
    // SIZE_MAX marks the cases whose count is not checked.
    if (c.links != SIZE_MAX) {
      EXPECT_EQ(list.records.size(), c.links);
    }
    // The offset is widened before adding, so a large uint32_t offset plus length cannot wrap
    // around and pass the check.
    for (const FoundLink& link : list.records)
      ASSERT_LE(static_cast<size_t>(link.offset) + link.length, c.page.size());
  }
}

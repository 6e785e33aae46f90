/*
 * Tests how crawled URLs become local files and how saved pages are made browsable. MakeLocalPath
 * and SanitizePath mirror a URL below the output folder: they replace unsafe characters and cut
 * long paths, keeping the extension and adding a checksum tag. PageLocalName picks the file name a
 * page is saved under. RelativeLink and AbsoluteLink build the escaped links written into saved
 * pages. MarkupSpans finds the tags, comments, styles and scripts, and RewriteLinks replaces only
 * link spans inside them. SaveBrowsablePage combines these to write a page's copy once.
 */
#include "trawlex/crawl/local_files.h"

#include <gtest/gtest.h>

#include "common/strings.h"
#include "test_util.h"
#include "trawlex/config/settings.h"
#include "trawlex/links/registry.h"
#include "trawlex/output/output.h"

using namespace trawlex;

namespace {
class LocalFilesTest : public ::testing::Test {
 protected:
  // SaveBrowsablePage's test opens the output files, so they are closed after every test.
  void TearDown() override { CloseOutputFiles(); }
};
}  // namespace

TEST_F(LocalFilesTest, MakeLocalPathMirrorsTheUrlSafely) {
  // The scheme is dropped and the host becomes the first folder, with ':' as '_'. Blanks, '?',
  // quotes, '*', '<', '>', '|' and each byte above 0x7F become '_', and a backslash becomes '/'.
  // Segments made only of dots have each dot replaced, so ".." cannot climb out; dots inside names
  // are kept.
  struct Case {
    std::string base, url, want;
  } cases[] = {
      {"/out/", "http://host:81/a b/c.htm?x=1", "/out/host_81/a_b/c.htm_x=1"},
      {"/out/", "HTTP://host/p\xe9\xff.jpg", "/out/host/p__.jpg"},
      {"/out/", "ftp://u:p@files/x.zip", "/out/u_p@files/x.zip"},
      {"/out/", "http://host/a\\b.jpg", "/out/host/a/b.jpg"},
      {"/out/", "http://host/../../etc/passwd", "/out/host/__/__/etc/passwd"},
      {"/out/", "http://host/./a/.../b", "/out/host/_/a/___/b"},
      {"/out/", "http://host/a..b/c.", "/out/host/a..b/c."},
      {"/out/", "../x", "/out/__/x"},
      {"/out/", "http://host/a#frag*\"<>|'", "/out/host/a#frag______"},
      {"/my out/", "http://host/a", "/my out/host/a"},  // the output folder keeps its name
      {"", "http://host/dir/page.htm", "host/dir/page.htm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // An empty base gives a path relative to the current folder.
    EXPECT_EQ(MakeLocalPath(c.base, c.url, false), c.want);
  }
}

TEST_F(LocalFilesTest, LongPathsAreCutAndNeverLeaveALongBase) {
  std::string path = "c:" + std::string(298, 'a');
  SanitizePath(path);
  // The 300 characters are cut to 259.
  EXPECT_EQ(path.size(), 259u);
  EXPECT_EQ(path.substr(0, 2), "c:");  // the first two characters are never changed

  EXPECT_EQ(MakeLocalPath("/out/", "http://host/" + std::string(300, 'x'), false).size(), 259u);
  const std::string long_base = "/" + std::string(300, 'b') + "/";
  std::string local = MakeLocalPath(long_base, "http://host/" + std::string(300, 'x'), false);
  EXPECT_EQ(local.substr(0, long_base.size()), long_base);
  // A base already longer than the limit is kept whole, and only kLocalNameMin characters of the
  // name follow it.
  EXPECT_EQ(local.size(), long_base.size() + kLocalNameMin);
}

TEST_F(LocalFilesTest, CutNamesKeepTheirExtensionAndStayDistinct) {
  const std::string stem = "http://host/" + std::string(300, 'b');
  const std::string one = MakeLocalPath("/out/", stem + "1.jpg", false);
  const std::string two = MakeLocalPath("/out/", stem + "2.jpg", false);
  // The two URLs differ only past the cut, so they stay apart through the checksum tag, as the
  // expected path below shows.
  EXPECT_NE(one, two);
  for (const std::string& path : {one, two}) {
    EXPECT_EQ(path.size(), kLocalPathMax);
    EXPECT_TRUE(path.ends_with(".jpg")) << path;
    EXPECT_EQ(path.rfind("/out/host/bbb", 0), 0u) << path;
  }
  // A query after the name, or a dot far back, is no extension to keep.
  const std::string query = MakeLocalPath("/out/", stem + ".php?id=" + std::string(40, '1'), false);
  EXPECT_EQ(query.size(), kLocalPathMax);
  // ".php" is followed by the query, so it is no extension and falls inside the cut part.
  EXPECT_EQ(query.find(".php"), std::string::npos);
  // Short paths are as before.
  EXPECT_EQ(MakeLocalPath("/out/", "http://host/a.jpg", false), "/out/host/a.jpg");
}

TEST_F(LocalFilesTest, PageLocalNames) {
  struct Case {
    std::string url;
    bool force;
    std::string want;
  } cases[] = {
      {"http://host", false, "http://host/index.htm"},
      {"http://host/dir/", false, "http://host/dir/index.htm"},
      {"http://host/view.php?id=3", true, "http://host/view.php?id=3.htm"},
      {"http://host/view.php?id=3", false, "http://host/view.php?id=3"},
      {"http://host/a.HTML#x", true, "http://host/a.HTML"},
      {"http://host/list.php", true, "http://host/list.php.htm"},
      {"mailto:x", false, "mailto:x/index.htm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // A bare host or a folder gets index.htm. With force, a name not ending in .htm/.html gets
    // ".htm" appended after its query. A fragment is dropped.
    EXPECT_EQ(PageLocalName(c.url, c.force, false), c.want);
  }
}

TEST_F(LocalFilesTest, RelativeLinksTakeTheShortestWayWithinAHostFolder) {
  struct Case {
    std::string from, to, want;
  } cases[] = {
      {"host/dir/page.htm", "host/img/a.jpg", "../img/a.jpg"},
      {"host/index.htm", "host/a.jpg", "a.jpg"},
      {"host/library/os.html", "host/library/os.html", "os.html"},
      {"host/a/b/c.htm", "host/a/d.htm", "../d.htm"},
      {"host/a/b.htm", "host/a/b/c.htm", "b/c.htm"},
      {"host/p.htm", "host/list.php.htm", "list.php.htm"},
      {"host/p.htm", "host/a%20b#c&d.jpg", "a%2520b%23c%26d.jpg"},
      {"host/p.htm", "host/f(1).css", "f%281%29.css"},
      // Across host folders, through the output folder.
      {"host/dir/p.htm", "other/a.jpg", "../../other/a.jpg"},
      {"host/p.htm", "host2/a.jpg", "../host2/a.jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    // Characters a browser would decode are escaped, so the link opens the file with its literal
    // name: "%20" becomes "%2520", and '#', '&' and parentheses are encoded.
    EXPECT_EQ(RelativeLink(c.from, c.to), c.want);
  }
  // Blanks, quotes, parentheses, angle brackets and high bytes are percent-encoded with uppercase
  // hex.
  EXPECT_EQ(AbsoluteLink("http://h/a b\"c'(d)<e>\xe9"), "http://h/a%20b%22c%27%28d%29%3Ce%3E%E9");
}

TEST_F(LocalFilesTest, LocalPathBelowIsThePathWrittenCutAndAll) {
  const std::string out = "/" + std::string(100, 'o') + "/";
  const std::string name = "http://host/" + std::string(300, 'x');
  const std::string tag = common::Format("~%08x", UrlChecksum(name));
  // 259 minus 102 for the output folder, minus 5 for "host/", minus 9 for the "~" and eight hex
  // digits of the tag, leaves 143 x's.
  EXPECT_EQ(LocalPathBelow(out, name, false), "host/" + std::string(259 - 102 - 5 - 9, 'x') + tag);
  EXPECT_EQ(LocalPathBelow("/out/", "http://host/a b?.jpg", false), "host/a_b_.jpg");
}

TEST_F(LocalFilesTest, MarkupIsTagsCommentsStylesAndScripts) {
  struct Case {
    std::string page;
    std::vector<std::pair<size_t, size_t>> spans;
  } cases[] = {
      {"<p>href=x</p>", {{0, 3}, {9, 13}}},
      {"<a title='x>y' href=z>t", {{0, 22}}},
      {"<a title=don't href=z>t", {{0, 22}}},
      {"<!-- <a href=x> -->t", {{0, 19}}},
      {"<style>a{b:url(x)}</style>t", {{0, 18}, {18, 26}}},
      {"<SCRIPT>s='<b>href=q'</Script>", {{0, 21}, {21, 30}}},
      {"a < b href=t, 1<2", {}},
      {"<a href=x", {{0, 9}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    // Spans are [start, end) pairs. A quoted '>' does not end a tag, but "don't" still ends at the
    // tag's '>'. The body of a style or script forms one span with its opening tag. A '<' followed
    // by a blank starts no tag, and an unclosed tag runs to the end.
    EXPECT_EQ(MarkupSpans(c.page), c.spans);
  }
}

TEST_F(LocalFilesTest, RewriteLinksInOffsetOrderWithShiftsLeavingVisibleText) {
  std::string page = "<a href=\"page2.htm#part\">href=x</a><img src=\"../img/a.jpg\">";
  FoundLinkList list;
  AppendLink(list, LinkTarget, "http://host/img/a.jpg", 45, 12);
  AppendLink(list, LinkPage, "http://host/dir/page2.htm#part", 9, 14);
  // Offset 30 is the "x" in the visible text "href=x", outside every markup span, so it stays
  // unchanged.
  AppendLink(list, LinkPage, "http://host/dir/x", 30, 1);  // visible text
  // The set-aside record reaches the callback with outside true, and its text is inserted at
  // offset 0.
  SetAside(list, "http://other/", 0, 0);
  RewriteLinks(page, list, [](const FoundLink& link, bool outside) -> std::optional<std::string> {
    if (link.kind == LinkTarget) return std::nullopt;  // left as written
    return (outside ? "OUT:" : "") + std::string(link.url);
  });
  EXPECT_EQ(page,
            "OUT:http://other/<a href=\"http://host/dir/page2.htm#part\">href=x</a>"
            "<img src=\"../img/a.jpg\">");
  ASSERT_EQ(list.records.size(), 3u);
  EXPECT_EQ(list.records[0].offset, 9u);  // sorted in place
  EXPECT_EQ(list.records[1].offset, 30u);
  EXPECT_EQ(list.records[2].offset, 45u);
}

TEST_F(LocalFilesTest, OverlappingSpansGiveTheSequentialResult) {
  std::string page = "<a 0123456789>";
  FoundLinkList list;
  AppendLink(list, LinkPage, "a", 5, 5);    // "23456"
  AppendLink(list, LinkPage, "b", 7, 4);    // overlaps the first span
  AppendLink(list, LinkPage, "c", 12, 50);  // runs past the end
  RewriteLinks(page, list, [](const FoundLink& link, bool) -> std::optional<std::string> {
    return "[" + std::string(link.url) + "]";
  });
  // One span after the other: "<a 01" + "[a]" + "789>"; then 4 bytes at 7 - 2 ("[a]7"); then
  // the rest from 12 - 3.
  EXPECT_EQ(page, "<a 01[b]8[c]");
}

TEST_F(LocalFilesTest, SaveBrowsablePageWritesOnce) {
  testutil::TempDir dir;
  CrawlContext ctx{Settings(), PluginSlots()};
  ctx.settings.OutDir = dir.path();
  ctx.target_paths["http://host/img/a.jpg"] = "host/img/a.jpg";
  OpenOutputFiles(OutputOptions{dir.path(), true, false});
  FoundLinkList list;
  AppendLink(list, LinkTarget, "http://host/img/a.jpg", 10, 9);
  std::string page = "<img src=\"img/a.jpg\">";
  // The page is saved as list.php.htm. Its target link resolves through ctx.target_paths to
  // "img/a.jpg", relative to host/.
  SaveBrowsablePage(ctx, "http://host/list.php", page.data(), page.size(), list);
  EXPECT_EQ(testutil::ReadFile(dir / "host/list.php.htm"), "<img src=\"img/a.jpg\">");
  testutil::WriteFile(dir / "host/list.php.htm", "kept");
  SaveBrowsablePage(ctx, "http://host/list.php", page.data(), page.size(), list);
  // The second save finds the file already there: it neither overwrites it nor logs another "Page
  // saving" line.
  EXPECT_EQ(testutil::ReadFile(dir / "host/list.php.htm"), "kept");
  EXPECT_EQ(testutil::Count(testutil::ReadFile(dir / "log.txt"), "Page saving : "), 1u);
  EXPECT_NE(
      testutil::ReadFile(dir / "log.txt").find("Page saving : http://host/list.php.htm  OK\n"),
      std::string::npos);
}

#include "trawlex/crawl/local_files.h"

#include <gtest/gtest.h>

#include "test_util.h"
#include "trawlex/config/settings.h"
#include "trawlex/output/output.h"

using namespace trawlex;

namespace {
class LocalFilesTest : public ::testing::Test {
 protected:
  void TearDown() override { CloseOutputFiles(); }
};
}  // namespace

TEST_F(LocalFilesTest, MakeLocalPathMirrorsTheUrlSafely) {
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
    EXPECT_EQ(MakeLocalPath(c.base, c.url, false), c.want);
  }
}

TEST_F(LocalFilesTest, LongPathsAreCutAndNeverLeaveALongBase) {
  std::string path = "c:" + std::string(298, 'a');
  SanitizePath(path);
  EXPECT_EQ(path.size(), 259u);
  EXPECT_EQ(path.substr(0, 2), "c:");  // the first two characters are never changed

  EXPECT_EQ(MakeLocalPath("/out/", "http://host/" + std::string(300, 'x'), false).size(), 259u);
  const std::string long_base = "/" + std::string(300, 'b') + "/";
  std::string local = MakeLocalPath(long_base, "http://host/" + std::string(300, 'x'), false);
  EXPECT_EQ(local.substr(0, long_base.size()), long_base);
  EXPECT_EQ(local.size(), long_base.size() + kLocalNameMin);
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
    EXPECT_EQ(PageLocalName(c.url, c.force, false), c.want);
  }
}

TEST_F(LocalFilesTest, RelativeLinksClimbToTheOutputFolder) {
  EXPECT_EQ(RelativeLink("http://host/dir/page.htm", "http://host/img/a.jpg", false),
            "../../host/img/a.jpg");
  EXPECT_EQ(RelativeLink("http://host/", "http://host/a.jpg", false), "../host/a.jpg");
  EXPECT_EQ(RelativeLink("http://host", "http://host/a.jpg", false), "../host/a.jpg");
}

TEST_F(LocalFilesTest, RewriteLinksInOffsetOrderWithShifts) {
  const std::string page_url = "http://host/dir/page.htm";
  std::string page = "<a href=\"page2.htm#part\">x</a><img src=\"../img/a.jpg\">";
  FoundLinkList list;
  AppendLink(list, {LinkTarget, "http://host/img/a.jpg", 40, 12});
  AppendLink(list, {LinkPage, "http://host/dir/page2.htm#part", 9, 14});
  AppendLink(list, {LinkPage, "http://host/dir/list.php", 0, 0});
  RewriteLinks(page_url, page, list, false);
  EXPECT_EQ(page,
            "../../host/dir/list.php<a href=\"../../host/dir/page2.htm#part\">x</a>"
            "<img src=\"../../host/img/a.jpg\">");
  ASSERT_EQ(list.records.size(), 3u);
  EXPECT_EQ(list.records[0].offset, 0u);  // sorted in place
  EXPECT_EQ(list.records[1].offset, 9u);
  EXPECT_EQ(list.records[2].offset, 40u);
}

TEST_F(LocalFilesTest, OverlappingSpansGiveTheSequentialResult) {
  std::string page = "0123456789";
  FoundLinkList list;
  AppendLink(list, {LinkPage, "http://h/a", 2, 5});   // "23456"
  AppendLink(list, {LinkPage, "http://h/b", 4, 4});   // overlaps the first span
  AppendLink(list, {LinkPage, "http://h/c", 9, 50});  // runs past the end
  RewriteLinks("http://h/p", page, list, false);
  // One span after the other: "01" + "../h/a" + "789"; then 4 bytes at 4 + 1 ("h/a7"); then
  // the rest from 9 + 3.
  EXPECT_EQ(page, "01../../h/b8../h/c");
}

TEST_F(LocalFilesTest, SaveBrowsablePageWritesOnce) {
  testutil::TempDir dir;
  CrawlContext ctx{Settings(), PluginSlots()};
  ctx.settings.OutDir = dir.path();
  OpenOutputFiles(OutputOptions{dir.path(), true, false});
  FoundLinkList list;
  AppendLink(list, {LinkTarget, "http://host/img/a.jpg", 10, 9});
  std::string page = "<img src=\"img/a.jpg\">";
  SaveBrowsablePage(ctx, "http://host/list.php", page.data(), page.size(), list);
  EXPECT_EQ(testutil::ReadFile(dir / "host/list.php.htm"), "<img src=\"../host/img/a.jpg\">");
  testutil::WriteFile(dir / "host/list.php.htm", "kept");
  SaveBrowsablePage(ctx, "http://host/list.php", page.data(), page.size(), list);
  EXPECT_EQ(testutil::ReadFile(dir / "host/list.php.htm"), "kept");
  EXPECT_EQ(testutil::Count(testutil::ReadFile(dir / "log.txt"), "Page saving : "), 1u);
  EXPECT_NE(
      testutil::ReadFile(dir / "log.txt").find("Page saving : http://host/list.php.htm  OK\n"),
      std::string::npos);
}

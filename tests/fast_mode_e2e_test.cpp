// The fast-mode settings change how fast a site is mirrored, never what is mirrored: every row
// saves the tree of the designed run, and page prefetching keeps the serial order of the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "test_servers.h"
#include "test_util.h"
#include "trawlex/crawl/crawl_context.h"
#include "trawlex/crawl/prefetch.h"

using testutil::Count;
using testutil::ReadFile;
using testutil::Tree;
using testutil::WriteFile;

namespace {

// A site with a menu on every page (each page reached on many paths), shared images, a link
// that looks like a page but is a PDF, and a page that answers 404.
void WriteMenuSite(const std::string& root) {
  std::string menu;
  for (int i = 0; i < 6; ++i)
    menu += "<a href=\"p" + std::to_string(i) + ".htm\">" + std::to_string(i) + "</a>";
  menu += "<a href=\"report.php\">report</a><a href=\"gone.htm\">gone</a>";
  for (int i = 0; i < 6; ++i) {
    WriteFile(root + "p" + std::to_string(i) + ".htm",
              "<html><body>" + menu + "<img src=\"img/i" + std::to_string(i % 3) +
                  ".jpg\"><a href=\"p" + std::to_string(i) + ".htm#top\">top</a></body></html>");
  }
  for (int i = 0; i < 3; ++i) WriteFile(root + "img/i" + std::to_string(i) + ".jpg", "jpeg");
}

class FastMode : public ::testing::Test {
 protected:
  FastMode() {
    WriteMenuSite(site_.path());
    server_ = std::make_unique<testutil::HttpServer>(
        R"({"/report.php": {"type": "application/pdf", "body": "%PDF"}})", site_.path());
    base_ = server_->Url("/");
  }
  // Runs trawlex with the options on a fresh output folder; returns its log.
  std::string Run(const std::string& options) {
    std::filesystem::remove_all(dir_ / "out");
    WriteFile(dir_ / "run.ini", "[Options]\n" + options + "Last=" + base_ +
                                    "p0.htm\nQuiet=1\nOutDir=" + dir_ / "out" + "\nInclude=" +
                                    base_ + "*\nAcceptExt=.jpg\nRecursionDepth=4\nThreads=2\n" +
                                    "BrowsableCopy=1\nDebugLog=0\nAccurateLog=0\n");
    auto r = testutil::RunCommand({TRAWLEX_BIN, dir_ / "run.ini"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return ReadFile(dir_ / "out/log.txt");
  }
  // The saved files and the names of the page cache: what a run leaves.
  Tree Saved() {
    Tree tree = testutil::ReadTree(dir_ / "out");
    tree.erase("log.txt");
    tree.erase("errors.txt");
    Tree out;
    for (auto& [path, bytes] : tree) out[path] = path.rfind("temp/", 0) == 0 ? "" : bytes;
    return out;
  }

  testutil::TempDir dir_, site_;
  std::unique_ptr<testutil::HttpServer> server_;
  std::string base_;
};

// The lines that name fetched pages and handed-over targets, in order.
std::vector<std::string> CrawlLines(const std::string& log) {
  std::vector<std::string> out;
  std::regex line(R"((HREF: |-> |  ERROR: )\S+)");
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
    out.push_back(it->str());
  return out;
}

}  // namespace

TEST_F(FastMode, EverySettingSavesTheDesignedTree) {
  Run("");
  const Tree designed = Saved();
  const std::vector<std::string> designed_lines = CrawlLines(ReadFile(dir_ / "out/log.txt"));
  ASSERT_EQ(designed.count("127.0.0.1_" + std::to_string(server_->port()) + "/p5.htm"), 1u);
  ASSERT_EQ(designed.count("127.0.0.1_" + std::to_string(server_->port()) + "/report.php.htm"), 0u);
  struct Case {
    std::string options;
    bool same_order;  // the HREF, "-> " and ERROR lines of the designed run, in its order
  } cases[] = {
      {"PagePause=0\n", true},
      {"PageCheck=0\n", false},  // the PDF is fetched once to learn it is no page
      {"PageThreads=8\n", true},
      {"RevisitPages=0\n", false},  // fewer scans: the same pages, fewer repeated lines
      {"PagePause=0\nPageCheck=0\nRevisitPages=0\nPageThreads=8\nThreads=8\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string log = Run(c.options);
    EXPECT_EQ(Saved(), designed);
    if (c.same_order) {
      EXPECT_EQ(CrawlLines(log), designed_lines);
    }
  }
}

TEST_F(FastMode, RevisitPagesOffScansAPageOnlyFromASmallerLevel) {
  Run("DebugLog=1\n");
  const size_t designed_scans = Count(ReadFile(dir_ / "out/log.txt"), "LOG1: REC:");
  const std::string log = Run("DebugLog=1\nRevisitPages=0\n");
  // Six pages, each scanned at most once per level it improves on (levels 1 to 4), where the
  // designed run scans them on every path within the depth.
  const size_t scans = Count(log, "LOG1: REC:");
  EXPECT_GE(scans, 6u);
  EXPECT_LE(scans, 6u * 4);
  EXPECT_GT(designed_scans, 2 * scans);
}

TEST_F(FastMode, WithoutPageCheckOnlyTheGetIsSent) {
  Run("PageCheck=0\nPagePause=0\n");
  for (const auto& r : server_->Requests()) EXPECT_EQ(r.method, "GET") << r.target;
  EXPECT_FALSE(testutil::Exists(dir_ / "out/127.0.0.1_" + std::to_string(server_->port()) +
                                "/report.php.htm"));
}

TEST(PagePrefetcher, HandsOverWhatWasFetchedAheadAndDropsTheRest) {
  testutil::HttpServer server(R"({"/a": {"type": "text/html", "body": "A"},
                                  "/b": {"type": "text/html", "body": "B"},
                                  "/c": {"type": "text/html", "body": "C"}})");
  trawlex::PagePrefetcher prefetch(1, 1 << 20);  // one connection: a fixed order
  const trawlex::TransferOptions options;
  prefetch.Ask({{server.Url("/a"), false, options}, {server.Url("/b"), false, options}});
  prefetch.Ask({{server.Url("/c"), true, options}});  // a later batch comes first
  for (int i = 0; i < 500 && server.Requests().size() < 4; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::vector<std::string> seen;
  for (const auto& r : server.Requests()) seen.push_back(r.method + " " + r.target);
  // The worker may have started on /a before /c was asked for; /c still goes before /b.
  std::vector<std::string> sorted = seen;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"GET /a", "GET /b", "GET /c", "HEAD /c"}));
  auto at = [&](const std::string& r) {
    return std::find(seen.begin(), seen.end(), r) - seen.begin();
  };
  EXPECT_LT(at("HEAD /c"), at("GET /b"));
  EXPECT_LT(at("HEAD /c"), at("GET /c"));

  std::optional<trawlex::PageFetch> a = prefetch.Take(server.Url("/a"), false);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->bytes, "A");
  EXPECT_FALSE(prefetch.Take(server.Url("/a"), false));      // taken once
  EXPECT_FALSE(prefetch.Take(server.Url("/c"), false));      // asked with a check
  EXPECT_FALSE(prefetch.Take(server.Url("/never"), false));  // never asked
  prefetch.Clear();  // b was fetched ahead but never taken: dropped
  EXPECT_FALSE(prefetch.Take(server.Url("/b"), false));
  EXPECT_EQ(server.Requests().size(), 4u);
}

// Bodies being received count in the prefetch budget: four large pages asked at once hold at most
// the budget plus one page, and every page is either handed over whole or left to the crawl.
TEST(PagePrefetcher, BytesInFlightCountInTheBudget) {
  constexpr size_t kPage = 3 << 20;
  constexpr size_t kBudget = 1 << 20;
  testutil::TempDir root;
  for (int i = 0; i < 4; ++i)
    testutil::WriteFile(root / ("p" + std::to_string(i) + ".htm"),
                        std::string(kPage, static_cast<char>('a' + i)));
  testutil::HttpServer server("{}", root.path());
  trawlex::PagePrefetcher prefetch(4, kBudget);
  std::vector<trawlex::PagePrefetcher::Request> batch;
  for (int i = 0; i < 4; ++i)
    batch.push_back({server.Url("/p" + std::to_string(i) + ".htm"), false, {}});
  prefetch.Ask(batch);
  // Taken only once all four were asked of the server (a page not started yet is never taken).
  for (int i = 0; i < 500 && server.Requests().size() < 4; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  size_t handed = 0;
  for (int i = 0; i < 4; ++i) {
    std::optional<trawlex::PageFetch> page =
        prefetch.Take(server.Url("/p" + std::to_string(i) + ".htm"), false);
    if (!page) continue;  // the crawl would fetch it itself
    ++handed;
    EXPECT_EQ(page->bytes, std::string(kPage, static_cast<char>('a' + i)));
  }
  EXPECT_GT(prefetch.PeakBytes(), 0u);
  EXPECT_LE(prefetch.PeakBytes(), kBudget + kPage);
  EXPECT_GE(handed, 1u);
}

TEST(RecentPages, KeepsTheLastPagesWithinItsBudget) {
  trawlex::RecentPages recent(400);
  auto page = [](char c, size_t n) { return trawlex::LoadedPage{std::string(n, c), "b"}; };
  recent.Keep("a", page('a', 90));
  recent.Keep("b", page('b', 90));
  recent.Keep("c", page('c', 90));
  ASSERT_NE(recent.Find("a"), nullptr);
  EXPECT_EQ(recent.Find("a")->bytes, std::string(90, 'a'));
  recent.Keep("a", page('A', 90));  // a new version replaces the old one and is the newest
  recent.Keep("d", page('d', 90));
  recent.Keep("e", page('e', 90));  // over 400 bytes: the oldest ("b") goes
  EXPECT_EQ(recent.Find("b"), nullptr);
  EXPECT_EQ(recent.Find("a")->bytes, std::string(90, 'A'));
  EXPECT_NE(recent.Find("e"), nullptr);
  recent.Keep("big", page('x', 150));  // more than a quarter of the budget is never kept
  EXPECT_EQ(recent.Find("big"), nullptr);
  EXPECT_NE(recent.Find("e"), nullptr);
}

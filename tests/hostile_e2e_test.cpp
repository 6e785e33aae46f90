// Crawls of a hostile site, in-process with lowered time limits: every case ends, leaves nothing
// half-written and reports what went wrong.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "test_servers.h"
#include "test_util.h"
#include "trawlex/crawl/crawler.h"
#include "trawlex/crawl/downloader.h"
#include "trawlex/links/registry.h"
#include "trawlex/output/output.h"

using namespace trawlex;
using testutil::Count;
using testutil::ReadFile;

namespace {

// The hostile site: one route per case. Pages link with relative URLs, so the port never matters.
const char* const kRoutes = R"({
  "/self.htm": {"type": "text/html",
                "body": "<a href='self.htm'>me</a><a href='self.htm#top'>me</a><img src='s.jpg'>"},
  "/s.jpg": {"type": "image/jpeg", "body": "self jpeg"},
  "/a.htm": {"type": "text/html", "body": "<a href='b.htm'>b</a><img src='a.jpg'>"},
  "/b.htm": {"type": "text/html", "body": "<a href='a.htm'>a</a><a href='c.htm'>c</a>"},
  "/c.htm": {"type": "text/html", "body": "<a href='b.htm'>b</a><a href='a.htm'>a</a>"},
  "/a.jpg": {"type": "image/jpeg", "body": "a jpeg"},
  "/twice.htm": {"type": "text/html", "body": "<a href='p.htm'>1</a><a href='p.htm'>2</a>"},
  "/p.htm": {"type": "text/html", "body": "<img src='p.jpg'>"},
  "/p.jpg": {"type": "image/jpeg", "body": "p jpeg"},
  "/endless.htm": {"type": "text/html", "endless": true},
  "/drip.htm": {"type": "text/html", "drip": 2},
  "/silent.htm": {"silent": 30},
  "/drip-target.htm": {"type": "text/html", "body": "<img src='drip.jpg'><img src='ok.jpg'>"},
  "/drip.jpg": {"type": "image/jpeg", "drip": 2},
  "/ok.jpg": {"type": "image/jpeg", "body": "ok jpeg"},
  "/moved.htm": {"redirect": "/sub/real.htm"},
  "/sub/real.htm": {"type": "text/html", "body": "<img src='img.jpg'>"},
  "/sub/img.jpg": {"type": "image/jpeg", "body": "sub jpeg"},
  "/to-ftp.htm": {"redirect": "ftp://127.0.0.1:1/x.htm"}
})";

// What a crawl left: the log, errors.txt, the saved tree (without the page cache and the two
// logs) and the requests the server saw during it.
struct Outcome {
  std::string log, errors;
  testutil::Tree saved;
  std::vector<testutil::Request> requests;
  size_t Requests(const std::string& method, const std::string& target) const {
    size_t n = 0;
    for (const auto& r : requests) n += r.method == method && r.target == target;
    return n;
  }
};

class HostileSite : public ::testing::Test {
 protected:
  HostileSite() : server_(kRoutes) { host_ = "127.0.0.1_" + std::to_string(server_.port()); }
  // Settings of a crawl of the site with short limits; `change` adjusts them.
  Outcome Crawl(const std::string& start, const std::function<void(Settings&)>& change = {}) {
    std::filesystem::remove_all(out_.path());
    std::filesystem::create_directories(out_ / "temp");
    ResetRegistries();
    const size_t seen = server_.Requests().size();
    Settings s;
    s.OutDir = out_.path();
    s.RecursionDepth = -1;  // practically unlimited
    s.accept_ext_list = {".jpg"};
    s.Include = Url("/*");
    s.include_list = {Url("/*")};
    s.DebugLog = 1;
    s.AccurateLog = 0;
    s.Threads = 2;
    s.limits.connect_timeout_s = 2;
    s.limits.request_time_s = 3;
    s.limits.low_speed_time_s = 2;
    if (change) change(s);
    OpenOutputFiles(OutputOptions{s.OutDir, true, false});
    InitDownloaderSlots(static_cast<size_t>(s.Threads));
    CrawlContext ctx(s, PluginSlots());
    CrawlStartUrl(ctx, server_.Url(start));
    WaitAllDownloads();
    EXPECT_EQ(ctx.level, 0u);
    CloseOutputFiles();
    std::vector<testutil::Request> requests = server_.Requests();
    requests.erase(requests.begin(), requests.begin() + static_cast<long>(seen));
    Outcome o{ReadFile(out_ / "log.txt"), ReadFile(out_ / "errors.txt"), {}, requests};
    for (auto& [path, bytes] : testutil::ReadTree(out_.path()))
      if (path.rfind("temp/", 0) != 0 && path != "log.txt" && path != "errors.txt")
        o.saved[path] = bytes;
    return o;
  }
  std::string Url(const std::string& target) const { return server_.Url(target); }

  testutil::HttpServer server_;
  testutil::TempDir out_;
  std::string host_;
};

}  // namespace

TEST_F(HostileSite, CyclesEndAndAddNothing) {
  struct Case {
    std::string start;
    std::vector<std::string> scanned;  // the LOG1 dumps, in order
    testutil::Tree saved;
  } cases[] = {
      // A page linking to itself, with and without a fragment: one visit, unlimited depth.
      {"/self.htm", {"/self.htm"}, {{"s.jpg", "self jpeg"}}},
      // a -> b -> {a, c}, c -> {b, a}: every page once per path, never again while on it.
      {"/a.htm", {"/a.htm", "/b.htm", "/c.htm"}, {{"a.jpg", "a jpeg"}}},
      // p is linked twice from the start page: at an unlimited depth a page is scanned once (the
      // revisits of a limited depth could reach no further here).
      {"/twice.htm", {"/twice.htm", "/p.htm"}, {{"p.jpg", "p jpeg"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    Outcome o = Crawl(c.start);
    std::vector<std::string> scanned;
    const std::string marker = "HTML:  " + Url("");
    for (size_t at = o.log.find(marker); at != std::string::npos; at = o.log.find(marker, at + 1))
      scanned.push_back(
          o.log.substr(at + marker.size(), o.log.find('\n', at) - at - marker.size()));
    EXPECT_EQ(scanned, c.scanned);
    testutil::Tree want;
    for (const auto& [name, bytes] : c.saved) want[host_ + "/" + name] = bytes;
    EXPECT_EQ(o.saved, want);
    EXPECT_EQ(o.errors, "");
  }
}

TEST_F(HostileSite, EndlessPageIsCutAtTheCapAndScanned) {
  Outcome o = Crawl("/endless.htm", [](Settings& s) {
    s.MaxPageSize = 200000;
    s.RecursionDepth = 1;
  });
  EXPECT_EQ(Count(o.log, "  CUT at 200000 bytes"), 1u);
  EXPECT_NE(o.log.find("LOG1: " + Url("/x.htm") + "\n"), std::string::npos);  // scanned
  size_t cached = 0;
  for (const auto& entry : std::filesystem::directory_iterator(out_ / "temp"))
    cached = std::max<size_t>(cached, entry.file_size());
  EXPECT_EQ(cached, 200000u);
}

TEST_F(HostileSite, SlowAndSilentServersEndWithinTheirLimits) {
  struct Case {
    std::string start;
    std::string error;  // the URL that ends up in errors.txt
    size_t gets;        // GET requests of that URL
  } cases[] = {
      {"/drip.htm", "/drip.htm", 1},      // 2 bytes a second: the request's time runs out
      {"/silent.htm", "/silent.htm", 0},  // no answer to the check: no GET after it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    Outcome o = Crawl(c.start);
    EXPECT_EQ(o.errors, Url(c.error) + "\n");
    EXPECT_NE(o.log.find("  ERROR: " + Url(c.error) + " 0000001C"), std::string::npos) << o.log;
    EXPECT_EQ(o.Requests("GET", c.error), c.gets);
  }
}

TEST_F(HostileSite, TargetBelowTheSpeedFloorIsAbortedAndTheOthersSaved) {
  Outcome o = Crawl("/drip-target.htm");
  EXPECT_EQ(o.saved, (testutil::Tree{{host_ + "/ok.jpg", "ok jpeg"}}));
  EXPECT_EQ(o.errors, Url("/drip.jpg") + "\n");
}

TEST_F(HostileSite, RedirectsStayInScopeAndPagesResolveAgainstTheirFinalUrl) {
  // Followed inside the scope; the page's relative links resolve against where it ended up.
  Outcome o = Crawl("/moved.htm");
  EXPECT_EQ(o.saved, (testutil::Tree{{host_ + "/sub/img.jpg", "sub jpeg"}}));

  // Out of the scope, or to a scheme the settings do not follow: refused before any request.
  struct Case {
    std::string start, location;
    std::function<void(Settings&)> change;
  } cases[] = {
      {"/moved.htm", Url("/sub/real.htm"),
       [this](Settings& s) { s.exclude_list = {Url("/sub/*")}; }},
      {"/to-ftp.htm", "ftp://127.0.0.1:1/x.htm", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    o = Crawl(c.start, c.change);
    EXPECT_NE(o.log.find("Redirect refused: " + Url(c.start) + " -> " + c.location + "\n"),
              std::string::npos)
        << o.log;
    EXPECT_EQ(o.errors, Url(c.start) + "\n");
    EXPECT_EQ(o.Requests("GET", "/sub/real.htm"), 0u);
    EXPECT_TRUE(o.saved.empty());
  }
}

TEST_F(HostileSite, HeaderLinesGoOnlyToTheOriginalHost) {
  // localhost is another host than 127.0.0.1 to the crawl, though the same server answers.
  testutil::HttpServer other(R"({"/sub/real.htm": {"type": "text/html", "body": "moved"}})");
  const std::string away = "http://localhost:" + std::to_string(other.port()) + "/sub/real.htm";
  testutil::HttpServer redirector(R"({"/go.htm": {"redirect": ")" + away + R"("}})");
  ResetRegistries();
  TransferOptions o;
  o.extra_headers = {"X-Api-Key: secret"};
  std::string data;
  TransferReport report;
  ASSERT_EQ(DownloadToMemory(redirector.Url("/go.htm"), data, o, &report), 0);
  EXPECT_EQ(data, "moved");
  EXPECT_EQ(report.final_url, away);
  EXPECT_EQ(redirector.Requests().at(0).Header("X-Api-Key"), "secret");
  EXPECT_EQ(other.Requests().at(0).Header("X-Api-Key"), "");
}

TEST_F(HostileSite, LongStyleTokensScanAndSaveTheBrowsableCopy) {
  // About 1 MB of declarations whose url tokens never end: each is dropped at the URL limit.
  std::string page = "<style>";
  while (page.size() < (1 << 20)) page += "background-image:urlxxxxxxxxxxxx";
  page += "</style><img src='p.jpg'>";
  testutil::HttpServer site(R"({"/tokens.htm": {"type": "text/html", "body": ")" + page +
                            R"("}, "/p.jpg": {"type": "image/jpeg", "body": "p"}})");
  std::filesystem::remove_all(out_.path());
  std::filesystem::create_directories(out_ / "temp");
  ResetRegistries();
  Settings s;
  s.OutDir = out_.path();
  s.accept_ext_list = {".jpg", ".css"};
  s.BrowsableCopy = 1;
  s.Include = site.Url("/*");
  s.include_list = {site.Url("/*")};
  OpenOutputFiles(OutputOptions{s.OutDir, true, false});
  InitDownloaderSlots(1);
  CrawlContext ctx(s, PluginSlots());
  CrawlStartUrl(ctx, site.Url("/tokens.htm"));
  WaitAllDownloads();
  CloseOutputFiles();
  const std::string host = "127.0.0.1_" + std::to_string(site.port());
  const std::string saved = ReadFile(out_ / host + "/tokens.htm");
  EXPECT_EQ(saved.rfind("<style>background-image:urlxxxxxxxxxxxx", 0), 0u);
  EXPECT_NE(saved.find("<img src='p.jpg'>"), std::string::npos);
  EXPECT_EQ(ReadFile(out_ / host + "/p.jpg"), "p");
}

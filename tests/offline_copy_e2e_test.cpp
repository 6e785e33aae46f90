// The offline copy and the crawl's results through the real program: every rewritten link names a
// file the run saved or leaves the copy as an absolute URL, visible text is untouched, and the
// scope, media-type checks and page cache give the right files.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>

#include "common/strings.h"
#include "test_servers.h"
#include "test_util.h"

using testutil::Count;
using testutil::Exists;
using testutil::ReadFile;
using testutil::RunCommand;
using testutil::TempDir;
using testutil::WriteFile;

namespace {

// Visible text of a page, worked out independently of the program: everything outside <...>,
// comments and the contents of style and script elements.
std::string VisibleText(std::string page) {
  page = std::regex_replace(page, std::regex("<(style|script)[^>]*>[\\s\\S]*?</\\1>"), "");
  // Comments must go before the generic tag pattern. In "<!-- a > b -->", the pattern "<[^>]*>"
  // would stop at the first '>' and leave " b -->" as visible text.
  page = std::regex_replace(page, std::regex("<!--[\\s\\S]*?-->"), "");
  // Entities such as &lt; are not tags, so "&lt;a href=docs.htm&gt;" counts as visible text.
  // Comparing visible text therefore catches a rewrite of link-like text inside a pre block.
  return std::regex_replace(page, std::regex("<[^>]*>"), "");
}

// Each test gets fresh temporary folders: dir_ for the run.ini and the output, and site_ for the
// tree the local HTTP server serves next to its fixed JSON routes.
class OfflineCopy : public ::testing::Test {
 protected:
  // The site files are written into site_ and the server is then given site_.path(). Each link in
  // index.htm drives one row of EveryLinkNamesASavedFileOrLeavesTheCopy: a forced .htm, a
  // fragment, a query, escaped '%' and '#', a long name, an excluded folder, a type not accepted,
  // and two 404s.
  OfflineCopy() {
    // 240 'n' characters plus ".jpg" make a 244-character name. LongNamesAreLinkedAsTheyAreCut
    // expects the saved copy to be shorter than this.
    const std::string long_name = std::string(240, 'n') + ".jpg";
    WriteFile(site_ / "index.htm",
              "<html><head><style>body { background-image: url(/img/bg.jpg) }</style></head><body>"
              "<a href=\"list.php\">forced .htm</a>\n"
              "<a href=\"docs.htm#part\">fragment</a>\n"
              "<img src=\"get.php?id=7\">\n"
              "<img src=\"100%25 sure.jpg\"><img src=\"hash%23name.jpg\">\n"
              "<img src=\"" +
                  long_name +
                  "\">\n"
                  "<a href=\"private/p.htm\">excluded, relative</a>\n"
                  "<img src=\"pic.png\">\n"
                  "<a href=\"deep.htm\">deeper</a>\n"
                  "<pre>&lt;a href=docs.htm&gt; is how a link is written</pre>\n"
                  "<a href=\"missing.htm\">gone</a><img src=\"missing.jpg\">\n"
                  "</body></html>");
    WriteFile(site_ / "list.php", "<a href=\"index.htm\">home</a>");
    WriteFile(site_ / "docs.htm", "<h1 id=\"part\">Part</h1><a href=\"deep.htm\">deeper</a>");
    WriteFile(site_ / "deep.htm", "<a href=\"deeper.htm\">beyond the depth</a>");
    WriteFile(site_ / "deeper.htm", "never fetched");
    WriteFile(site_ / "img/bg.jpg", "bg");
    // The names on disk hold the decoded characters, while the links in index.htm write them as
    // "%25" and "%23".
    WriteFile(site_ / "100% sure.jpg", "percent");
    WriteFile(site_ / "hash#name.jpg", "hash");
    WriteFile(site_ / long_name, "long");
    WriteFile(site_ / "pic.png", "png");
    WriteFile(site_ / "private/p.htm", "private");
    // x.jpg is both the target of the /dl.php?id=1 redirect route and the image that the
    // etree.html route's page shows.
    WriteFile(site_ / "x.jpg", "redirected jpeg");
    // The routes answer exact targets, including the query, with a fixed media type and body, or
    // with a redirect. get.php?id=7 answers as image/jpeg, so its saved name gains .jpg.
    server_ = std::make_unique<testutil::HttpServer>(
        R"({"/get.php?id=7": {"type": "image/jpeg", "body": "query jpeg"},
            "/list.php": {"type": "text/html", "body": "<a href=\"index.htm\">home</a>"},
            "/dl.php?id=1": {"redirect": "/x.jpg"},
            "/etree.html": {"type": "text/html", "body": "<img src=\"x.jpg\">"}})",
        site_.path());
    base_ = server_->Url("/");
    host_ = "127.0.0.1_" + std::to_string(server_->port());
  }
  // The caller's options are placed directly before the fixed lines, so each option string must
  // end in a newline. For example, "Last=...index.htm\nInclude=\n" is followed by
  // "Quiet=1\nOutDir=...".
  testutil::RunResult Run(const std::string& options) {
    WriteFile(dir_ / "run.ini", "[Options]\n" + options + "Quiet=1\nOutDir=" + Out() +
                                    "\nAcceptExt=.jpg\nDebugLog=0\nAccurateLog=0\n");
    // TRAWLEX_BIN is a build-time macro naming the program. The program gets the ini file path as
    // its only argument.
    return RunCommand({TRAWLEX_BIN, dir_ / "run.ini"});
  }
  std::string Out() const { return dir_ / "out"; }
  std::string Saved(const std::string& name) const { return ReadFile(Out() + "/" + host_ + name); }

  TempDir dir_, site_;
  std::unique_ptr<testutil::HttpServer> server_;
  std::string base_, host_;
};

}  // namespace

// With RecursionDepth=2, deep.htm is saved but deeper.htm is not, so deep.htm's link to it must
// stay absolute. Exclude drops private/p.htm, and AcceptExt=.jpg drops pic.png.
TEST_F(OfflineCopy, EveryLinkNamesASavedFileOrLeavesTheCopy) {
  // An empty Include on a port of its own: the default scope keeps the port.
  auto r = Run("Last=" + base_ +
               "index.htm\nInclude=\nExclude=*/private/*\nBrowsableCopy=1\n"
               "RecursionDepth=2\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string index = Saved("/index.htm");
  const std::string up;  // every file lies in the page's own folder of the host folder
  // Each row is a substring the saved index must contain. list.php is served as text/html and
  // saved with .htm added. get.php?id=7 becomes get.php_id=7.jpg because its '?' turns into '_'
  // and .jpg comes from image/jpeg. "100%25 sure.jpg" is saved as "100%25_sure.jpg", and linking
  // that name needs its '%' escaped again, which gives "100%2525_sure.jpg".
  struct Case {
    std::string written;  // in the saved index page
  } cases[] = {
      {"url(" + up + "img/bg.jpg)"},
      {"href=\"" + up + "list.php.htm\""},
      {"href=\"" + up + "docs.htm#part\""},
      {"src=\"" + up + "get.php_id=7.jpg\""},
      {"src=\"" + up + "100%2525_sure.jpg\""},
      {"src=\"" + up + "hash%2523name.jpg\""},
      {"href=\"" + base_ + "private/p.htm\""},  // outside the scope
      {"src=\"" + base_ + "pic.png\""},         // never saved
      {"href=\"" + up + "deep.htm\""},
      {"&lt;a href=docs.htm&gt; is how"},  // visible text as written
  };
  // The row is streamed on failure, so a missing rewrite names itself.
  for (const Case& c : cases) EXPECT_NE(index.find(c.written), std::string::npos) << c.written;
  // The page at the last level links on to what the run does not save.
  EXPECT_NE(Saved("/deep.htm").find("href=\"" + base_ + "deeper.htm\""), std::string::npos);
  // Equal visible text shows that the rewriting touched only attributes and CSS urls, never the
  // text of the pre block.
  EXPECT_EQ(VisibleText(index), VisibleText(ReadFile(site_ / "index.htm")));
  EXPECT_EQ(Saved("/get.php_id=7.jpg"), "query jpeg");
  EXPECT_EQ(Saved("/100%25_sure.jpg"), "percent");  // the '%' stays as the URL wrote it

  // Every local link resolves; the two that answered 404 leave the copy: nothing was saved.
  auto check = RunCommand({"/usr/bin/python3", TEST_DATA_DIR "/../scripts/check_links.py", Out()});
  EXPECT_EQ(check.exit_code, 0) << check.out;
  EXPECT_NE(index.find("href=\"" + base_ + "missing.htm\""), std::string::npos);
  EXPECT_NE(index.find("src=\"" + base_ + "missing.jpg\""), std::string::npos);
  EXPECT_FALSE(Exists(Out() + "/" + host_ + "/missing.htm"));
  EXPECT_FALSE(Exists(Out() + "/" + host_ + "/missing.jpg"));
  const std::string log = ReadFile(Out() + "/log.txt");
  // The expected log line is matched exactly, with its two leading spaces, the URL, the code field
  // as written and the trailing newline.
  EXPECT_NE(log.find("  ERROR: " + base_ + "missing.htm 00000016\n"), std::string::npos);
  // errors.txt lists each failed URL on its own line, the page and the image alike.
  const std::string errors = ReadFile(Out() + "/errors.txt");
  EXPECT_NE(errors.find(base_ + "missing.htm\n"), std::string::npos);
  EXPECT_NE(errors.find(base_ + "missing.jpg\n"), std::string::npos);
}

// Include=base* widens the scope to the whole server instead of the default scope.
TEST_F(OfflineCopy, LongNamesAreLinkedAsTheyAreCut) {
  auto r = Run("Last=" + base_ + "index.htm\nInclude=" + base_ + "*\nBrowsableCopy=1\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string saved_name;
  // rfind with position 0 is a starts-with test. The only file in the host folder whose name
  // begins with "nnnn" is the shortened long-named image.
  for (const auto& e : std::filesystem::directory_iterator(Out() + "/" + host_))
    if (e.path().filename().string().rfind("nnnn", 0) == 0) saved_name = e.path().filename();
  ASSERT_FALSE(saved_name.empty());
  EXPECT_LT(saved_name.size(), 244u);  // cut with the whole path at 259
  // The link is written with the shortened name and no folder prefix, because the image and
  // index.htm share the host folder.
  EXPECT_NE(Saved("/index.htm").find("src=\"" + saved_name + "\""), std::string::npos);
}

// The link's own name decides the saved name, dl.php_id=1.jpg, while the body comes from the
// redirect target x.jpg.
TEST_F(OfflineCopy, RedirectingDownloadLinkSavesTheFileItLeadsTo) {
  WriteFile(site_ / "dl.htm", "<a href=\"dl.php?id=1\">download</a>");
  auto r = Run("Last=" + base_ + "dl.htm\nInclude=" + base_ + "*\nheader0=Cookie: s=1\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Saved("/dl.php_id=1.jpg"), "redirected jpeg");
  // Every HEAD request the server saw must carry the header0 value, so the configured header goes
  // out with probing requests as well as downloads.
  for (const auto& request : server_->Requests()) {
    if (request.method == "HEAD") {
      EXPECT_EQ(request.Header("Cookie"), "s=1") << request.target;
    }
  }
}

// The fragment xml.etree.XML ends in ".XML", a case variant of the accepted ".xml". The test
// requires the kind to come from etree.html instead.
TEST_F(OfflineCopy, AFragmentNeverDecidesTheKind) {
  WriteFile(site_ / "doc.htm", "<a href=\"etree.html#xml.etree.XML\">x</a>");
  auto r = Run("Last=" + base_ + "doc.htm\nInclude=" + base_ +
               "*\nAcceptExt=.xml .jpg\nRecursionDepth=2\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string log = ReadFile(Out() + "/log.txt");
  // A "-> url" log line would mark the link as a download. The "HREF:" line marks it as a page,
  // and saving x.jpg shows that its image was followed at depth 2.
  EXPECT_EQ(log.find("-> " + base_ + "etree.html"), std::string::npos);  // not a download
  EXPECT_NE(log.find("HREF: " + base_ + "etree.html\n"), std::string::npos);
  EXPECT_EQ(Saved("/x.jpg"), "redirected jpeg");
}

// Last names a file on disk. The proxy answers every request with 502, so any request sent through
// it would show up in proxy.Requests().
TEST(InputFile, IsScannedWithoutAnyRequestForItsBaseUrl) {
  TempDir dir;
  // A proxy that answers everything with an error.
  testutil::HttpServer proxy(R"({"/": {"status": 502, "type": "text/plain", "body": "no"}})");
  WriteFile(dir / "saved.htm", "<img src=\"img/a.jpg\">");
  WriteFile(dir / "run.ini", "[Options]\nLast=" + dir / "saved.htm" +
                                 "\nQuiet=1\nOutDir=" + dir / "out" +
                                 "\nAcceptExt=.jpg\nDownloadType=1\nEnableProxy=1\n"
                                 "Proxy=127.0.0.1:" +
                                 std::to_string(proxy.port()) + "\n");
  auto r = RunCommand({TRAWLEX_BIN, dir / "run.ini"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "out/list.txt"), "http://trawlex.invalid/img/a.jpg\n");
  EXPECT_TRUE(proxy.Requests().empty());
}

// A documentation theme: the page's style sheet imports another, which draws icons; a web font;
// a srcset with two candidates; an embedded object; a video poster. Opened offline in headless
// Chromium with the network off, the copy loads every resource from the disk.
TEST(OfflineTheme, OpensOfflineWithEveryResource) {
  // One red PNG stands in for every image, and the font is a real woff2 file, so the browser can
  // decode what it loads.
  TempDir dir, site;
  const std::string png = ReadFile(TEST_DATA_DIR "/../examples/site/img/red.png");
  for (const char* name : {"a-1x.png", "a-2x.png", "poster.png"})
    WriteFile(site / "doc/_images/" + name, png);
  for (const char* name : {"note.png", "dot.png"})
    WriteFile(site / "doc/_static/icons/" + name, png);
  WriteFile(site / "doc/_static/fonts/doc.woff2",
            ReadFile(TEST_DATA_DIR "/../examples/site/fonts/heading.woff2"));
  WriteFile(site / "doc/_images/diagram.svg",
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"20\">"
            "<rect width=\"40\" height=\"20\" fill=\"#285aa0\"/></svg>");
  // theme.css imports basic.css and names the font. Both are relative to _static, so the copy must
  // keep _static/fonts/ and _static/icons/ beside the sheets.
  WriteFile(site / "doc/_static/theme.css",
            "@import url(\"basic.css\");\n"
            "@font-face { font-family: Doc; src: url(fonts/doc.woff2) format(\"woff2\"); }\n"
            "h1 { font-family: Doc, sans-serif; }\n");
  WriteFile(site / "doc/_static/basic.css",
            ".note { padding-left: 20px; background-image: url(icons/note.png); }\n"
            "li { list-style-image: url('icons/dot.png'); }\n");
  WriteFile(site / "doc/index.html",
            "<!DOCTYPE html><html><head><link rel=\"stylesheet\" href=\"_static/theme.css\">"
            "</head><body><h1>Handbook</h1><p class=\"note\">A note.</p><ul><li>One</li></ul>"
            "<img srcset=\"_images/a-1x.png 1x, _images/a-2x.png 2x\" src=\"_images/a-1x.png\">"
            "<object data=\"_images/diagram.svg\" type=\"image/svg+xml\"></object>"
            "<video poster=\"_images/poster.png\" width=\"80\" height=\"40\"></video>"
            "<p>Written as <code>&lt;img srcset=x.png&gt;</code>.</p></body></html>");
  // plain.html uses a single img src. It is the regression row next to the theme page.
  WriteFile(site / "doc/plain.html", "<html><body><img src=\"_images/a-1x.png\"></body></html>");
  testutil::HttpServer server("{}", site.path());
  const std::string host = "127.0.0.1_" + std::to_string(server.port());
  struct Case {
    std::string page;
  } cases[] = {{"index.html"}, {"plain.html"}};
  // The output is removed before each row, so one page's copy cannot satisfy the next row's
  // checks.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    std::filesystem::remove_all(dir / "out");
    WriteFile(dir / "run.ini", "[Options]\nLast=" + server.Url("/doc/" + c.page) +
                                   "\nQuiet=1\nOutDir=" + dir / "out" +
                                   "\nInclude=\nAcceptExt=.png .svg .woff2\nBrowsableCopy=1\n");
    auto r = RunCommand({TRAWLEX_BIN, dir / "run.ini"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string saved = dir / "out/" + host + "/doc/" + c.page;
    std::filesystem::create_directories(SCREENSHOT_DIR);
    auto browser = RunCommand({"/usr/bin/python3", TEST_DATA_DIR "/browser/check_offline.py", saved,
                               SCREENSHOT_DIR "/offline-theme-" + c.page + ".png"});
    EXPECT_EQ(browser.exit_code, 0) << browser.out << browser.err;
    EXPECT_NE(browser.out.find("\n0 problems\n"), std::string::npos) << browser.out;
    auto links =
        RunCommand({"/usr/bin/python3", TEST_DATA_DIR "/../scripts/check_links.py", dir / "out"});
    EXPECT_EQ(links.exit_code, 0) << links.out;
  }
  // The regression row: a plain page saves as before. The theme page keeps its visible text.
  auto r = RunCommand({TRAWLEX_BIN, dir / "run.ini"});
  // run.ini is pointed back at index.html, and the output from the plain.html row stays in place
  // for this run.
  WriteFile(dir / "run.ini", "[Options]\nLast=" + server.Url("/doc/index.html") +
                                 "\nQuiet=1\nOutDir=" + dir / "out" +
                                 "\nInclude=\nAcceptExt=.png .svg .woff2\nBrowsableCopy=1\n");
  r = RunCommand({TRAWLEX_BIN, dir / "run.ini"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The saved theme page must keep the escaped code sample as text and both srcset candidates,
  // relative and unchanged, because both images lie in the copy's own _images folder.
  const std::string index = ReadFile(dir / "out/" + host + "/doc/index.html");
  EXPECT_NE(index.find("&lt;img srcset=x.png&gt;"), std::string::npos);
  EXPECT_NE(index.find("srcset=\"_images/a-1x.png 1x, _images/a-2x.png 2x\""), std::string::npos)
      << index;
}

TEST(Refresh, FetchesOnlyWhatChangedAndReplacesItWhole) {
  TempDir dir, site;
  // a.htm links b.htm, and both pages show y.jpg. At depth 2, the first run saves all four files.
  WriteFile(site / "a.htm", "<a href=\"b.htm\">b</a><img src=\"x.jpg\"><img src=\"y.jpg\">");
  WriteFile(site / "b.htm", "<p>old b</p><img src=\"y.jpg\">");
  WriteFile(site / "x.jpg", "old x");
  WriteFile(site / "y.jpg", "y");
  testutil::HttpServer server("{}", site.path());
  const std::string host = "127.0.0.1_" + std::to_string(server.port());
  const std::string out = dir / "out";
  auto run = [&](const std::string& extra) {
    WriteFile(dir / "run.ini", "[Options]\nLast=" + server.Url("/a.htm") +
                                   "\nQuiet=1\nOutDir=" + out +
                                   "\nInclude=\nAcceptExt=.jpg\nBrowsableCopy=1\n"
                                   "RecursionDepth=2\n" +
                                   extra);
    auto r = RunCommand({TRAWLEX_BIN, dir / "run.ini"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
  };
  run("");
  // Without Refresh nothing is asked again; with it, everything is, and only what changed comes.
  WriteFile(site / "b.htm", "<p>new b, longer</p><img src=\"y.jpg\">");
  WriteFile(site / "x.jpg", "new x, longer");
  // The modification times are set 10 seconds ahead so they differ from the first crawl's even
  // when both runs fall in the same second.
  const auto later = std::filesystem::file_time_type::clock::now() + std::chrono::seconds(10);
  std::filesystem::last_write_time(site / "b.htm", later);
  std::filesystem::last_write_time(site / "x.jpg", later);
  // seen marks where the second run's requests begin. Without Refresh, no request is made and the
  // old x.jpg stays.
  size_t seen = server.Requests().size();
  run("");
  EXPECT_EQ(server.Requests().size(), seen);
  EXPECT_EQ(ReadFile(out + "/" + host + "/x.jpg"), "old x");

  // Every request after seen must be a GET. The status map keeps the last status per target, and
  // comparing it with the whole expected map also proves that no other target was asked.
  run("Refresh=1\n");
  std::map<std::string, int> status;
  auto requests = server.Requests();
  for (size_t i = seen; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].method, "GET") << requests[i].target;
    status[requests[i].target] = requests[i].status;
  }
  // The unchanged a.htm and y.jpg answer 304, while the changed b.htm and x.jpg answer 200 with
  // new bodies.
  EXPECT_EQ(status, (std::map<std::string, int>{
                        {"/a.htm", 304}, {"/b.htm", 200}, {"/x.jpg", 200}, {"/y.jpg", 304}}));
  EXPECT_EQ(ReadFile(out + "/" + host + "/x.jpg"), "new x, longer");
  EXPECT_EQ(ReadFile(out + "/" + host + "/y.jpg"), "y");
  EXPECT_NE(ReadFile(out + "/" + host + "/b.htm").find("new b, longer"), std::string::npos);
  const std::string log = ReadFile(out + "/log.txt");
  // There are exactly two "Updated:" lines. The page is logged by its URL and the file by its
  // saved path.
  EXPECT_EQ(Count(log, "Updated: "), 2u) << log;
  EXPECT_NE(log.find("Updated: " + server.Url("/b.htm") + "\n"), std::string::npos);
  EXPECT_NE(log.find("Updated: " + out + "/" + host + "/x.jpg\n"), std::string::npos);
  // No file left anywhere in the output may begin with ".trawlex-", so each changed file is
  // replaced whole with no temporary name left over.
  for (const auto& e : std::filesystem::recursive_directory_iterator(out))
    EXPECT_EQ(e.path().filename().string().rfind(".trawlex-", 0), std::string::npos) << e.path();
}

namespace {

// A small site crawled into a browsable copy; what the copy and the server saw.
struct ProbeRun {
  TempDir dir, site;
  std::unique_ptr<testutil::HttpServer> server;
  std::string host;

  // The files are written before the server starts. routes defaults to "{}", which means plain
  // file serving.
  void Serve(const std::map<std::string, std::string>& files, const std::string& routes = "{}") {
    for (const auto& [name, text] : files) WriteFile(site / name, text);
    server = std::make_unique<testutil::HttpServer>(routes, site.path());
    host = "127.0.0.1_" + std::to_string(server->port());
  }
  // Each crawl starts from an empty output. The caller's options come last, after the fixed lines,
  // so they are appended to the settings.
  testutil::RunResult Crawl(const std::string& start, const std::string& options) {
    std::filesystem::remove_all(dir / "out");
    WriteFile(dir / "run.ini", "[Options]\nLast=" + server->Url(start) + "\nQuiet=1\nOutDir=" +
                                   Out() + "\nInclude=\nBrowsableCopy=1\nDebugLog=0\n" + options);
    return RunCommand({TRAWLEX_BIN, dir / "run.ini"});
  }
  std::string Out() const { return dir / "out"; }
  std::string Saved(const std::string& name) const {
    return ReadFile(Out() + "/" + host + "/" + name);
  }
  // The target is matched exactly, including any query. "/u.css?x" would not count as "/u.css".
  bool Asked(const std::string& target) const {
    for (const auto& r : server->Requests())
      if (r.target == target) return true;
    return false;
  }
  // check_links.py over the copy: local links resolve, and no link goes to the web for a file
  // that is in the copy.
  testutil::RunResult CheckLinks(const std::string& mirror) const {
    // The --site argument maps the server's root URL to the host folder name, so the script can
    // tell an absolute link to a file the copy already holds.
    return RunCommand({"/usr/bin/python3", TEST_DATA_DIR "/../scripts/check_links.py", mirror,
                       "--site", server->Url("/") + "=" + host});
  }
};

}  // namespace

// One row per fault the copy had: each small site gives a copy whose links stay local where the
// run saved the file and leave it where it did not.
TEST(OfflineLinks, AStyleSheetWithAQueryIsScannedWhateverTheQueryRule) {
  // Both CgiIdentificationType values must give the same result. The query sheet t.css?v=1 is
  // saved as t.css_v=1.css and scanned, so its @import and url() targets are asked.
  for (const char* cgi : {"1", "3"}) {
    SCOPED_TRACE(cgi);
    ProbeRun p;
    p.Serve({{"page.htm", "<link rel=\"stylesheet\" href=\"t.css?v=1\"><p class=a>x</p>"},
             {"t.css", "@import url(\"u.css\"); .a{background:url(bg.png)}"},
             {"u.css", ".b{color:red}"},
             {"bg.png", "png"}});
    auto r = p.Crawl("/page.htm", std::string("RecursionDepth=1\nAcceptExt=.css .png\n") +
                                      "CgiIdentificationType=" + cgi + "\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(p.Asked("/u.css"));
    EXPECT_TRUE(p.Asked("/bg.png"));
    EXPECT_EQ(p.Saved("t.css_v=1.css"), "@import url(\"u.css\"); .a{background:url(bg.png)}");
    EXPECT_NE(p.Saved("page.htm").find("href=\"t.css_v=1.css\""), std::string::npos)
        << p.Saved("page.htm");
  }
}

TEST(OfflineLinks, LinksAreMadeFinalWhenTheRunEnds) {
  ProbeRun p;
  p.Serve({{"a.html", "<a href=\"b.html\">b</a> <a href=\"c.html\">c</a>"},
           {"b.html", "<a href=\"c.html\">c</a>"},
           {"c.html",
            "<a href=\"d.html\">d</a> <a href=\"missing.html\">gone</a> "
            "<a href=\"notpage.py\">code</a> <img src=\"lost.png\">"},
           {"d.html", "<p>d</p>"},
           {"notpage.py", "print(1)\n"}});
  // At depth 3, a.html reaches c.html through both a.html and b.html. Each target c.html links is
  // then either saved or absent.
  auto r = p.Crawl("/a.html", "RecursionDepth=3\nAcceptExt=.png\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string c = p.Saved("c.html");
  struct Case {
    std::string written;
  } cases[] = {
      {"href=\"d.html\""},  // saved after c's copy was first written
      {"href=\"" + p.server->Url("/missing.html") + "\""},  // 404: nothing saved
      {"href=\"" + p.server->Url("/notpage.py") + "\""},    // not a page, not accepted
      {"src=\"" + p.server->Url("/lost.png") + "\""},       // 404 target
  };
  for (const Case& row : cases) EXPECT_NE(c.find(row.written), std::string::npos) << c;
  auto links = p.CheckLinks(p.Out());
  EXPECT_EQ(links.exit_code, 0) << links.out;
}

TEST(OfflineLinks, LinksWithinTheHostFolderSurviveItsRenaming) {
  ProbeRun p;
  p.Serve(
      {{"index.html", "<a href=\"library/os.html\">os</a>"},
       {"library/os.html",
        "<h2 id=\"os.error\">x</h2><a href=\"os.html#os.error\">1</a> <a href=\"#os.error\">2</a>"
        " <a href=\"../index.html\">up</a> <a href=\"sys.html\">sys</a>"},
       {"library/sys.html", "<a href=\"os.html#os.error\">os</a>"}});
  auto r = p.Crawl("/index.html", "RecursionDepth=3\nAcceptExt=.png\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string os = p.Saved("library/os.html");
  // A link to the page's own file plus a fragment, "os.html#os.error", is written as "#os.error".
  // "../index.html" keeps its climb out of library.
  for (const char* written : {"href=\"#os.error\">1", "href=\"#os.error\">2",
                              "href=\"../index.html\"", "href=\"sys.html\""})
    EXPECT_NE(os.find(written), std::string::npos) << written << "\n" << os;
  EXPECT_NE(p.Saved("library/sys.html").find("href=\"os.html#os.error\""), std::string::npos);
  std::filesystem::rename(p.Out() + "/" + p.host, p.Out() + "/renamed");
  auto links = p.CheckLinks(p.Out());
  EXPECT_EQ(links.exit_code, 0) << links.out;
}

// "--metadata=0.90" contains "data=0.90", the pre holds an escaped img tag, and the paragraph
// holds attribute-like words. None of them may lead to a request.
TEST(OfflineLinks, TextIsNeverTakenForLinks) {
  ProbeRun p;
  p.Serve({{"doc.html",
            "<pre>mdadm --create --metadata=0.90\nmdadm: array started</pre>"
            "<pre>&lt;img src=&quot;python-logo.png&quot;&gt;</pre>"
            "<p>data=x.htm poster=y.jpg</p>"}});
  auto r = p.Crawl("/doc.html", "RecursionDepth=2\nAcceptExt=.png .jpg\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Every request must be for the start page, so no text was taken for a link.
  for (const auto& request : p.server->Requests()) EXPECT_EQ(request.target, "/doc.html");
}

TEST(OfflineLinks, AGenericMediaTypeKeepsAnAcceptedFontAndADroppedTargetIsLogged) {
  const std::string font = ReadFile(TEST_DATA_DIR "/../examples/site/fonts/heading.woff2");
  ProbeRun p;
  // webfont.ttf?v=4.7.0 is served as application/octet-stream, and pic.png?v=1 is served as
  // text/plain. Both routes answer exact targets with the query.
  p.Serve({{"page.htm", "<link rel=\"stylesheet\" href=\"f.css\"><img src=\"pic.png?v=1\">"},
           {"f.css", "@font-face{font-family:F;src:url(webfont.ttf?v=4.7.0)}"}},
          R"({"/webfont.ttf?v=4.7.0": {"type": "application/octet-stream", "body": "font"},
              "/pic.png?v=1": {"type": "text/plain", "body": "not a picture"}})");
  auto r = p.Crawl("/page.htm", "RecursionDepth=1\nAcceptExt=.css .ttf .png\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Under the generic media type, the accepted .ttf is kept. The query turns into "_v=4.7.0", and
  // no extension is added, unlike t.css_v=1.css.
  EXPECT_EQ(p.Saved("webfont.ttf_v=4.7.0"), "font");
  EXPECT_NE(p.Saved("f.css").find("url(webfont.ttf_v=4.7.0)"), std::string::npos)
      << p.Saved("f.css");
  const std::string log = ReadFile(p.Out() + "/log.txt");
  // The dropped image is named in the log with the media type that caused the drop.
  EXPECT_NE(log.find("Not saved (media type text/plain): " + p.server->Url("/pic.png?v=1")),
            std::string::npos)
      << log;
}

// A documentation site as the themes make them: every page links the query-versioned theme
// (an @import chain, a font with a ?v= query served as octet-stream), a sidebar of every page,
// a prev/next chain, a 404, a .py download and code samples that look like markup. At depth 3
// and unlimited the copy opens offline in Chromium with every resource, every link stays local
// or leaves for something the run did not save, and the host folder can be renamed.
TEST(OfflineLinks, ADocumentationSiteWorksOffline) {
  constexpr int kPages = 24;
  ProbeRun p;
  std::map<std::string, std::string> files;
  const std::string png = ReadFile(TEST_DATA_DIR "/../examples/site/img/red.png");
  files["_static/pydoctheme.css"] =
      "@import url(\"basic.css\");\nbody{font-family:Doc,sans-serif}\n"
      ".logo{background:url(logo.png) no-repeat;padding-left:20px}\n";
  files["_static/basic.css"] =
      "@import url('icons.css');\n"
      "@font-face{font-family:Doc;src:url(fonts/doc.woff2?v=4.7.0)}\n";
  files["_static/icons.css"] = "li{list-style-image:url(icons/dot.png)}\n";
  files["_static/logo.png"] = png;
  files["_static/icons/dot.png"] = png;
  files["downloads/example.py"] = "print('hello')\n";
  // The sidebar links every page as p01.html to p24.html through %02d, plus a 404 and a .py file
  // one folder up.
  std::string sidebar = "<ul class=\"sidebar\">";
  for (int i = 1; i <= kPages; ++i)
    sidebar += common::Format("<li><a href=\"p%02d.html\">Page %d</a></li>", i, i);
  sidebar +=
      "<li><a href=\"missing.html\">Gone</a></li>"
      "<li><a href=\"../downloads/example.py\">Example</a></li></ul>";
  // Page i links to i-1 as prev and to i+1#top as next. Page 1 has no prev and page 24 has no
  // next.
  for (int i = 1; i <= kPages; ++i) {
    std::string page =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><link rel=\"stylesheet\" "
        "href=\"../_static/pydoctheme.css?2022.1\"></head><body><p class=\"logo\">Docs</p>" +
        sidebar + common::Format("<h1 id=\"top\">Page %d</h1><a href=\"#top\">top</a>", i);
    if (i > 1) page += common::Format(" <a href=\"p%02d.html\">prev</a>", i - 1);
    if (i < kPages) page += common::Format(" <a href=\"p%02d.html#top\">next</a>", i + 1);
    page +=
        "<pre>mdadm --create --metadata=0.90\n&lt;img src=&quot;python-logo.png&quot;&gt;"
        "</pre><img src=\"../_static/logo.png\" alt=\"logo\"></body></html>";
    files[common::Format("library/p%02d.html", i)] = page;
  }
  files["index.html"] = "<a href=\"library/p01.html\">Library</a>";
  p.Serve(files, R"({"/_static/fonts/doc.woff2?v=4.7.0":
                      {"type": "application/octet-stream", "file": "doc.woff2"}})");
  WriteFile(p.site / "doc.woff2", ReadFile(TEST_DATA_DIR "/../examples/site/fonts/heading.woff2"));
  struct Case {
    std::string depth;
  } cases[] = {{"3"}, {"-1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    // PagePause=0 is passed with both depths.
    auto r = p.Crawl("/index.html",
                     "RecursionDepth=" + c.depth + "\nAcceptExt=.css .png .woff2\nPagePause=0\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Every library page is one sidebar link away from p01.html, which index.html links, so depth
    // 3 already saves all 24.
    for (int i = 1; i <= kPages; ++i)
      EXPECT_TRUE(Exists(p.Out() + "/" + p.host + common::Format("/library/p%02d.html", i))) << i;
    // No target may contain text from the pre sample, such as "0.90" or "python-logo".
    for (const auto& request : p.server->Requests()) {
      EXPECT_EQ(request.target.find("0.90"), std::string::npos) << request.target;
      EXPECT_EQ(request.target.find("python-logo"), std::string::npos) << request.target;
    }
    auto links = p.CheckLinks(p.Out());
    EXPECT_EQ(links.exit_code, 0) << links.out;
    // In p05, the query sheet appears as pydoctheme.css_2022.1.css, next stays local with its
    // fragment, and the 404 and the .py file, resolved against library/ and downloads/, stay
    // absolute.
    const std::string p05 = p.Saved("library/p05.html");
    for (const std::string& written :
         {std::string("href=\"../_static/pydoctheme.css_2022.1.css\""),
          std::string("href=\"p06.html#top\""), std::string("href=\"#top\""),
          "href=\"" + p.server->Url("/library/missing.html") + "\"",
          "href=\"" + p.server->Url("/downloads/example.py") + "\""})
      EXPECT_NE(p05.find(written), std::string::npos) << written << "\n" << p05;
  }
  // The same pages and files as GNU Wget's -k -E -p copy of the site (at depth 3 the last crawl
  // left the unlimited copy; both hold the whole site).
  auto kinds = [](const std::string& folder) {
    std::map<std::string, int> count;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
      const std::string name = e.path().filename().string();
      if (!e.is_regular_file() || e.path().string().find("/temp/") != std::string::npos) continue;
      for (const char* kind : {".html", ".css", ".png", ".woff2"})
        if (name.find(kind) != std::string::npos) ++count[kind];
    }
    return count;
  };
  // wget crawls to depth 3 with -k -E -p -np and ignores robots, writing to p.dir/wget. Its exit
  // code is not checked, and only its file counts are compared.
  auto wget = RunCommand({"wget", "-q", "-r", "-l", "3", "-k", "-E", "-p", "-np", "-e",
                          "robots=off", "-P", p.dir / "wget", p.server->Url("/index.html")});
  const std::map<std::string, int> theirs = kinds(p.dir / "wget");
  // kPages + 1 counts the 24 library pages plus index.html. The 404 page leaves no file.
  EXPECT_EQ(theirs.at(".html"), kPages + 1);
  EXPECT_EQ(kinds(p.Out()), theirs);
  std::filesystem::create_directories(SCREENSHOT_DIR);
  // Five pages spread over the chain are opened offline, and each must exit 0.
  for (const char* page : {"p01", "p05", "p12", "p20", "p24"}) {
    SCOPED_TRACE(page);
    auto browser = RunCommand({"/usr/bin/python3", TEST_DATA_DIR "/browser/check_offline.py",
                               p.Out() + "/" + p.host + "/library/" + page + ".html",
                               std::string(SCREENSHOT_DIR "/offline-docs-") + page + ".png"});
    EXPECT_EQ(browser.exit_code, 0) << browser.out << browser.err;
  }
  // After renaming the host folder to docs, the links must still resolve and p12 must still open
  // offline from the new path.
  std::filesystem::rename(p.Out() + "/" + p.host, p.Out() + "/docs");
  auto links = p.CheckLinks(p.Out());
  EXPECT_EQ(links.exit_code, 0) << links.out;
  auto browser =
      RunCommand({"/usr/bin/python3", TEST_DATA_DIR "/browser/check_offline.py",
                  p.Out() + "/docs/library/p12.html", SCREENSHOT_DIR "/offline-docs-renamed.png"});
  EXPECT_EQ(browser.exit_code, 0) << browser.out << browser.err;
}

// The offline copy and the crawl's results through the real program: every rewritten link names a
// file the run saved or leaves the copy as an absolute URL, visible text is untouched, and the
// scope, media-type checks and page cache give the right files.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>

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
  page = std::regex_replace(page, std::regex("<!--[\\s\\S]*?-->"), "");
  return std::regex_replace(page, std::regex("<[^>]*>"), "");
}

class OfflineCopy : public ::testing::Test {
 protected:
  OfflineCopy() {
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
    WriteFile(site_ / "100% sure.jpg", "percent");
    WriteFile(site_ / "hash#name.jpg", "hash");
    WriteFile(site_ / long_name, "long");
    WriteFile(site_ / "pic.png", "png");
    WriteFile(site_ / "private/p.htm", "private");
    WriteFile(site_ / "x.jpg", "redirected jpeg");
    server_ = std::make_unique<testutil::HttpServer>(
        R"({"/get.php?id=7": {"type": "image/jpeg", "body": "query jpeg"},
            "/list.php": {"type": "text/html", "body": "<a href=\"index.htm\">home</a>"},
            "/dl.php?id=1": {"redirect": "/x.jpg"},
            "/etree.html": {"type": "text/html", "body": "<img src=\"x.jpg\">"}})",
        site_.path());
    base_ = server_->Url("/");
    host_ = "127.0.0.1_" + std::to_string(server_->port());
  }
  testutil::RunResult Run(const std::string& options) {
    WriteFile(dir_ / "run.ini", "[Options]\n" + options + "Quiet=1\nOutDir=" + Out() +
                                    "\nAcceptExt=.jpg\nDebugLog=0\nAccurateLog=0\n");
    return RunCommand({TRAWLEX_BIN, dir_ / "run.ini"});
  }
  std::string Out() const { return dir_ / "out"; }
  std::string Saved(const std::string& name) const { return ReadFile(Out() + "/" + host_ + name); }

  TempDir dir_, site_;
  std::unique_ptr<testutil::HttpServer> server_;
  std::string base_, host_;
};

}  // namespace

TEST_F(OfflineCopy, EveryLinkNamesASavedFileOrLeavesTheCopy) {
  // An empty Include on a port of its own: the default scope keeps the port.
  auto r = Run("Last=" + base_ +
               "index.htm\nInclude=\nExclude=*/private/*\nBrowsableCopy=1\n"
               "RecursionDepth=2\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string index = Saved("/index.htm");
  const std::string up = "../" + host_ + "/";
  struct Case {
    std::string written;  // in the saved index page
  } cases[] = {
      {"url(" + up + "img/bg.jpg)"},  // the style link keeps its leading '/'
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
  for (const Case& c : cases) EXPECT_NE(index.find(c.written), std::string::npos) << c.written;
  // The page at the last level links on to what the run does not save.
  EXPECT_NE(Saved("/deep.htm").find("href=\"" + base_ + "deeper.htm\""), std::string::npos);
  EXPECT_EQ(VisibleText(index), VisibleText(ReadFile(site_ / "index.htm")));
  EXPECT_EQ(Saved("/get.php_id=7.jpg"), "query jpeg");
  EXPECT_EQ(Saved("/100%25_sure.jpg"), "percent");  // the '%' stays as the URL wrote it

  // Every local link resolves, but for the two that answered 404: nothing was saved for them.
  auto check = RunCommand({"/usr/bin/python3", TEST_DATA_DIR "/../scripts/check_links.py", Out()});
  EXPECT_NE(check.out.find("broken link in " + host_ + "/index.htm: " + up + "missing.htm"),
            std::string::npos)
      << check.out;
  EXPECT_EQ(Count(check.out, "broken link"), 2u) << check.out;
  EXPECT_FALSE(Exists(Out() + "/" + host_ + "/missing.htm"));
  EXPECT_FALSE(Exists(Out() + "/" + host_ + "/missing.jpg"));
  const std::string log = ReadFile(Out() + "/log.txt");
  EXPECT_NE(log.find("  ERROR: " + base_ + "missing.htm 00000016\n"), std::string::npos);
  const std::string errors = ReadFile(Out() + "/errors.txt");
  EXPECT_NE(errors.find(base_ + "missing.htm\n"), std::string::npos);
  EXPECT_NE(errors.find(base_ + "missing.jpg\n"), std::string::npos);
}

TEST_F(OfflineCopy, LongNamesAreLinkedAsTheyAreCut) {
  auto r = Run("Last=" + base_ + "index.htm\nInclude=" + base_ + "*\nBrowsableCopy=1\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string saved_name;
  for (const auto& e : std::filesystem::directory_iterator(Out() + "/" + host_))
    if (e.path().filename().string().rfind("nnnn", 0) == 0) saved_name = e.path().filename();
  ASSERT_FALSE(saved_name.empty());
  EXPECT_LT(saved_name.size(), 244u);  // cut with the whole path at 259
  EXPECT_NE(Saved("/index.htm").find("src=\"../" + host_ + "/" + saved_name + "\""),
            std::string::npos);
}

TEST_F(OfflineCopy, RedirectingDownloadLinkSavesTheFileItLeadsTo) {
  WriteFile(site_ / "dl.htm", "<a href=\"dl.php?id=1\">download</a>");
  auto r = Run("Last=" + base_ + "dl.htm\nInclude=" + base_ + "*\nheader0=Cookie: s=1\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Saved("/dl.php_id=1.jpg"), "redirected jpeg");
  for (const auto& request : server_->Requests()) {
    if (request.method == "HEAD") {
      EXPECT_EQ(request.Header("Cookie"), "s=1") << request.target;
    }
  }
}

TEST_F(OfflineCopy, AFragmentNeverDecidesTheKind) {
  WriteFile(site_ / "doc.htm", "<a href=\"etree.html#xml.etree.XML\">x</a>");
  auto r = Run("Last=" + base_ + "doc.htm\nInclude=" + base_ +
               "*\nAcceptExt=.xml .jpg\nRecursionDepth=2\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string log = ReadFile(Out() + "/log.txt");
  EXPECT_EQ(log.find("-> " + base_ + "etree.html"), std::string::npos);  // not a download
  EXPECT_NE(log.find("HREF: " + base_ + "etree.html\n"), std::string::npos);
  EXPECT_EQ(Saved("/x.jpg"), "redirected jpeg");
}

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
  WriteFile(site / "doc/plain.html", "<html><body><img src=\"_images/a-1x.png\"></body></html>");
  testutil::HttpServer server("{}", site.path());
  const std::string host = "127.0.0.1_" + std::to_string(server.port());
  struct Case {
    std::string page;
  } cases[] = {{"index.html"}, {"plain.html"}};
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
  WriteFile(dir / "run.ini", "[Options]\nLast=" + server.Url("/doc/index.html") +
                                 "\nQuiet=1\nOutDir=" + dir / "out" +
                                 "\nInclude=\nAcceptExt=.png .svg .woff2\nBrowsableCopy=1\n");
  r = RunCommand({TRAWLEX_BIN, dir / "run.ini"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string index = ReadFile(dir / "out/" + host + "/doc/index.html");
  EXPECT_NE(index.find("&lt;img srcset=x.png&gt;"), std::string::npos);
  EXPECT_NE(index.find("srcset=\"../../" + host + "/doc/_images/a-1x.png 1x, ../../" + host +
                       "/doc/_images/a-2x.png 2x\""),
            std::string::npos)
      << index;
}

TEST(Refresh, FetchesOnlyWhatChangedAndReplacesItWhole) {
  TempDir dir, site;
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
  const auto later = std::filesystem::file_time_type::clock::now() + std::chrono::seconds(10);
  std::filesystem::last_write_time(site / "b.htm", later);
  std::filesystem::last_write_time(site / "x.jpg", later);
  size_t seen = server.Requests().size();
  run("");
  EXPECT_EQ(server.Requests().size(), seen);
  EXPECT_EQ(ReadFile(out + "/" + host + "/x.jpg"), "old x");

  run("Refresh=1\n");
  std::map<std::string, int> status;
  auto requests = server.Requests();
  for (size_t i = seen; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].method, "GET") << requests[i].target;
    status[requests[i].target] = requests[i].status;
  }
  EXPECT_EQ(status, (std::map<std::string, int>{
                        {"/a.htm", 304}, {"/b.htm", 200}, {"/x.jpg", 200}, {"/y.jpg", 304}}));
  EXPECT_EQ(ReadFile(out + "/" + host + "/x.jpg"), "new x, longer");
  EXPECT_EQ(ReadFile(out + "/" + host + "/y.jpg"), "y");
  EXPECT_NE(ReadFile(out + "/" + host + "/b.htm").find("new b, longer"), std::string::npos);
  const std::string log = ReadFile(out + "/log.txt");
  EXPECT_EQ(Count(log, "Updated: "), 2u) << log;
  EXPECT_NE(log.find("Updated: " + server.Url("/b.htm") + "\n"), std::string::npos);
  EXPECT_NE(log.find("Updated: " + out + "/" + host + "/x.jpg\n"), std::string::npos);
  for (const auto& e : std::filesystem::recursive_directory_iterator(out))
    EXPECT_EQ(e.path().filename().string().rfind(".trawlex-", 0), std::string::npos) << e.path();
}

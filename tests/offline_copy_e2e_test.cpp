// The offline copy and the crawl's results through the real program: every rewritten link names a
// file the run saved or leaves the copy as an absolute URL, visible text is untouched, and the
// scope, media-type checks and page cache give the right files.
#include <gtest/gtest.h>

#include <filesystem>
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

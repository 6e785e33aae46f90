// Whole runs of the program against a fixture site served on 127.0.0.1.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <regex>
#include <thread>

#include "platform/temp_file.h"
#include "test_servers.h"
#include "test_util.h"

using testutil::Count;
using testutil::Exists;
using testutil::ReadFile;
using testutil::RunCommand;
using testutil::TempDir;
using testutil::Tree;
using testutil::WriteFile;

namespace {

// The worked example: A links i1.jpg, B.htm, i2.jpg; B links i1.jpg, i3.jpg, C.htm.
void WriteSite(const std::string& root) {
  // A.htm also links a host under .invalid, which never resolves, so the tests can check that
  // links out of scope are left alone.
  WriteFile(root + "A.htm",
            "<html><a href=\"i1.jpg\">1</a> <a href=\"B.htm\">B</a> <a href=\"i2.jpg\">2</a>"
            "<a href=\"http://elsewhere.invalid/out.jpg\">out</a></html>");
  WriteFile(root + "B.htm",
            "<html><a href=\"i1.jpg\">1</a><a href=\"i3.jpg\">3</a><a href=\"C.htm\">C</a></html>");
  WriteFile(root + "C.htm", "<a href=\"i4.jpg\">4</a>");
  // Each image's body carries its number, so saved trees can be compared by content.
  for (int i = 1; i <= 4; ++i)
    WriteFile(root + "i" + std::to_string(i) + ".jpg", "jpeg " + std::to_string(i));
}

// Each test gets a fresh copy of the site, served by its own local server, and its own output
// folder. host_ is the name of the saved host folder: address and port joined by an underscore.
class CrawlRun : public ::testing::Test {
 protected:
  CrawlRun() {
    WriteSite(site_.path());
    server_ = std::make_unique<testutil::HttpServer>("{}", site_.path());
    base_ = server_->Url("/");
    host_ = "127.0.0.1_" + std::to_string(server_->port());
  }
  // Runs trawlex with these Options lines, then defaults for what they leave out (an output
  // folder, Quiet, the site's scope, .jpg); the first of two equal keys wins.
  testutil::RunResult Run(const std::string& options) {
    // The first of two equal keys wins, so the options passed in go first and override these
    // defaults; for example, passing Include= empties the scope. DebugLog and AccurateLog are off,
    // so dump lines don't mix with the crawl lines.
    WriteFile(dir_ / "run.ini", "[Options]\n" + options + "Quiet=1\nOutDir=" + Out() +
                                    "\nInclude=" + base_ +
                                    "*\nAcceptExt=.jpg\nDebugLog=0\nAccurateLog=0\n");
    return RunCommand({TRAWLEX_BIN, dir_ / "run.ini"});
  }
  std::string Out() const { return dir_ / "out"; }
  std::string Log() const { return ReadFile(Out() + "/log.txt"); }
  // Counts only GET requests whose target ends in suffix; the HEAD requests of page checks are
  // left out.
  size_t Gets(const std::string& suffix) const {
    size_t n = 0;
    for (const auto& r : server_->Requests())
      if (r.method == "GET" && r.target.size() >= suffix.size() &&
          r.target.compare(r.target.size() - suffix.size(), suffix.size(), suffix) == 0)
        ++n;
    return n;
  }

  TempDir dir_, site_;
  std::unique_ptr<testutil::HttpServer> server_;
  std::string base_, host_;
};

// The log lines that name fetched pages and handed-over targets, in order.
std::vector<std::string> CrawlLines(const std::string& log) {
  std::vector<std::string> out;
  // HREF: marks a fetched page and -> a handed-over target. Only http and ftp URLs match, so other
  // log lines drop out.
  std::regex line(R"((HREF: |-> )(http|ftp)\S+)");
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
    out.push_back(it->str());
  return out;
}

}  // namespace

// At depth 2 with three threads, A and B are fetched and C is not. i1.jpg, linked from both pages,
// is handed over and requested only once. The off-site link is handed nowhere, and the log lines
// keep discovery order.
TEST_F(CrawlRun, WorkedOrderAtDepthTwo) {
  auto r = Run("Last=" + base_ + "A.htm\nRecursionDepth=2\nThreads=3\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(CrawlLines(Log()),
            (std::vector<std::string>{"HREF: " + base_ + "A.htm", "-> " + base_ + "i1.jpg",
                                      "-> " + base_ + "i2.jpg", "HREF: " + base_ + "B.htm",
                                      "-> " + base_ + "i3.jpg"}));
  EXPECT_EQ(Gets("/C.htm"), 0u);
  EXPECT_EQ(testutil::ReadTree(Out() + "/" + host_),
            (Tree{{"i1.jpg", "jpeg 1"}, {"i2.jpg", "jpeg 2"}, {"i3.jpg", "jpeg 3"}}));
  EXPECT_EQ(Gets("/i1.jpg"), 1u);
  // errors.txt names no URL, so no request failed.
  EXPECT_EQ(ReadFile(Out() + "/errors.txt").find("http"), std::string::npos);

  // A second run into the same folder sends no request at all: pages come from the cache, and
  // the targets are there.
  auto before = server_->Requests().size();
  // The second run leaves out Threads, and the server's record must not grow at all.
  r = Run("Last=" + base_ + "A.htm\nRecursionDepth=2\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Count(Log(), "HREF: "), 0u);
  EXPECT_EQ(server_->Requests().size(), before);
}

TEST_F(CrawlRun, LogDumpsFollowTheirSwitches) {
  // AccurateLog gives LOG2 lines and DebugLog gives LOG1 lines, and each appears only when its own
  // switch is on.
  auto r = Run("Last=" + base_ + "A.htm\nAccurateLog=1\nDebugLog=0\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(Log().find("LOG2: SCANNED " + base_ + "A.htm\nLOG2: " + base_ + "i1.jpg\n"),
            std::string::npos);
  EXPECT_EQ(Log().find("LOG1:"), std::string::npos);

  std::filesystem::remove_all(Out());
  r = Run("Last=" + base_ + "A.htm\nAccurateLog=0\nDebugLog=1\n");
  // The LOG1 dump lists the scanned page with its depth, then the pages it links, then a
  // RESOURCES: header and the targets.
  EXPECT_NE(Log().find("LOG1: REC: 1  HTML:  " + base_ + "A.htm\nLOG1: " + base_ +
                       "B.htm\nLOG1: RESOURCES:\nLOG1: " + base_ + "i1.jpg\n"),
            std::string::npos);
  EXPECT_EQ(Log().find("LOG2:"), std::string::npos);
}

TEST_F(CrawlRun, StartUrlWithAPortAndNoIncludeFollowsItsOwnSite) {
  // An empty Include limits the scope to the start URL's site, port included. B.htm is followed
  // and i3.jpg saved, while the other host never appears in the log.
  auto r = Run("Include=\nLast=" + base_ + "A.htm\nRecursionDepth=2\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(Log().find("HREF: " + base_ + "B.htm"), std::string::npos);
  EXPECT_EQ(ReadFile(Out() + "/" + host_ + "/i3.jpg"), "jpeg 3");
  EXPECT_EQ(Log().find("elsewhere.invalid"), std::string::npos);
}

// Depth 0 fetches no page, and each further level adds the next page of the chain A, B, C.
TEST_F(CrawlRun, DepthDecidesWhatIsFetched) {
  struct Case {
    int depth;
    std::vector<std::string> pages;
  } cases[] = {{0, {}}, {1, {"A.htm"}}, {2, {"A.htm", "B.htm"}}, {3, {"A.htm", "B.htm", "C.htm"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    std::filesystem::remove_all(Out());
    auto r = Run("Last=" + base_ + "A.htm\nRecursionDepth=" + std::to_string(c.depth) + "\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> fetched;
    for (const std::string& l : CrawlLines(Log()))
      if (l.rfind("HREF: ", 0) == 0) fetched.push_back(l.substr(6 + base_.size()));
    EXPECT_EQ(fetched, c.pages);
  }
}

TEST_F(CrawlRun, FilesListHoldsTargetsInDiscoveryOrderAndDownloadsNothing) {
  // DownloadType=1 writes each target once, in discovery order, to list.txt. No .jpg is fetched
  // with GET and no host folder is made, even at depth 3 where i4.jpg is reached.
  auto r = Run("Last=" + base_ + "A.htm\nRecursionDepth=3\nDownloadType=1\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadFile(Out() + "/list.txt"),
            base_ + "i1.jpg\n" + base_ + "i2.jpg\n" + base_ + "i3.jpg\n" + base_ + "i4.jpg\n");
  EXPECT_EQ(Gets(".jpg"), 0u);
  EXPECT_FALSE(Exists(Out() + "/" + host_));
}

TEST_F(CrawlRun, ExternalDownloaderGetsTheUrlAsOneArgument) {
  const std::string script = dir_ / "record.sh";
  // The script appends its argument count and its first two arguments. 1|--url=URL| shows that %s
  // was replaced inside the word and that the URL stayed one argument.
  WriteFile(script, "#!/bin/sh\necho \"$#|$1|$2\" >> " + dir_ / "calls.txt" + "\n");
  chmod(script.c_str(), 0755);
  // Threads=1 keeps the calls in order. At the default depth only A.htm is scanned, which gives
  // two calls.
  auto r = Run("Last=" + base_ + "A.htm\nDownloadType=2\nThreads=1\nExtDownloader=" + script +
               " --url=%s\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadFile(dir_ / "calls.txt"),
            "1|--url=" + base_ + "i1.jpg|\n1|--url=" + base_ + "i2.jpg|\n");

  // A program that does not exist: one "Process creating error" line per target.
  std::filesystem::remove_all(Out());
  // A program that can't be started is logged per target with its full command line, and the run
  // still exits 0.
  r = Run("Last=" + base_ + "A.htm\nDownloadType=2\nExtDownloader=/no/such/tool %s\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadFile(Out() + "/errors.txt")
                    .find("Process creating error: /no/such/tool " + base_ + "i1.jpg\n") !=
                std::string::npos,
            true);
  EXPECT_EQ(Count(ReadFile(Out() + "/errors.txt"), "Process creating error"), 2u);

  // A template with %d is refused before the run starts: exit code 1 and a message naming the
  // setting.
  r = Run("Last=" + base_ + "A.htm\nDownloadType=2\nExtDownloader=tool %s %d\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("ExtDownloader"), std::string::npos);
}

TEST_F(CrawlRun, UrlListResumesAndStartsOverWhenItChanges) {
  const std::string list = dir_ / "urls.txt";
  // CRLF endings, blank lines and leading spaces and tabs still give three URLs. The run writes
  // back how many lines are done and the list's checksum, so a later run can resume or start over.
  WriteFile(list, "\r\n  " + base_ + "i1.jpg\r\n\r\n" + base_ + "i2.jpg\r\n\t" + base_ + "i3.jpg");
  auto r = Run("Last=" + list + "\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string log = Log();
  EXPECT_NE(log.find("URL list file mode. File: " + list + "\n"), std::string::npos);
  EXPECT_NE(log.find("New URL List\n"), std::string::npos);
  EXPECT_EQ(CrawlLines(log),
            (std::vector<std::string>{"-> " + base_ + "i1.jpg", "-> " + base_ + "i2.jpg",
                                      "-> " + base_ + "i3.jpg"}));
  std::string ini = ReadFile(dir_ / "run.ini");
  EXPECT_NE(ini.find("LastURLListIdx=3"), std::string::npos);
  char crc[32];
  std::string bytes = ReadFile(list);
  // zlib's crc32 over the whole file, as eight upper-case hex digits, must match the value stored
  // in the settings.
  snprintf(crc, sizeof crc, "URLListCRC=%08lX",
           crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
  EXPECT_NE(ini.find(crc), std::string::npos);

  // Same bytes again: everything counts as done.
  std::string options = "Last=" + list + "\n" + std::string(crc) + "\n";
  WriteFile(dir_ / "keep.ini", options);
  r = Run(options + "LastURLListIdx=3\n");
  EXPECT_NE(Log().find("Continue URL List. Line: 3\n"), std::string::npos);
  EXPECT_TRUE(CrawlLines(Log()).empty());

  // Stopped after the first line: the run goes on with the second.
  std::filesystem::remove_all(Out());
  // With index 1 the first line counts as done, so only i2 and i3 are handed over.
  r = Run(options + "LastURLListIdx=1\n");
  EXPECT_EQ(CrawlLines(Log()),
            (std::vector<std::string>{"-> " + base_ + "i2.jpg", "-> " + base_ + "i3.jpg"}));

  // One byte changed: a new list, from the top.
  WriteFile(list, ReadFile(list) + " ");
  // The appended space changes the checksum, so the stored index is ignored and all three lines
  // run again; the index written back is 3.
  r = Run(options + "LastURLListIdx=3\n");
  EXPECT_NE(Log().find("New URL List\n"), std::string::npos);
  EXPECT_EQ(CrawlLines(Log()).size(), 3u);
  EXPECT_NE(ReadFile(dir_ / "run.ini").find("LastURLListIdx=3"), std::string::npos);
}

TEST_F(CrawlRun, SplitFoldersPerListLine) {
  const std::string list = dir_ / "urls.txt";
  WriteFile(list, base_ + "A.htm\n" + base_ + "B.htm\n");
  // SplitUrlListToFolders gives each list line its own numbered folder, list00 and list01.
  auto r = Run("Last=" + list + "\nSplitUrlListToFolders=1\nThreads=4\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // i1.jpg, linked from both pages, is in both folders: each line's folder is complete.
  Tree mirror = testutil::ReadTree(Out());
  // The log, the error list and the temp page cache are set aside, so only the saved mirrors are
  // compared.
  for (const char* name : {"log.txt", "errors.txt"}) mirror.erase(name);
  for (auto it = mirror.begin(); it != mirror.end();)
    it = it->first.rfind("temp/", 0) == 0 ? mirror.erase(it) : std::next(it);
  EXPECT_EQ(mirror, (Tree{{"list00/" + host_ + "/i1.jpg", "jpeg 1"},
                          {"list00/" + host_ + "/i2.jpg", "jpeg 2"},
                          {"list01/" + host_ + "/i1.jpg", "jpeg 1"},
                          {"list01/" + host_ + "/i3.jpg", "jpeg 3"}}));
}

TEST_F(CrawlRun, EmptyListAndMissingFilesAreReported) {
  // An empty list fails like a missing one, with exit code 1. With no accepted extension the run
  // refuses to start with its own message.
  WriteFile(dir_ / "empty.txt", "");
  auto r = Run("Last=" + dir_ / "empty.txt" + "\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "trawlex: [" + dir_ / "empty.txt" + "] Can't open URLs file\n");
  r = Run("Last=" + dir_ / "missing.txt" + "\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Can't open URLs file"), std::string::npos);
  r = Run("Last=" + dir_ / "empty.txt" + "\nAcceptExt=\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "trawlex: No file extensions defined for download!\n");
}

TEST_F(CrawlRun, InputHtmlFileResolvesAgainstTheBaseUrl) {
  const std::string input = dir_ / "saved.htm";
  WriteFile(input, "<img src=\"img/a.jpg\"><a href=\"" + base_ + "i1.jpg\">x</a>");
  auto r = Run("Last=" + input + "\nDownloadType=1\nInclude=\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(Log().find("Input file mode. File: " + input + "\n"), std::string::npos);
  EXPECT_EQ(ReadFile(Out() + "/list.txt"),
            "http://trawlex.invalid/img/a.jpg\n" + base_ + "i1.jpg\n");
  EXPECT_EQ(Count(Log(), "HREF: "), 0u);  // taken from the page cache, never fetched

  // Without a page cache the mode could only fetch the base URL: the run does not start.
  std::filesystem::remove_all(Out());
  std::filesystem::create_directories(Out());
  // A plain file named temp sits where the page cache folder belongs, so the cache can't be made.
  // The run exits 1 and writes no list.
  WriteFile(Out() + "/temp", "a file where the cache folder belongs");
  r = Run("Last=" + input + "\nDownloadType=1\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "trawlex: Can't create output folder: " + Out() + "/temp\n");
  EXPECT_FALSE(Exists(Out() + "/list.txt"));
}

TEST_F(CrawlRun, BrowsableCopyRewritesLinksForOfflineReading) {
  // BrowsableCopy rewrites links for offline reading. Relative links that already fit stay as they
  // are, fragments and off-site links are kept, and a link to a folder gets index.htm added. The
  // url() in the style block is followed too, so bg.gif is saved.
  WriteFile(site_ / "dir/page.htm",
            "<style>body { background-image: url(\"../img/bg.gif\") }</style>"
            "<a href=\"../A.htm#top\">A</a><img src=\"../i1.jpg\"><a href=\"sub/\">s</a>"
            "<a href=\"http://elsewhere.invalid/x.htm\">out</a>");
  WriteFile(site_ / "img/bg.gif", "GIF89a");
  WriteFile(site_ / "dir/sub/index.htm", "<img src=\"../../i2.jpg\">");
  auto r = Run("Last=" + base_ +
               "dir/page.htm\nBrowsableCopy=1\nRecursionDepth=2\nAcceptExt=.jpg .gif\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The shortest way within the host folder.
  EXPECT_EQ(ReadFile(Out() + "/" + host_ + "/dir/page.htm"),
            "<style>body { background-image: url(\"../img/bg.gif\") }</style>"
            "<a href=\"../A.htm#top\">A</a><img src=\"../i1.jpg\"><a href=\"sub/index.htm\">s</a>"
            "<a href=\"http://elsewhere.invalid/x.htm\">out</a>");
  EXPECT_EQ(ReadFile(Out() + "/" + host_ + "/dir/sub/index.htm"), "<img src=\"../../i2.jpg\">");
  EXPECT_EQ(ReadFile(Out() + "/" + host_ + "/img/bg.gif"), "GIF89a");
  EXPECT_TRUE(Exists(Out() + "/" + host_ + "/i1.jpg"));
  EXPECT_NE(Log().find("Page saving : " + base_ + "dir/page.htm  OK\n"), std::string::npos);
}

TEST_F(CrawlRun, FtpTargetsOnlyWithFollowFtp) {
  // An ftp target is handed over either way but fetched only with FollowFtp=1. Without it nothing
  // is saved and errors.txt names no ftp URL.
  TempDir ftp_root;
  WriteFile(ftp_root / "pub/f.jpg", "ftp jpeg");
  testutil::FtpServer ftp(ftp_root.path());
  WriteFile(site_ / "ftp.htm", "<a href=\"" + ftp.Url("/pub/f.jpg") + "\">f</a>");
  const std::string options =
      "Last=" + base_ + "ftp.htm\nInclude=" + base_ + "* " + ftp.Url("/*") + "\n";
  std::string local = Out() + "/" + ftp.Url("/pub/f.jpg").substr(6);
  // The search starts past the output folder's own path, so only the port's colon is turned into
  // an underscore.
  local.replace(local.find(':', Out().size()), 1, "_");
  auto r = Run(options);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(Log().find("-> " + ftp.Url("/pub/f.jpg")), std::string::npos);
  EXPECT_FALSE(Exists(local));
  EXPECT_EQ(ReadFile(Out() + "/errors.txt").find("ftp://"), std::string::npos);

  std::filesystem::remove_all(Out());
  r = Run(options + "FollowFtp=1\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadFile(local), "ftp jpeg");
}

TEST_F(CrawlRun, FailedPageIsLoggedAndTheCrawlGoesOn) {
  WriteFile(site_ / "start.htm",
            "<a href=\"http://127.0.0.1:1/dead.htm\">d</a><a href=\"B.htm\">B</a>");
  auto r = Run("Last=" + base_ + "start.htm\nRecursionDepth=2\nInclude=http://127.0.0.1:*\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(Log().find("HREF: http://127.0.0.1:1/dead.htm  ERROR: http://127.0.0.1:1/dead.htm "
                       "00000007\n"),
            std::string::npos);
  EXPECT_NE(ReadFile(Out() + "/errors.txt").find("\nhttp://127.0.0.1:1/dead.htm\n"),
            std::string::npos);
  EXPECT_NE(Log().find("HREF: " + base_ + "B.htm"), std::string::npos);
}

TEST_F(CrawlRun, UnusableOutputFolderStopsBeforeAnyRequest) {
  // A path that is a file, or that can't be created, stops the run with exit code 1 before any
  // request reaches the server.
  WriteFile(dir_ / "a-file", "not a folder");
  struct Case {
    std::string out_dir, message;
  } cases[] = {
      {dir_ / "a-file", dir_ / "a-file"},
      {"/proc/trawlex-out", "/proc/trawlex-out"},  // cannot be created
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out_dir);
    auto r = Run("OutDir=" + c.out_dir + "\nLast=" + base_ + "A.htm\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "trawlex: Can't create output folder: " + c.message + "\n");
    EXPECT_TRUE(server_->Requests().empty());
  }
}

TEST_F(CrawlRun, EmptyOutDirMeansTheDefaultFolder) {
  TempDir home;
  // An empty OutDir falls back to trawlexout under HOME, which points at the test's own folder
  // here.
  WriteFile(dir_ / "run.ini",
            "[Options]\nOutDir=\nQuiet=1\nLast=" + base_ + "i1.jpg\nAcceptExt=.jpg\n");
  auto r = RunCommand({TRAWLEX_BIN, dir_ / "run.ini"}, {"HOME=" + home.path()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadFile(home / "trawlexout/" + host_ + "/i1.jpg"), "jpeg 1");
}

TEST_F(CrawlRun, StartFileThatCannotBeReadWhole) {
  // A start file that never ends, that is a folder, or that is longer than MaxPageSize (10 bytes
  // here) is refused with exit 1, and no request is made.
  WriteFile(dir_ / "urls.txt", base_ + "i1.jpg\n");
  struct Case {
    std::string last, extra;
  } cases[] = {
      {"/dev/zero", ""},                        // endless
      {dir_.path(), ""},                        // a folder
      {dir_ / "urls.txt", "MaxPageSize=10\n"},  // beyond the cap
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last);
    auto r = Run("Last=" + c.last + "\n" + c.extra);
    EXPECT_EQ(r.exit_code, 1);
    std::string path = c.last;
    EXPECT_EQ(r.err, "trawlex: [" + path + "] Can't open file\n");
    EXPECT_TRUE(server_->Requests().empty());
  }
}

TEST_F(CrawlRun, ReadOnlySettingsStillRunAListAndSaySoOnce) {
  // With a read-only settings file the run still works through the whole list. It says once in the
  // log that its progress can't be stored, and leaves the file unchanged.
  const std::string list = dir_ / "urls.txt";
  WriteFile(list, base_ + "i1.jpg\n" + base_ + "i2.jpg\n");
  WriteFile(dir_ / "run.ini", "[Options]\nLast=" + list + "\nQuiet=1\nOutDir=" + Out() +
                                  "\nAcceptExt=.jpg\nInclude=" + base_ + "*\n");
  chmod((dir_ / "run.ini").c_str(), 0444);
  const std::string before = ReadFile(dir_ / "run.ini");
  auto r = RunCommand({TRAWLEX_BIN, dir_ / "run.ini"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Count(Log(), "Can't write " + dir_ / "run.ini" +
                             ": the list will start over when it is run again\n"),
            1u);
  EXPECT_EQ(ReadFile(dir_ / "run.ini"), before);
  EXPECT_EQ(ReadFile(Out() + "/" + host_ + "/i2.jpg"), "jpeg 2");
}

TEST_F(CrawlRun, ContinuedListAddsToTheFilesList) {
  const std::string list = dir_ / "urls.txt";
  WriteFile(list, base_ + "i1.jpg\n" + base_ + "i2.jpg\n" + base_ + "i3.jpg\n");
  // With DownloadType=1 the first run lists all three lines.
  auto r = Run("Last=" + list + "\nDownloadType=1\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string all = base_ + "i1.jpg\n" + base_ + "i2.jpg\n" + base_ + "i3.jpg\n";
  EXPECT_EQ(ReadFile(Out() + "/list.txt"), all);

  // Killed after the first line: the second run adds the other two.
  WriteFile(Out() + "/list.txt", base_ + "i1.jpg\n");
  // Copies the URLListCRC line the first run wrote back, newline included, so the resumed run sees
  // an unchanged list.
  std::string ini = ReadFile(dir_ / "run.ini");
  const size_t crc = ini.find("URLListCRC=");
  ASSERT_NE(crc, std::string::npos);
  r = Run(ini.substr(crc, ini.find('\n', crc) - crc + 1) + "LastURLListIdx=1\nLast=" + list +
          "\nDownloadType=1\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadFile(Out() + "/list.txt"), all);

  // Any other run starts the list over.
  r = Run("Last=" + base_ + "A.htm\nDownloadType=1\n");
  EXPECT_EQ(ReadFile(Out() + "/list.txt"), base_ + "i1.jpg\n" + base_ + "i2.jpg\n");
}

TEST_F(CrawlRun, SavedFilesHonourTheUmask) {
  // Saved targets and browsable pages get 0666 without the umask bits, as TempFile::CreationMode
  // gives: 077 leaves 0600 and 022 leaves 0644.
  struct Case {
    const char* umask;
    mode_t mode;
  } cases[] = {{"077", 0600}, {"022", 0644}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.umask);
    std::filesystem::remove_all(Out());
    WriteFile(dir_ / "run.ini", "[Options]\nLast=" + base_ + "A.htm\nQuiet=1\nOutDir=" + Out() +
                                    "\nAcceptExt=.jpg\nInclude=" + base_ + "*\nBrowsableCopy=1\n");
    auto r = RunCommand(
        {"/bin/sh", "-c",
         std::string("umask ") + c.umask + "; exec " TRAWLEX_BIN " " + dir_ / "run.ini"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (const std::string name : {"/i1.jpg", "/A.htm"}) {
      struct stat st {};
      ASSERT_EQ(stat((Out() + "/" + host_ + name).c_str(), &st), 0) << name;
      EXPECT_EQ(st.st_mode & 0777, c.mode) << name;
    }
  }
}

// A run killed in the middle of a download leaves its temporary behind. The next run sweeps it
// away and saves big.jpg whole. TempFile::IsTempName decides what counts as a temporary.
TEST(KilledRun, LeavesNoTemporaryAfterTheNextRun) {
  TempDir dir, site;
  WriteFile(site / "page.htm", "<img src='big.jpg'><img src='small.jpg'>");
  WriteFile(site / "small.jpg", "small");
  const std::string big(4000, 'b');
  // The first request of big.jpg stalls after 1000 bytes; later ones get it whole.
  testutil::HttpServer server(
      R"({"/big.jpg": {"type": "image/jpeg", "stall_first": 1000, "body": ")" + big + R"("}})",
      site.path());
  const std::string host = "127.0.0.1_" + std::to_string(server.port());
  const std::string out = dir / "out";
  WriteFile(dir / "run.ini", "[Options]\nLast=" + server.Url("/page.htm") +
                                 "\nQuiet=1\nOutDir=" + out +
                                 "\nAcceptExt=.jpg\nInclude=" + server.Url("/*") + "\nThreads=2\n");
  // Walks the whole output tree, so a temporary in any host folder is found.
  auto temporaries = [&] {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::recursive_directory_iterator(out))
      if (platform::TempFile::IsTempName(e.path().filename().string()))
        found.push_back(e.path().string());
    return found;
  };
  {
    testutil::ServerProcess run({TRAWLEX_BIN, dir / "run.ini"}, false);
    // Killed (SIGKILL) as it goes out of scope, while big.jpg is half-way.
    auto ready = [&] {
      // Ready once small.jpg is saved and exactly one temporary exists, the one for the
      // half-downloaded big.jpg.
      return Exists(out + "/" + host + "/small.jpg") && temporaries().size() == 1;
    };
    for (int i = 0; i < 1000 && !ready(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(ready());
  }
  // The temporary was never renamed, so the target's name doesn't exist yet.
  EXPECT_FALSE(Exists(out + "/" + host + "/big.jpg"));
  auto r = RunCommand({TRAWLEX_BIN, dir / "run.ini"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The leftover is older than this second process, so its sweep of the folder removes it.
  EXPECT_TRUE(temporaries().empty());
  EXPECT_EQ(ReadFile(out + "/" + host + "/big.jpg"), big);
  EXPECT_EQ(ReadFile(out + "/" + host + "/small.jpg"), "small");
}

// The designed order of an uncached page without pages fetched ahead: the check, the pause, the
// HREF line, then the GET, so a run stuck on a slow page shows that page as its last line.
TEST(PageOrder, CheckPauseHrefThenGet) {
  // PageThreads=1 means no page is fetched ahead, so the slow page's order of steps shows on its
  // own.
  TempDir dir;
  testutil::HttpServer server(
      R"({"/slow.htm": {"type": "text/html", "delay": 1.5, "body": "<html>slow</html>"}})");
  WriteFile(dir / "run.ini", "[Options]\nQuiet=1\nLast=" + server.Url("/slow.htm") +
                                 "\nOutDir=" + dir / "out" +
                                 "\nAcceptExt=.jpg\nPageThreads=1\nPageCheck=1\nPagePause=100\n");
  // Runs in the background so the test can watch the server's record and the log while the page is
  // slow to answer.
  auto run = std::async(std::launch::async, [&] {
    return RunCommand({TRAWLEX_BIN, dir / "run.ini"});
  });
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  auto recorded = [&](const std::string& method) {
    for (const testutil::Request& r : server.Requests())
      if (r.method == method) return true;
    return false;
  };
  // Waits for the page check's HEAD, then for the HREF line. The 90 ms lower bound is measured
  // against the 100 ms PagePause.
  while (!recorded("HEAD") && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const auto head_answered = Clock::now();
  const std::string href = "HREF: " + server.Url("/slow.htm");
  while (ReadFile(dir / "out/log.txt").find(href) == std::string::npos && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const auto href_logged = Clock::now();
  // The HREF line is there while the GET is still being answered, after the pause.
  EXPECT_FALSE(recorded("GET"));
  EXPECT_GE(href_logged - head_answered, std::chrono::milliseconds(90));
  EXPECT_EQ(run.get().exit_code, 0);
  EXPECT_TRUE(recorded("GET"));
}

// A URL whose request failed is asked once in a run, however many links lead to it.
TEST(FailedUrls, AreAskedOnceAndReportedOnce) {
  // Five pages each link missing.htm twice (once with a fragment) and gone.jpg. Both with and
  // without PageCheck, each URL is fetched with GET once and listed once in errors.txt.
  TempDir dir, site;
  std::string index = "<html>";
  for (int i = 0; i < 5; ++i) {
    const std::string name = "p" + std::to_string(i) + ".htm";
    index += "<a href='" + name + "'>p</a>";
    WriteFile(site / name,
              "<a href='missing.htm'>m</a><a href='missing.htm#x'>m</a>"
              "<img src='gone.jpg'><a href='index.htm'>i</a>");
  }
  WriteFile(site / "index.htm", index + "<a href='missing.htm'>m</a></html>");
  testutil::HttpServer server("{}", site.path());
  for (const char* check : {"0", "1"}) {
    SCOPED_TRACE(std::string("PageCheck=") + check);
    const std::string out = dir / ("out" + std::string(check));
    WriteFile(dir / "run.ini",
              "[Options]\nQuiet=1\nLast=" + server.Url("/index.htm") + "\nOutDir=" + out +
                  "\nAcceptExt=.jpg\nRecursionDepth=4\nPageCheck=" + check + "\nPagePause=0\n");
    // One server serves both runs, so only requests past this index belong to the current run.
    const size_t before = server.Requests().size();
    ASSERT_EQ(RunCommand({TRAWLEX_BIN, dir / "run.ini"}).exit_code, 0);
    const std::vector<testutil::Request> all = server.Requests();
    size_t missing = 0, gone = 0;
    for (size_t i = before; i < all.size(); ++i) {
      // Each bool adds 0 or 1.
      missing += all[i].target == "/missing.htm" && all[i].method == "GET";
      gone += all[i].target == "/gone.jpg" && all[i].method == "GET";
    }
    EXPECT_EQ(missing, 1u);
    EXPECT_EQ(gone, 1u);
    const std::string errors = ReadFile(out + "/errors.txt");
    EXPECT_EQ(Count(errors, "/missing.htm\n"), 1u) << errors;
    EXPECT_EQ(Count(errors, "/gone.jpg\n"), 1u) << errors;
  }
}

// A fully linked site at an unlimited depth: every page scanned once, quickly, and the same saved
// tree as a depth that reaches every page.
TEST(UnlimitedDepth, ScansEachPageOnceAndSavesWhatADeepCrawlSaves) {
  // Twelve pages, each linking all twelve pages and its own image.
  TempDir dir, site;
  constexpr int kPages = 12;
  for (int i = 0; i < kPages; ++i) {
    std::string page = "<html><img src='i" + std::to_string(i) + ".jpg'>";
    for (int j = 0; j < kPages; ++j) page += "<a href='p" + std::to_string(j) + ".htm'>p</a>";
    WriteFile(site / ("p" + std::to_string(i) + ".htm"), page + "</html>");
    WriteFile(site / ("i" + std::to_string(i) + ".jpg"), "image " + std::to_string(i));
  }
  testutil::HttpServer server("{}", site.path());
  std::map<std::string, Tree> trees;
  // Unlimited with the default revisits, against a depth that reaches every page (without
  // revisits there, which at depth 12 would take 12! paths).
  for (const char* depth : {"-1", "12"}) {
    SCOPED_TRACE(depth);
    const bool unlimited = std::string(depth) == "-1";
    const std::string out = dir / ("out" + std::string(depth));
    WriteFile(dir / "run.ini", "[Options]\nQuiet=1\nLast=" + server.Url("/p0.htm") +
                                   "\nOutDir=" + out + "\nAcceptExt=.jpg\nRecursionDepth=" + depth +
                                   "\nRevisitPages=" + (unlimited ? "1" : "0") +
                                   "\nPageCheck=0\nPagePause=0\nBrowsableCopy=1\n");
    // timeout stops a run past 60 s, which gives a nonzero exit code.
    ASSERT_EQ(RunCommand({"timeout", "60", TRAWLEX_BIN, dir / "run.ini"}).exit_code, 0);
    // One scan per page: one HREF line each.
    EXPECT_EQ(Count(ReadFile(out + "/log.txt"), "\nHREF: "), static_cast<size_t>(kPages));
    Tree tree;
    for (const auto& [name, bytes] : testutil::ReadTree(out))
      if (name.rfind("temp/", 0) != 0 && name != "log.txt" && name != "errors.txt")
        tree.emplace(name.substr(name.find('/') + 1), bytes);
    trees[depth] = tree;
  }
  // 12 pages plus 12 images, since BrowsableCopy saves the pages too.
  EXPECT_EQ(trees["-1"].size(), static_cast<size_t>(2 * kPages));
  EXPECT_EQ(trees["-1"], trees["12"]);
}

// MaxFileSize ends a download that passes it; below MinFreeSpace no target is taken at all.
TEST(FileLimits, LargeFilesFailAndALowDiskStopsTheTargets) {
  // The endless body never ends, so only a limit can stop that download.
  TempDir dir;
  testutil::HttpServer server(R"({"/p.htm": {"type": "text/html",
      "body": "<img src='endless.jpg'><img src='small.jpg'>"},
      "/endless.jpg": {"type": "image/jpeg", "endless": true},
      "/small.jpg": {"type": "image/jpeg", "body": "small"}})");
  const std::string host = "127.0.0.1_" + std::to_string(server.port());
  // A 100000-byte cap stops the endless download, and the small image is still saved. A free-space
  // floor of 2000000000 MiB stops every target, so neither image is saved.
  struct Case {
    std::string options;
    bool small_saved;
    std::string log_has;
  } cases[] = {
      {"MaxFileSize=100000\n", true,
       "Not saved (larger than MaxFileSize): " + server.Url("/endless.jpg")},
      {"MinFreeSpace=2000000000\n", false,
       "is below MinFreeSpace (2000000000 MiB): no more targets"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string out = dir / "out";
    std::filesystem::remove_all(out);
    WriteFile(dir / "run.ini", "[Options]\n" + c.options + "Quiet=1\nLast=" + server.Url("/p.htm") +
                                   "\nOutDir=" + out + "\nAcceptExt=.jpg\nThreads=2\n");
    ASSERT_EQ(RunCommand({"timeout", "60", TRAWLEX_BIN, dir / "run.ini"}).exit_code, 0);
    const std::string log = ReadFile(out + "/log.txt");
    EXPECT_EQ(Count(log, c.log_has), 1u) << log;
    EXPECT_FALSE(Exists(out + "/" + host + "/endless.jpg"));
    EXPECT_EQ(Exists(out + "/" + host + "/small.jpg"), c.small_saved);
    // Checks that the run left no .trawlex- temporary behind.
    for (const auto& e : std::filesystem::recursive_directory_iterator(out))
      EXPECT_NE(e.path().filename().string().rfind(".trawlex-", 0), 0u) << e.path();
  }
}

// Pages come compressed when the server likes: they are decoded and scanned, and the page limit
// holds for the decoded bytes, so a small compressed page cannot grow without end.
TEST(CompressedPages, AreDecodedScannedAndCut) {
  TempDir dir;
  // z.htm is sent gzipped; bomb.htm is a body of 268435456 zero bytes sent gzipped.
  testutil::HttpServer server(R"({"/z.htm": {"type": "text/html", "gzip": true,
      "body": "<html><img src='in-gzip.jpg'></html>"},
      "/in-gzip.jpg": {"type": "image/jpeg", "body": "jpeg"},
      "/bomb.htm": {"type": "text/html", "gzip_zeros": 268435456}})");
  const std::string out = dir / "out";
  WriteFile(dir / "run.ini", "[Options]\nQuiet=1\nLast=" + server.Url("/z.htm") +
                                 "\nOutDir=" + out + "\nAcceptExt=.jpg\nPageCheck=0\n");
  ASSERT_EQ(RunCommand({TRAWLEX_BIN, dir / "run.ini"}).exit_code, 0);
  EXPECT_EQ(ReadFile(out + "/127.0.0.1_" + std::to_string(server.port()) + "/in-gzip.jpg"), "jpeg");
  for (const testutil::Request& r : server.Requests()) {
    if (r.target == "/z.htm") {
      // Every request for z.htm must offer gzip in Accept-Encoding.
      EXPECT_NE(r.Header("Accept-Encoding").find("gzip"), std::string::npos);
    }
  }
  // 256 MiB of zeros in about 256 kB of gzip, against a page limit of 1 MiB.
  WriteFile(dir / "run.ini", "[Options]\nQuiet=1\nLast=" + server.Url("/bomb.htm") + "\nOutDir=" +
                                 out + "\nAcceptExt=.jpg\nPageCheck=0\nMaxPageSize=1048576\n");
  // Given a longer timeout; the run must stop at the 1048576-byte cap and log the cut.
  ASSERT_EQ(RunCommand({"timeout", "120", TRAWLEX_BIN, dir / "run.ini"}).exit_code, 0);
  EXPECT_NE(ReadFile(out + "/log.txt").find("CUT at 1048576 bytes"), std::string::npos);
}

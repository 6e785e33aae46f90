/*
 * Tests the transfer functions against local HTTP, proxy and FTP servers started per test. The
 * fixture holds a temporary folder and Settings. Each test edits the Settings, and O() turns them
 * into TransferOptions at the call, so edits must come before the call they affect. Results are
 * curl codes, with 0 for success, or -1 and the file limit codes. The file tests check that a
 * failure keeps an existing file and leaves no partial or temporary file, by counting the folder's
 * entries.
 */
#include "trawlex/transfer/transfer.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "test_servers.h"
#include "trawlex/config/settings.h"

using namespace trawlex;
using testutil::ReadFile;

namespace {

class TransferTest : public ::testing::Test {
 protected:
  // Built anew on each call, so options taken once keep the Settings of that moment.
  TransferOptions O() const { return TransferOptionsOf(s_); }
  testutil::TempDir dir_;
  Settings s_;
};

// Counts every entry directly in dir, files and folders alike, without going below them.
size_t FilesIn(const std::string& dir) {
  size_t n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

}  // namespace

TEST_F(TransferTest, SendsUserAgentAndHeaderLinesInOrderAndFollowsRedirections) {
  testutil::HttpServer server(R"({
    "/start": {"redirect": "/page"}, "/page": {"body": "<html>ok</html>", "type": "text/html"}
  })");
  s_.UserAgent = "TestAgent/1";
  s_.extra_headers = {"X-One: 1", "X-Two: 2", "X-Three: 3"};
  std::string data;
  // /start answers with a redirection, so the server sees two requests.
  ASSERT_EQ(DownloadToMemory(server.Url("/start"), data, O()), 0);
  EXPECT_EQ(data, "<html>ok</html>");
  EXPECT_EQ(data.c_str()[data.size()], '\0');
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, "/page");
  // The first request and the redirected one both carry the agent and the X- lines in the
  // configured order.
  for (const auto& r : requests) {
    EXPECT_EQ(r.Header("User-Agent"), "TestAgent/1");
    std::vector<std::string> extra;
    for (const auto& [k, v] : r.headers)
      if (k.rfind("X-", 0) == 0) extra.push_back(k + ": " + v);
    EXPECT_EQ(extra, (std::vector<std::string>{"X-One: 1", "X-Two: 2", "X-Three: 3"}));
  }
}

TEST_F(TransferTest, BlanksAndHighBytesArePercentEncodedOnTheWire) {
  testutil::HttpServer server(R"({"/my%20photo%E9.jpg": {"body": "jpeg", "type": "image/jpeg"}})");
  std::string data;
  // The URL holds a blank and the byte 0xE9. The server knows only the encoded path, so a 0 result
  // shows both were encoded.
  ASSERT_EQ(DownloadToMemory(server.Url("/my photo\xe9.jpg"), data, O()), 0);
  EXPECT_EQ(data, "jpeg");
}

TEST_F(TransferTest, EmptyBodyIsSavedAndAnErrorStatusIsAFailure) {
  testutil::HttpServer server(R"({
    "/empty": {"body": "", "type": "text/plain"},
    "/missing": {"status": 404, "body": "custom 404", "type": "text/html"},
    "/broken": {"status": 500, "body": "oops", "type": "text/html"}
  })");
  // Preset so the test sees an empty body replace old contents.
  std::string data = "stale";
  ASSERT_EQ(DownloadToMemory(server.Url("/empty"), data, O()), 0);
  EXPECT_EQ(data, "");
  ASSERT_EQ(DownloadToFile(server.Url("/empty"), dir_ / "empty.bin", O()), 0);
  EXPECT_TRUE(testutil::Exists(dir_ / "empty.bin"));
  EXPECT_EQ(ReadFile(dir_ / "empty.bin"), "");
  for (const char* target : {"/missing", "/broken"}) {
    SCOPED_TRACE(target);
    data = "untouched";
    // 404 and 500 both fail with CURLE_HTTP_RETURNED_ERROR, and the error body is not stored.
    EXPECT_EQ(DownloadToMemory(server.Url(target), data, O()), CURLE_HTTP_RETURNED_ERROR);
    EXPECT_EQ(data, "untouched");
    EXPECT_EQ(DownloadToFile(server.Url(target), dir_ / "error.htm", O()),
              CURLE_HTTP_RETURNED_ERROR);
  }
  // Only empty.bin remains: no error.htm and no temporary.
  EXPECT_EQ(FilesIn(dir_.path()), 1u);  // no error page, no temporary left behind
}

TEST_F(TransferTest, FailedTransferLeavesAnExistingFileUntouched) {
  testutil::WriteFile(dir_ / "kept.jpg", "old bytes");
  // A free port has no listener, so the connection fails.
  int port = testutil::FreePort();
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/kept.jpg";
  EXPECT_EQ(DownloadToFile(url, dir_ / "kept.jpg", O()), CURLE_COULDNT_CONNECT);
  EXPECT_EQ(ReadFile(dir_ / "kept.jpg"), "old bytes");
  std::string data = "untouched";
  EXPECT_EQ(DownloadToMemory(url, data, O()), CURLE_COULDNT_CONNECT);
  EXPECT_EQ(data, "untouched");
  EXPECT_EQ(FilesIn(dir_.path()), 1u);
  // A path inside a missing folder gives -1.
  EXPECT_EQ(DownloadToFile(url, dir_ / "no/folder/x.jpg", O()), -1);
}

TEST_F(TransferTest, StalledServerEndsAsAFailure) {
  testutil::HttpServer server(R"({"/stall": {"body": "never sent", "stall": 30}})");
  // With one second of low speed allowed, the 30-second stall ends as a timeout long before the
  // body would come.
  s_.limits.low_speed_time_s = 1;
  testutil::WriteFile(dir_ / "s.bin", "old");
  EXPECT_EQ(DownloadToFile(server.Url("/stall"), dir_ / "s.bin", O()), CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(ReadFile(dir_ / "s.bin"), "old");
  EXPECT_EQ(FilesIn(dir_.path()), 1u);
}

TEST_F(TransferTest, RedirectionLoopEndsAsAFailure) {
  testutil::HttpServer server(R"({"/a": {"redirect": "/b"}, "/b": {"redirect": "/a"}})");
  std::string data;
  EXPECT_EQ(DownloadToMemory(server.Url("/a"), data, O()), CURLE_TOO_MANY_REDIRECTS);
  // 31 requests: the first one plus 30 followed redirections before the limit ends the loop.
  EXPECT_EQ(server.Requests().size(), 31u);
}

TEST_F(TransferTest, LocalFilesAreNeverRead) {
  testutil::WriteFile(dir_ / "secret.txt", "secret");
  std::string data;
  // A file: URL fails and data stays empty, so the local file is not read.
  EXPECT_NE(DownloadToMemory("file://" + dir_ / "secret.txt", data, O()), 0);
  EXPECT_EQ(data, "");
}

TEST_F(TransferTest, QueryContentTypeReportsTheFinalHeaderAsSent) {
  testutil::HttpServer server(R"({
    "/a": {"type": "text/html; charset=UTF-8"}, "/none": {}, "/moved": {"redirect": "/a",
    "type": "text/plain"}, "/gone": {"status": 404, "type": "text/html"}
  })");
  s_.UserAgent = "TestAgent/1";
  s_.extra_headers = {"Cookie: session=1"};
  std::string type;
  ASSERT_EQ(QueryContentType(server.Url("/a"), type, O()), 0);
  EXPECT_EQ(type, "text/html; charset=UTF-8");
  type = "unchanged";
  // /none sends no Content-Type, which gives -1 and leaves type as it was.
  EXPECT_EQ(QueryContentType(server.Url("/none"), type, O()), -1);
  EXPECT_EQ(type, "unchanged");
  ASSERT_EQ(QueryContentType(server.Url("/moved"), type, O()), 0);
  EXPECT_EQ(type, "text/html; charset=UTF-8");                     // the final response decides
  ASSERT_EQ(QueryContentType(server.Url("/gone"), type, O()), 0);  // the status does not matter
  EXPECT_EQ(type, "text/html");
  // Every request, redirections included, is a HEAD with the agent and the header line.
  for (const auto& r : server.Requests()) {
    EXPECT_EQ(r.method, "HEAD");
    EXPECT_EQ(r.Header("User-Agent"), "TestAgent/1");
    EXPECT_EQ(r.Header("Cookie"), "session=1");
  }
  TransferOptions refusing = O();
  refusing.allow_redirect = [](const std::string&, const std::string&) { return false; };
  // A redirection refused by the hook gives -1.
  EXPECT_EQ(QueryContentType(server.Url("/moved"), type, refusing), -1);
}

TEST_F(TransferTest, ProxyCarriesTheRequestWhenEnabled) {
  testutil::HttpServer server(R"({"/p": {"body": "via proxy", "type": "text/plain"}})");
  testutil::ProxyServer proxy;
  s_.EnableProxy = 1;
  s_.Proxy = "127.0.0.1:" + std::to_string(proxy.port());
  // proxy_mode is derived from Proxy and must be set again whenever Proxy changes.
  s_.proxy_mode = ProxyModeOf(s_.Proxy);
  std::string data;
  ASSERT_EQ(DownloadToMemory(server.Url("/p"), data, O()), 0);
  EXPECT_EQ(data, "via proxy");
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The proxy adds a Via header naming itself, so its presence shows the request went through it.
  EXPECT_NE(requests[0].Header("Via").find("tinyproxy"), std::string::npos);

  // A path-like value gives no address: the request goes direct.
  s_.Proxy = "c:\\proxy";
  s_.proxy_mode = ProxyModeOf(s_.Proxy);
  ASSERT_EQ(DownloadToMemory(server.Url("/p"), data, O()), 0);
  EXPECT_EQ(server.Requests().back().Header("Via"), "");
}

TEST_F(TransferTest, FtpSendsNeitherUserAgentNorHeaderLines) {
  testutil::TempDir root;
  testutil::WriteFile(root / "pub/file.zip", "zip bytes");
  testutil::FtpServer ftp(root.path());
  s_.UserAgent = "TestAgent/1";
  s_.extra_headers = {"X-One: 1"};
  std::string data;
  ASSERT_EQ(FtpDownloadToMemory(ftp.Url("/pub/file.zip"), data, O()), 0);
  EXPECT_EQ(data, "zip bytes");
  ASSERT_EQ(FtpDownloadToFile(ftp.Url("/pub/file.zip"), dir_ / "file.zip", O()), 0);
  EXPECT_EQ(ReadFile(dir_ / "file.zip"), "zip bytes");
  // A missing file fails, and no file is left in its place.
  EXPECT_NE(FtpDownloadToFile(ftp.Url("/pub/missing.zip"), dir_ / "missing.zip", O()), 0);
  EXPECT_FALSE(testutil::Exists(dir_ / "missing.zip"));
  // The server's command log must show the download but neither the agent nor the header line.
  std::string commands = ftp.Commands();
  EXPECT_NE(commands.find("RETR"), std::string::npos);
  EXPECT_EQ(commands.find("TestAgent"), std::string::npos);
  EXPECT_EQ(commands.find("X-One"), std::string::npos);
}

// Header lines go to the original URL's origin (scheme, host and port) only.
TEST_F(TransferTest, HeaderLinesStayWithTheOriginalOrigin) {
  testutil::HttpServer other(R"({"/there": {"body": "there", "type": "text/plain"}})");
  const std::string other_port = std::to_string(other.port());
  testutil::HttpServer server(R"({"/to-other-port": {"redirect": "http://127.0.0.1:)" + other_port +
                              R"(/there"}, "/to-localhost": {"redirect": "http://localhost:)" +
                              other_port + R"(/there"}, "/same": {"redirect": "/here"},
                              "/here": {"body": "here", "type": "text/plain"}})");
  s_.extra_headers = {"X-Secret: 1"};
  struct Case {
    std::string start;
    bool second_gets_header;
  } cases[] = {{"/to-other-port", false}, {"/to-localhost", false}, {"/same", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    std::string data;
    ASSERT_EQ(DownloadToMemory(server.Url(c.start), data, O()), 0);
    const auto asked = server.Requests();
    // Searches from the newest request, since the server keeps the requests of earlier cases.
    const auto start = std::find_if(asked.rbegin(), asked.rend(), [&](const testutil::Request& r) {
      return r.target == c.start;
    });
    ASSERT_NE(start, asked.rend());
    EXPECT_EQ(start->Header("X-Secret"), "1");  // the original URL gets its lines
    // The redirection's target: on another port or host name, none.
    const auto second = c.second_gets_header ? asked : other.Requests();
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second.back().Header("X-Secret"), c.second_gets_header ? "1" : "");
  }
}

// A file transfer ends when it passes its size limit or the free-space floor: nothing is saved
// and no temporary is left.
TEST_F(TransferTest, FileLimitsEndATransferAndSaveNothing) {
  testutil::HttpServer server(R"({"/endless.jpg": {"type": "image/jpeg", "endless": true},
                                  "/small.jpg": {"type": "image/jpeg", "body": "small"}})");
  // "too large" stops the endless body past 100000 bytes. "no room" reports 2^19 = 524288 bytes
  // free against a floor of 2^20 = 1048576. "within both" sends 5 bytes under a limit of 100, with
  // 2^30 free.
  struct Case {
    std::string name;
    std::string target;
    uint64_t max_bytes;
    uint64_t min_free;
    std::optional<uint64_t> free;  // what the file system is said to have
    int result;
  } cases[] = {
      {"too large", "/endless.jpg", 100000, 0, std::nullopt, kFileTooLarge},
      {"no room", "/endless.jpg", 0, 1 << 20, uint64_t{1} << 19, kFreeSpaceLow},
      {"within both", "/small.jpg", 100, 1 << 20, uint64_t{1} << 30, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TransferOptions o = O();
    o.max_file_bytes = c.max_bytes;
    o.min_free_bytes = c.min_free;
    // The hook answers the free-space query with the case's value, whatever the real disk holds.
    o.free_bytes = [&](const std::string&) { return c.free; };
    const std::string path = dir_ / (c.name + ".jpg");
    EXPECT_EQ(DownloadToFile(server.Url(c.target), path, o), c.result);
    // The target exists only after a success.
    EXPECT_EQ(testutil::Exists(path), c.result == 0);
  }
  EXPECT_EQ(FilesIn(dir_.path()), 1u);  // the one saved file; no temporary
  // kFileTooLarge's text names the MaxFileSize setting.
  EXPECT_EQ(TransferErrorText(kFileTooLarge, {}), "larger than MaxFileSize");
}

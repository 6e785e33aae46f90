// The remote control's parts on their own: request reading and parsing, the response header,
// pages, sessions, the status page and what a job changes.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "test_util.h"
#include "trawlex/config/run_state.h"
#include "trawlex/remote/http_request.h"
#include "trawlex/remote/job_json.h"
#include "trawlex/remote/job_queue.h"
#include "trawlex/remote/jobs.h"
#include "trawlex/remote/page_files.h"
#include "trawlex/remote/redis_queue.h"
#include "trawlex/remote/remote_control.h"

using namespace trawlex;
using namespace trawlex::remote;
using testutil::TempDir;
using testutil::WriteFile;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Parsing yields the raw pairs and decoding turns them into text, and the result is flattened to
// plain pairs so whole lists can be compared.
Pairs Decoded(const std::string& request) {
  Pairs pairs;
  for (const RequestParam& p : DecodeParameters(ParseParameters(request)))
    pairs.emplace_back(p.name, p.value);
  return pairs;
}

}  // namespace

TEST(RemoteRequest, PathOfTheRequestLine) {
  // The method is matched without regard to case, extra spaces are skipped, and the path ends at
  // '?'. A request line without a path still yields "", while PUT, a missing protocol part or an
  // empty request yield no path.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"GET /main.htm HTTP/1.1\r\n\r\n", "/main.htm"},
      {"GET /?login=a&pass=b HTTP/1.1\r\n\r\n", "/"},
      {"get /x HTTP/1.0\r\n\r\n", "/x"},
      {"POST   /auth.php HTTP/1.1\r\n", "/auth.php"},
      {"GET /a+b HTTP/1.1\r\n", "/a+b"},  // the path keeps its plus signs
      {"GET ?x=1 HTTP/1.1\r\n", ""},
      {"PUT /x HTTP/1.1\r\n\r\n", std::nullopt},
      {"GET /cut-off", std::nullopt},
      {"GET    ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [request, path] : cases) EXPECT_EQ(ParseRequestPath(request), path) << request;
}

TEST(RemoteRequest, Completeness) {
  const std::string post = "POST /addurl.php HTTP/1.1\r\nContent-Length: 5\r\n\r\n";
  // A GET is complete at its blank line. A POST is complete only when its body length equals
  // Content-Length, and the header name is matched in any case with its value trimmed of spaces
  // and tabs.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"GET / HTTP/1.1\r\nHost: x\r\n", false},
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", true},
      {"gEt / HTTP/1.1\r\n\r\n", true},
      {post + "abcd", false},
      {post + "abcde", true},
      {post + "abcdef", false},  // one byte more than announced: only silence or a close ends it
      {"POST / HTTP/1.1\r\ncontent-length:\t 0 \r\n\r\n", true},
      {"POST / HTTP/1.1\r\n\r\nabc", false},  // no Content-Length
      {"HEAD / HTTP/1.1\r\n\r\n", false},
      {"GETX / HTTP/1.1\r\n\r\n", false},
  };
  for (const auto& [request, complete] : cases)
    EXPECT_EQ(IsRequestComplete(request), complete) << request;
}

TEST(RemoteRequest, Parameters) {
  // An empty value, an empty name or a value holding a second '=' drops its pair, though "a==b"
  // still gives a=b. A %00 cuts the value, broken escapes stay as written, and a POST reads only
  // its body.
  const std::vector<std::pair<std::string, Pairs>> cases = {
      {"GET /?login=a&pass=b HTTP/1.1\r\n\r\n", {{"login", "a"}, {"pass", "b"}}},
      {"POST /addurl.php HTTP/1.1\r\nContent-Length: 45\r\n\r\n"
       "urlstr=ftp%3A%2F%2Fhost%2F&extensions=.jpg+.gif",
       {{"urlstr", "ftp://host/"}, {"extensions", ".jpg .gif"}}},
      // A query keeps its plus signs until it is split, as a body does.
      {"GET /addurl.php?extensions=.jpg+.gif&x=1 HTTP/1.1\r\n\r\n",
       {{"extensions", ".jpg .gif"}, {"x", "1"}}},
      {"GET /?a=%2B+b HTTP/1.1\r\n\r\n", {{"a", "+ b"}}},
      {"GET /?a=1&&b=2 HTTP/1.1\r\n\r\n", {{"a", "1"}, {"b", "2"}}},
      {"GET /?a=&b=2 HTTP/1.1\r\n\r\n", {{"b", "2"}}},
      {"GET /?a=b=c HTTP/1.1\r\n\r\n", {}},
      {"GET /?a==b&=c HTTP/1.1\r\n\r\n", {{"a", "b"}}},
      {"GET /?a=x%00y&b=%00 HTTP/1.1\r\n\r\n", {{"a", "x"}}},  // a zero byte ends the value
      {"GET /?a=50%&b=%4 HTTP/1.1\r\n\r\n", {{"a", "50%"}, {"b", "%4"}}},
      {"GET /? HTTP/1.1\r\n\r\n", {}},
      {"GET /?a=1", {}},                                 // the target never ends
      {"POST /?a=1 HTTP/1.1\r\n\r\nb=2", {{"b", "2"}}},  // a POST's query is not read
      {"OPTIONS /?a=1 HTTP/1.1\r\n\r\n", {}},
  };
  for (const auto& [request, pairs] : cases) EXPECT_EQ(Decoded(request), pairs) << request;
}

TEST(RemoteRequest, FindParameterTakesTheFirstAndReadsLeadingIntegers) {
  // Of the two "n" entries the first wins, and a number is read from the digits after leading
  // spaces. "4294967295" stored in int32_t reads back as that value once cast to uint32_t, and
  // "abc" gives 0 yet counts as found.
  const ParamTable table = {{"n", "  -42px"}, {"n", "7"}, {"big", "4294967295"}, {"t", "abc"}};
  std::string text;
  int32_t number = 99;
  EXPECT_TRUE(FindParameter("n", table, &number));
  EXPECT_EQ(number, -42);
  EXPECT_TRUE(FindParameter("big", table, &number));
  EXPECT_EQ(static_cast<uint32_t>(number), 4294967295u);
  EXPECT_TRUE(FindParameter("t", table, &number));
  EXPECT_EQ(number, 0);
  // Names are matched with their case, so "N" is not "n".
  EXPECT_FALSE(FindParameter("N", table, &text));
  number = 99;
  EXPECT_FALSE(FindParameter("missing", table, &number));
  // A name that is not found leaves the output untouched.
  EXPECT_EQ(number, 99);
}

TEST(RemoteRequest, HeadersCookiesAndBasicCredentials) {
  // The header name matches in any case and the value loses its trailing space; the body's
  // "Cookie: late=1" has no effect on the value found.
  const std::string request =
      "GET / HTTP/1.1\r\ncookie: a=1; trawlex_session=abc \r\nAuthorization: Basic "
      "dXNlcjpwYTpzcw==\r\n\r\nCookie: late=1";
  EXPECT_EQ(HeaderValue(request, "Cookie"), "a=1; trawlex_session=abc");
  EXPECT_EQ(CookieValue(*HeaderValue(request, "Cookie"), "trawlex_session"), "abc");
  EXPECT_EQ(CookieValue("a=1", "trawlex_session"), std::nullopt);
  const auto credentials = BasicCredentials(*HeaderValue(request, "authorization"));
  ASSERT_TRUE(credentials);
  EXPECT_EQ(credentials->first, "user");
  // The credentials are split at the first colon, so the password keeps any later ones.
  EXPECT_EQ(credentials->second, "pa:ss");
  EXPECT_EQ(BasicCredentials("Bearer x"), std::nullopt);
  EXPECT_EQ(HeaderValue(request, "Host"), std::nullopt);
}

TEST(RemoteRequest, OneNameForEverySpellingOfAPagePath) {
  // Repeated slashes and "." segments collapse, a backslash acts as a separator, and a trailing
  // slash is dropped. Any ".." segment is refused, even one that would stay inside, as are a
  // missing leading slash, an empty target and a NUL byte.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"/main.htm", "/main.htm"},
      {"//main.htm", "/main.htm"},
      {"///view.htm", "/view.htm"},
      {"/./main.htm", "/main.htm"},
      {"/.\\main.htm", "/main.htm"},
      {"/a//b/./c.css/", "/a/b/c.css"},
      {"/", "/"},
      {"//", "/"},
      {"/.", "/"},
      {"/..x", "/..x"},
      {"/.../y", "/.../y"},
      {"/%2e%2e/x", "/%2e%2e/x"},  // never decoded: a name, not a climb
      {"/../x", std::nullopt},
      {"/..", std::nullopt},
      {"/a/../../x", std::nullopt},
      {"/a/../b", std::nullopt},
      {"/..\\x", std::nullopt},
      {"\\..\\x", std::nullopt},
      {".bak/secret.txt", std::nullopt},
      {"-old/server.ini", std::nullopt},
      {"main.htm", std::nullopt},
      {"", std::nullopt},
      {std::string("/a\0b", 4), std::nullopt},
  };
  for (const auto& [target, name] : cases) EXPECT_EQ(NormalizePagePath(target), name) << target;
}

TEST(RemoteRequest, LoopbackHostsAndCrossSiteRequests) {
  // Any 127.x.y.z address, or localhost in any case, passes, with or without a numeric port.
  for (const char* host :
       {"127.0.0.1", "127.0.0.1:8080", "127.1.2.3:1", "localhost", "LocalHost:80"})
    EXPECT_TRUE(IsLoopbackHost(host)) << host;
  // An empty or non-numeric port, a longer name that merely starts with a loopback name, and a
  // port with no host are all refused.
  for (const char* host : {"", "evil.example", "evil.example:8080", "127.0.0.1.evil.example",
                           "128.0.0.1", "localhost.evil", "127.0.0.1:", "127.0.0.1:x", ":80"})
    EXPECT_FALSE(IsLoopbackHost(host)) << host;

  struct Case {
    std::string headers;
    bool cross;
  };
  // Sec-Fetch-Site of same-origin or none is accepted. An Origin must match the Host in scheme,
  // host and port, with 80 standing in for a missing port. An Origin without a Host is cross-site,
  // and no headers at all is not.
  const std::vector<Case> cases = {
      {"Host: 127.0.0.1:8080\r\n", false},
      {"Host: 127.0.0.1:8080\r\nSec-Fetch-Site: same-origin\r\n", false},
      {"Host: 127.0.0.1:8080\r\nSec-Fetch-Site: none\r\n", false},
      {"Host: 127.0.0.1:8080\r\nSec-Fetch-Site: same-site\r\n", true},
      {"Host: 127.0.0.1:8080\r\nSec-Fetch-Site: cross-site\r\n", true},
      {"Host: 127.0.0.1:8080\r\nOrigin: http://127.0.0.1:8080\r\n", false},
      {"Host: LOCALHOST:8080\r\nOrigin: http://localhost:8080\r\n", false},
      {"Host: 127.0.0.1\r\nOrigin: http://127.0.0.1\r\n", false},
      {"Host: 127.0.0.1\r\nOrigin: http://127.0.0.1:80\r\n", false},
      {"Host: 127.0.0.1:8080\r\nOrigin: http://127.0.0.1:8081\r\n", true},
      {"Host: 127.0.0.1:8080\r\nOrigin: http://127.0.0.1\r\n", true},
      {"Host: 127.0.0.1\r\nOrigin: https://127.0.0.1\r\n", true},
      {"Host: 127.0.0.1:8080\r\nOrigin: http://evil.example:8080\r\n", true},
      {"Host: 127.0.0.1:8080\r\nOrigin: null\r\n", true},
      {"Origin: http://127.0.0.1:8080\r\n", true},
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsCrossSiteRequest("POST /addurl.php HTTP/1.1\r\n" + c.headers + "\r\n"), c.cross)
        << c.headers;
}

TEST(RemoteRequest, ResponseHeaderBytes) {
  // These bytes are compared exactly: each line ends in a bare "\n", and Content-Length is the
  // last line before the blank one.
  EXPECT_EQ(ResponseHeader(404, "text/html", 12),
            "HTTP/1.1 404 OK\nServer: nginx/0.6.35\nDate: Thu, 27 Aug 2009 06:56:32 GMT\n"
            "Content-Type: text/html\nConnection: close\nX-Powered-By: PHP/5.1.6\n"
            "Expires: Mon, 29 Jule 2006 02:00:00 GMT\nCache-Control: no-cache, must-revalidate\n"
            "Pragma: no-cache\nLast-Modified: Mon, 17 Jan 2006 00:00:00 GMT\n"
            "Content-Length: 12\n\n");
  const std::string with_cookie = ResponseHeader(200, "text/css", 0, "Set-Cookie: a=b\n");
  // Extra header text goes after Content-Length and before the closing blank line.
  EXPECT_TRUE(with_cookie.ends_with("Content-Length: 0\nSet-Cookie: a=b\n\n")) << with_cookie;
}

TEST(RemotePages, TypesFromTheMimeTableAnd404) {
  TempDir dir;
  // The pages directory is passed with its trailing slash, and secret.txt sits one level above it.
  const std::string pages = dir / "pages/";
  WriteFile(pages + "s.CSS", "b{}");
  WriteFile(pages + "plain", "p");
  WriteFile(pages + "x.unknownext", "u");
  WriteFile(pages + "404.htm", "gone");
  WriteFile(dir / "secret.txt", "secret");
  // The extension is looked up whatever its case, and no extension or an unknown one falls back to
  // text/html. A missing page, a climb out of the directory and "/" all get 404.htm with its own
  // length.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"/s.CSS", "200 OK", "Content-Type: text/css\n"},
      {"/plain", "200 OK", "Content-Type: text/html\n"},
      {"/x.unknownext", "200 OK", "Content-Type: text/html\n"},
      {"/missing.htm", "404 OK", "Content-Length: 4\n\ngone"},
      {"/../secret.txt", "404 OK", "\n\ngone"},
      {"/", "404 OK", "\n\ngone"},
  };
  for (const auto& [path, status, part] : cases) {
    const Reply reply = SendPage(pages, path);
    EXPECT_TRUE(reply.bytes.starts_with("HTTP/1.1 " + status + "\n")) << path;
    EXPECT_NE(reply.bytes.find(part), std::string::npos) << path << "\n" << reply.bytes;
    EXPECT_EQ(reply.bytes.find("secret"), std::string::npos);
  }
}

TEST(RemoteSessions, RandomTokensAndTheOldestGoesFirst) {
  SessionTable sessions;
  std::vector<std::string> tokens;
  const GuardClock::time_point t0{};
  // Every session is created at the same instant, one more than the table holds, so the first
  // token is pushed out.
  for (size_t i = 0; i < SessionTable::kMaxSessions + 1; ++i) tokens.push_back(sessions.Create(t0));
  EXPECT_EQ(std::set<std::string>(tokens.begin(), tokens.end()).size(), tokens.size());
  // Each token is 32 lowercase hex characters, and all of them differ.
  for (const std::string& t : tokens) EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), t.npos);
  EXPECT_EQ(tokens[0].size(), 32u);
  EXPECT_FALSE(sessions.IsLive(tokens[0], t0));
  EXPECT_TRUE(sessions.IsLive(tokens[1], t0));
  sessions.End(tokens[1]);
  EXPECT_FALSE(sessions.IsLive(tokens[1], t0));
  EXPECT_TRUE(sessions.IsLive(tokens.back(), t0));
  EXPECT_FALSE(sessions.IsLive("", t0));
  // Strings of unequal length, including the empty one, compare as unequal.
  EXPECT_TRUE(EqualsConstantTime("mako", "mako"));
  for (const char* other : {"Mako", "mak", "makoo", ""})
    EXPECT_FALSE(EqualsConstantTime("mako", other));
}

TEST(RemoteSessions, ASessionEndsAfterEightHoursWithoutARequest) {
  SessionTable sessions;
  const GuardClock::time_point t0{};
  const std::string busy = sessions.Create(t0);
  const std::string idle = sessions.Create(t0);
  EXPECT_TRUE(sessions.IsLive(busy, t0 + std::chrono::hours(7)));
  // The check at 7 hours renewed the session, so 14 hours is only 7 hours after its last use.
  EXPECT_TRUE(sessions.IsLive(busy, t0 + std::chrono::hours(14)));  // each request restarts it
  // Eight hours without a request is already too long.
  EXPECT_FALSE(sessions.IsLive(idle, t0 + std::chrono::hours(8)));
  EXPECT_FALSE(sessions.IsLive(busy, t0 + std::chrono::hours(22)));
}

TEST(RemoteSessions, TenFailuresWithinAMinuteStopAnAddressForTheRestOfIt) {
  FailedLogins failed;
  const GuardClock::time_point t0{};
  const auto at = [&](int ms) { return t0 + std::chrono::milliseconds(ms); };
  // Attempts in flight count as failures: ten at once are all that get checked.
  for (size_t i = 1; i <= FailedLogins::kLimit; ++i) EXPECT_EQ(failed.Begin("10.0.0.1", at(0)), i);
  // Begin returns the number of attempts counted in the last minute, or 0 when the address is
  // refused; the eleventh attempt is refused.
  EXPECT_EQ(failed.Begin("10.0.0.1", at(0)), 0u);
  EXPECT_EQ(failed.Begin("10.0.0.1", at(59999)), 0u);
  EXPECT_EQ(failed.Begin("10.0.0.2", at(0)), 1u);  // others are not touched
  // A minute after them the address may try again.
  EXPECT_EQ(failed.Begin("10.0.0.1", at(60000)), 1u);
  // A success is no failure: it frees its place.
  FailedLogins right;
  for (int i = 0; i < 30; ++i) {
    EXPECT_EQ(right.Begin("10.0.0.3", at(i)), 1u);
    right.Succeeded("10.0.0.3", at(i));
  }
  // Failures spread wider than a minute never add up to the limit.
  FailedLogins slow;
  // At 7000 ms apart, at most nine attempts fit in any minute, one short of the limit of ten.
  for (int i = 0; i < 30; ++i) EXPECT_NE(slow.Begin("10.0.0.4", at(i * 7000)), 0u);
  // A flood of addresses is held within bounds; the newest is always counted.
  FailedLogins many;
  for (size_t i = 0; i < FailedLogins::kMaxAddresses + 10; ++i)
    many.Begin("a" + std::to_string(i), t0);
  // After the flood, "last" still counts from 1 up to the limit and is then refused.
  for (size_t i = 1; i <= FailedLogins::kLimit; ++i) EXPECT_EQ(many.Begin("last", t0), i);
  EXPECT_EQ(many.Begin("last", t0), 0u);
}

TEST(RemoteStatus, RowsFollowTheSettingsAndValuesAreEscaped) {
  Settings s;
  s.AcceptExt = ".jpg";
  s.Include = "";
  s.Exclude = std::nullopt;
  // The second argument picks "Working" or "Free", and the URL is HTML-escaped. An empty Include
  // and an absent Exclude produce no rows, which leaves seven.
  std::string page = StatusPageText("http://h/a?b=1&c=<x>", false, s);
  EXPECT_NE(page.find("<tr><td class=\"font1\">URL: http://h/a?b=1&amp;c=&lt;x&gt;</td></tr>"
                      "<tr><td class=\"font1\">Downloader Status : <font color=\"FF000000\">Free"
                      "</font> (Waiting a new url)</td></tr><tr><td class=\"font1\">Extensions: "
                      ".jpg</td></tr><tr><td class=\"font1\">Recursion level: 1</td></tr><tr><td "
                      "class=\"font1\">CGI Identification Type: Query MIME</td></tr><tr><td "
                      "class=\"font1\">Extra search: No</td></tr><tr><td class=\"font1\">Browsable "
                      "copy: No</td></tr></table><HR>\n<ADDRESS>Trawlex Server</ADDRESS>\n</BODY>\n"
                      "</HTML>"),
            std::string::npos)
      << page;
  EXPECT_EQ(testutil::Count(page, "<tr>"), 7u);

  s.Include = "*h*";
  // The quote characters in Exclude come out as &#39; and &quot;.
  s.Exclude = "*'\"*";
  s.RandomWait = 1;
  s.ExtraScan = 1;
  s.BrowsableCopy = 1;
  s.CgiIdentificationType = CgiIdentification::kAsPage;
  page = StatusPageText("", true, s);
  for (const char* row :
       {"Working</font> (downloading)", "Include : *h*</td>", "Exclude : *&#39;&quot;*</td>",
        "CGI Identification Type: Force HTML", "Extra search: Yes", "Browsable copy: Yes",
        "Random wait min: 100</td></tr><tr><td class=\"font1\">Random wait max: 200</td>"})
    EXPECT_NE(page.find(row), std::string::npos) << row;
  // Include, Exclude and the two random wait rows bring the count to eleven.
  EXPECT_EQ(testutil::Count(page, "<tr>"), 11u);
}

TEST(RemoteJobs, RangeTemplates) {
  // Exactly one %d, %i or %u is allowed, with flags and a width, and "%%" counts as a literal. A
  // second conversion, another type, a length modifier, '*', a huge width or a "%20" beside it is
  // refused.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"http://h/page%d.htm", true},  {"http://h/p%03d.htm", true}, {"http://h/p%-5i", true},
      {"http://h/p%u?x=100%%", true}, {"http://h/plain", false},    {"http://h/%d/%d", false},
      {"http://h/%s", false},         {"http://h/%ld", false},      {"http://h/%n", false},
      {"http://h/%*d", false},        {"http://h/%99999d", false},  {"http://h/%20%d", false},
      {"http://h/%%d", false},        {"http://h/%", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(IsRangeTemplate(url), ok) << url;
  EXPECT_EQ(FormatRangeUrl("http://h/page%d.htm", 3), "http://h/page3.htm");
  // "%%" is written out as a single '%'.
  EXPECT_EQ(FormatRangeUrl("http://h/p%03d?x=100%%", 7), "http://h/p007?x=100%");
  EXPECT_EQ(FormatRangeUrl("http://h/p%u", 4294967295u), "http://h/p4294967295");
  const std::string long_url = "http://h/" + std::string(995, 'a') + "%d";
  // 9 + 995 + 5 gives 1009 characters, and the result is cut to kRangeUrlMax; the 999-wide padding
  // below is cut the same way.
  EXPECT_EQ(FormatRangeUrl(long_url, 12345).size(), kRangeUrlMax);
  EXPECT_EQ(FormatRangeUrl("http://h/%999d", 1).size(), kRangeUrlMax);
}

TEST(RemoteJobs, ApplyJobReplacesOnlyWhatAJobCarries) {
  Settings s;
  s.accept_ext_list = {".zip"};
  s.include_list = {"*old*"};
  s.target_mime_types = {"application/zip"};
  s.UserAgent = "Agent";
  RemoteJob job;
  job.url = "http://h/";
  // The list is split at '+', ',' and spaces, with duplicates kept; because browsablecopy is set,
  // .css is added when it is missing, and the later job shows it is not added twice.
  job.extensions = ".jpg+.gif, .jpg";
  job.browsablecopy = 1;
  job.recursion = 3;
  // A negative maxrand leaves both MinWait and MaxWait at 0.
  job.maxrand = -5;
  job.externaldown = 1;
  job.exclude = "*a* *b*";
  ApplyJob(s, job);
  EXPECT_EQ(s.accept_ext_list, (common::StringList{".jpg", ".gif", ".jpg", ".css"}));
  EXPECT_EQ(s.AcceptExt, ".jpg+.gif, .jpg");
  EXPECT_EQ(s.Include, std::nullopt);  // no include: no list, and no default scope either
  EXPECT_TRUE(s.include_list.empty());
  EXPECT_EQ(s.exclude_list, (common::StringList{"*a*", "*b*"}));
  EXPECT_EQ(s.RecursionDepth, 3);
  EXPECT_EQ(s.MinWait, 0);
  EXPECT_EQ(s.MaxWait, 0);
  EXPECT_EQ(s.DownloadType, DownloadMode::kExternal);
  // Fields a job does not carry, such as the MIME types and UserAgent, keep their values.
  EXPECT_EQ(s.target_mime_types, (common::StringList{"application/zip"}));
  EXPECT_EQ(s.UserAgent, "Agent");

  RemoteJob later;
  later.extensions = ".css";
  later.browsablecopy = 1;
  ApplyJob(s, later);
  EXPECT_EQ(s.accept_ext_list, (common::StringList{".css"}));
  EXPECT_EQ(s.DownloadType, DownloadMode::kExternal);  // stays for later jobs

  // An explicit 0 goes back to the download threads; it leaves a list run a list run.
  later.externaldown = 0;
  ApplyJob(s, later);
  EXPECT_EQ(s.DownloadType, DownloadMode::kDirect);
  s.DownloadType = DownloadMode::kListFile;
  ApplyJob(s, later);
  EXPECT_EQ(s.DownloadType, DownloadMode::kListFile);
}

TEST(RemoteJobs, TheLocalQueueHandsOutJobsInOrderOnlyOnceOpen) {
  LocalJobQueue queue;
  std::string reason;
  RemoteJob a;
  a.url = "a";
  ASSERT_TRUE(queue.Push(a, reason));
  // Jobs pushed before Open are kept but not handed out, which is why the length below is 2.
  EXPECT_FALSE(queue.Take(std::chrono::milliseconds(10)));  // not open: the initial run goes on
  queue.Open();
  RemoteJob b;
  b.url = "b";
  queue.Push(b, reason);
  EXPECT_EQ(queue.View().length, 2u);
  EXPECT_EQ(queue.Take(std::chrono::milliseconds(10))->url, "a");
  EXPECT_EQ(queue.Take(std::chrono::milliseconds(10))->url, "b");
  EXPECT_FALSE(queue.Take(std::chrono::milliseconds(10)));
  // A push wakes a waiting Take at once.
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    queue.Push(a, reason);
  });
  // The push arrives after about 50 ms and wakes the Take, so the 20 s timeout is never reached.
  EXPECT_EQ(queue.Take(std::chrono::seconds(20))->url, "a");
  later.join();
  // The finished list keeps the newest first, and only so many.
  for (size_t i = 0; i < kFinishedKept + 5; ++i)
    queue.Finish(a, FinishedJob{"me", std::to_string(i), "Done", 0});
  const QueueView view = queue.View();
  ASSERT_EQ(view.finished.size(), kFinishedKept);
  EXPECT_EQ(view.finished.front().url, std::to_string(kFinishedKept + 4));
}

TEST(RemoteJobs, TheFormAndTheApiRefuseAJobWithItsReason) {
  struct Case {
    Pairs fields;
    bool https, downloader;
    std::string reason;  // empty: accepted
  } cases[] = {
      {{{"urlstr", "http://h/"}, {"extensions", ".jpg"}}, false, false, ""},
      {{{"extensions", ".jpg"}}, false, false, "urlstr is missing"},
      {{{"urlstr", "https://h/"}, {"extensions", ".jpg"}},
       false,
       false,
       "urlstr is no http:// or ftp:// URL (https:// needs FollowHttps=1)"},
      {{{"urlstr", "https://h/"}, {"extensions", ".jpg"}}, true, false, ""},
      {{{"urlstr", "http://h/"}, {"extensions", ", +"}},
       false,
       false,
       "extensions is missing or empty"},
      {{{"urlstr", "http://h/"}, {"extensions", ".jpg"}, {"include", "a\nb"}},
       false,
       false,
       "a field holds a control character"},
      {{{"urlstr", "http://h/"}, {"extensions", ".jpg"}, {"externaldown", "1"}},
       false,
       false,
       "externaldown needs ExtDownloader with one %s for the URL"},
      {{{"urlstr", "http://h/"}, {"extensions", ".jpg"}, {"externaldown", "1"}}, false, true, ""},
      {{{"urlstr", "http://h/"}, {"extensions", ".jpg"}, {"maxrage", "5"}},
       false,
       false,
       "a range needs urlstr with one %d, %i or %u"},
  };
  for (const Case& c : cases) {
    ParamTable params;
    for (const auto& [name, value] : c.fields) params.push_back({name, value});
    std::string reason;
    // The second argument allows https URLs and the third says an external downloader is set up;
    // each case turns exactly one of them on where it matters.
    const std::optional<RemoteJob> job = JobFromForm(params, c.https, c.downloader, reason);
    EXPECT_EQ(reason, c.reason) << c.fields.front().second;
    // A job comes back exactly when no reason was given.
    EXPECT_EQ(job.has_value(), c.reason.empty());
  }
}

TEST(RemoteJobs, JobsAndStatusAsJson) {
  RemoteJob job;
  job.id = "abc";
  job.url = "http://h/p%d.htm";
  job.extensions = ".jpg .png";
  job.exclude = "*x*";
  job.recursion = -1;
  job.minrange = 1;
  job.maxrange = 4294967295u;
  job.externaldown = 0;
  // The round trip keeps a recursion of -1, a full unsigned maxrange and an absent include.
  const std::optional<RemoteJob> back = JobFromJson(JobToJson(job));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->id, "abc");
  EXPECT_EQ(back->url, job.url);
  EXPECT_EQ(back->extensions, job.extensions);
  EXPECT_EQ(back->include, std::nullopt);  // absent stays absent
  EXPECT_EQ(back->exclude, "*x*");
  EXPECT_EQ(back->recursion, -1);
  EXPECT_EQ(back->maxrange, 4294967295u);
  EXPECT_EQ(back->externaldown, 0);
  EXPECT_FALSE(JobFromJson("[1]"));
  // A JSON object without urlstr is refused just like one that is not an object.
  EXPECT_FALSE(JobFromJson("{\"extensions\": \".jpg\"}"));
  EXPECT_FALSE(JobFromJson("not json"));

  // A JSON job as form fields: what a form would send, empty and structured values left out.
  std::string reason;
  // true becomes "1" and 2.9 becomes "2", while the empty string, null and the array are left out.
  // The fields come out in name order, not in the order of the body.
  const std::optional<ParamTable> params = JsonParameters(
      R"({"urlstr": "http://h/", "recursion": 3, "extrascan": true, "include": "",
          "exclude": null, "tags": [1], "maxrand": 2.9})",
      reason);
  ASSERT_TRUE(params);
  Pairs got;
  for (const RequestParam& p : *params) got.emplace_back(p.name, p.value);
  EXPECT_EQ(
      got,
      (Pairs{{"extrascan", "1"}, {"maxrand", "2"}, {"recursion", "3"}, {"urlstr", "http://h/"}}));
  // A form-encoded body is refused, and reason explains why.
  EXPECT_FALSE(JsonParameters("urlstr=http://h/", reason));
  EXPECT_EQ(reason, "the body is no JSON object");
  EXPECT_EQ(QueuedJson(true), R"({"queued":true})");
  // Quotes in the reason are escaped inside the JSON string.
  EXPECT_EQ(QueuedJson(false, "no \"x\""), R"({"queued":false,"reason":"no \"x\""})");

  InstanceState self{"host:1", "crawling", "http://h/", {1, 2, 3, 4, 5, 6, 7}};
  QueueView view{3, {self}, {FinishedJob{"w:2", "http://g/", "Done: 1 pages", 1700000000}}};
  // The seven counts map in order to pages_fetched, pages_cached, targets, saved, already_there,
  // failed and bytes, and every object's keys are written in name order.
  EXPECT_EQ(
      StatusJson(self, view),
      R"({"counts":{"already_there":5,"bytes":7,"failed":6,"pages_cached":2,)"
      R"("pages_fetched":1,"saved":4,"targets":3},"current_url":"http://h/",)"
      R"("finished":[{"ended":1700000000,"instance":"w:2","summary":"Done: 1 pages",)"
      R"("url":"http://g/"}],"instance":"host:1","queue_length":3,"running":[{"counts":)"
      R"({"already_there":5,"bytes":7,"failed":6,"pages_cached":2,"pages_fetched":1,)"
      R"("saved":4,"targets":3},"instance":"host:1","url":"http://h/"}],"state":"crawling"})");
  // What the heartbeat and the done list keep reads back the same.
  EXPECT_EQ(InstanceFromJson(InstanceToJson(self))->counts.bytes, 7u);
  EXPECT_EQ(FinishedFromJson(FinishedToJson(view.finished[0]))->ended, 1700000000);
}

TEST(RemoteJobs, RedisUrls) {
  struct Case {
    const char* url;
    bool ok;
    const char *host, *user, *password;
    int port, db;
  } cases[] = {
      {"redis://127.0.0.1:6380", true, "127.0.0.1", "", "", 6380, 0},
      {"redis://queue.lan", true, "queue.lan", "", "", 6379, 0},
      {"redis://:s%40cret@h:7000/2", true, "h", "", "s@cret", 7000, 2},
      {"redis://app:pw@h/", true, "h", "app", "pw", 6379, 0},
      {"redis://pw@h", true, "h", "", "pw", 6379, 0},
      {"REDIS://h:1", true, "h", "", "", 1, 0},
      {"http://h:6379", false, "", "", "", 0, 0},
      {"redis://", false, "", "", "", 0, 0},
      {"redis://h:0", false, "", "", "", 0, 0},
      {"redis://h:70000", false, "", "", "", 0, 0},
      {"redis://h:63x9", false, "", "", "", 0, 0},
      {"redis://h/db", false, "", "", "", 0, 0},
  };
  for (const Case& c : cases) {
    const std::optional<RedisAddress> a = ParseRedisUrl(c.url);
    ASSERT_EQ(a.has_value(), c.ok) << c.url;
    if (!a) continue;
    EXPECT_EQ(a->host, c.host) << c.url;
    EXPECT_EQ(a->user, c.user) << c.url;
    EXPECT_EQ(a->password, c.password) << c.url;
    EXPECT_EQ(a->port, c.port) << c.url;
    EXPECT_EQ(a->db, c.db) << c.url;
  }
}

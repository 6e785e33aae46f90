// The remote control of the real program on 127.0.0.1: answers byte for byte, the login gate,
// hostile paths, the status page and the job runner.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "test_servers.h"
#include "test_util.h"
#include "trawlex/remote/http_request.h"

using testutil::Count;
using testutil::Exchange;
using testutil::Exists;
using testutil::RawClient;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WaitFor;
using testutil::WriteFile;
using trawlex::remote::ResponseHeader;

namespace {

// A header line complete with its CRLF, appended as is to a request's header block by Get, Post
// and the raw exchanges below.
const std::string kBasic = "Authorization: Basic dXNlcjptYWtv\r\n";  // user:mako

// A copy of the program with its own pages folder (view.htm is written there), serving on a
// free port of 127.0.0.1 after the initial run of `options`; killed at the end of the test.
class RemoteProgram {
 public:
  // `before_start` may add to the program's folder before it runs.
  explicit RemoteProgram(const std::string& options,
                         const std::function<void(const RemoteProgram&)>& before_start = {})
      : port_(testutil::FreePort()) {
    // Each program gets its own copy of the binary and of the pages folder, so tests can write
    // pages such as view.htm or Theme.CSS without touching the build tree.
    std::filesystem::create_directories(dir_ / "bin");
    std::filesystem::copy_file(TRAWLEX_BIN, dir_ / "bin/trawlex");
    std::filesystem::copy(std::filesystem::path(TRAWLEX_BIN).parent_path() / "pages",
                          dir_ / "bin/pages");
    // The program starts without a status page, so a later view.htm can only come from this
    // program serving the status.
    std::filesystem::remove(dir_ / "bin/pages/view.htm");
    // Runs after the copy and before the INI is written and the process starts, so the files it
    // seeds are already there at startup.
    if (before_start) before_start(*this);
    // The caller's options come first and must end in a newline, since they are joined straight
    // onto the fixed keys. Quiet=1 keeps the program's console quiet, and all output lands under
    // Out().
    WriteFile(dir_ / "run.ini", "[Options]\n" + options + "Quiet=1\nOutDir=" + Out() +
                                    "\nEnableRemoteControl=1\nServerBindIp=127.0.0.1\n"
                                    "ServerBindPort=" +
                                    std::to_string(port_) + "\nDebugLog=0\nAccurateLog=0\n");
    process_ = std::make_unique<testutil::ServerProcess>(
        std::vector<std::string>{dir_ / "bin/trawlex", dir_ / "run.ini"}, false);
    process_->set_port(port_);
    // The port check is only expected, so a port that never opens is reported and the test carries
    // on into failing exchanges.
    EXPECT_TRUE(testutil::WaitForPort(port_, 20));
  }

  int port() const { return port_; }
  std::string HostHeader() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string Out() const { return dir_ / "out"; }
  std::string Log() const { return ReadFile(Out() + "/log.txt"); }
  std::string Page(const std::string& name) const { return ReadFile(dir_ / "bin/pages/" + name); }
  std::string PagesFolder() const { return dir_ / "bin/pages/"; }
  std::string Dir(const std::string& name) const { return dir_ / name; }

  // The exact answer SendPage gives for a page file.
  std::string Answer(const std::string& page, int status = 200, const char* type = "text/html") {
    const std::string body = Page(page);
    return ResponseHeader(status, type, body.size()) + body;
  }
  // Sends the program's own address and port as Host, which the loopback host check accepts.
  std::string Get(const std::string& target, const std::string& headers = "") const {
    return Exchange(
        port_, "GET " + target + " HTTP/1.1\r\nHost: " + HostHeader() + "\r\n" + headers + "\r\n");
  }
  // Sends no Host line unless the caller's headers carry one. Content-Length always matches the
  // body.
  std::string Post(const std::string& target, const std::string& body,
                   const std::string& headers = "") const {
    return Exchange(port_, "POST " + target + " HTTP/1.1\r\n" + headers + "Content-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body);
  }
  // The status page is gated, so this sends kBasic. Serving it also writes view.htm into the pages
  // folder.
  std::string Status() const { return Get("/cururl.php", kBasic); }
  // Waits until `n` jobs have started and the runner is free again.
  bool WaitForJobs(size_t n) const {
    return WaitFor([&] {
      return Count(Log(), "\nREMOTE: ") >= n && Status().find(">Free<") != std::string::npos;
    });
  }

 private:
  TempDir dir_;
  int port_;
  std::unique_ptr<testutil::ServerProcess> process_;
};

// The session token of a login answer.
std::string SessionOf(const std::string& answer) {
  std::smatch m;
  static const std::regex cookie(
      "\nSet-Cookie: trawlex_session=([0-9a-f]{32}); HttpOnly; SameSite=Strict; Path=/\n\n");
  return std::regex_search(answer, m, cookie) ? m[1].str() : "";
}

// Another cookie comes first, so the server has to pick trawlex_session out of the list.
std::string Cookie(const std::string& token) {
  return "Cookie: other=1; trawlex_session=" + token + "\r\n";
}

}  // namespace

TEST(RemoteProgram, LoginGateAndSessions) {
  RemoteProgram program("Last=\n");
  const std::string login = program.Answer("login.htm");
  const std::string main_page = program.Answer("main.htm");

  // Without a login every gated path is the login page, and nothing is queued or written.
  for (const char* target : {"/", "/main.htm", "/view.htm", "/cururl.php",
                             "/addurl.php?urlstr=http://127.0.0.1:1/a.jpg&extensions=.jpg",
                             "/?login=user&pass=Mako", "/auth.php?login=user"})
    EXPECT_EQ(program.Get(target), login) << target;
  // A Basic header other than kBasic's is refused as well.
  EXPECT_EQ(program.Get("/main.htm", "Authorization: Basic dXNlcjpNYWtv\r\n"), login);
  // The refused /cururl.php and /view.htm requests left no status page behind.
  EXPECT_FALSE(Exists(program.PagesFolder() + "view.htm"));

  // Two clients, each with its own session.
  const std::string a = program.Post("/auth.php", "login=user&pass=mako");
  const std::string b = program.Get("/?login=user&pass=mako");
  const std::string token_a = SessionOf(a);
  const std::string token_b = SessionOf(b);
  ASSERT_FALSE(token_a.empty()) << a;
  ASSERT_FALSE(token_b.empty()) << b;
  EXPECT_NE(token_a, token_b);
  const std::string body = program.Page("main.htm");
  // The login answer is main.htm with the Set-Cookie line added to its header.
  EXPECT_EQ(a, ResponseHeader(200, "text/html", body.size(),
                              "Set-Cookie: trawlex_session=" + token_a +
                                  "; HttpOnly; SameSite=Strict; Path=/\n") +
                   body);
  EXPECT_EQ(program.Get("/main.htm", Cookie(token_a)), main_page);
  EXPECT_EQ(program.Get("/main.htm", Cookie(token_b)), main_page);
  // A well-formed token the server never issued counts as no login.
  EXPECT_EQ(program.Get("/main.htm", Cookie("0123456789abcdef0123456789abcdef")), login);
  EXPECT_EQ(program.Get("/main.htm", kBasic), main_page);
  // Page names are matched with their case, so even a logged-in client gets the 404 page.
  EXPECT_EQ(program.Get("/MAIN.htm", Cookie(token_a)), program.Answer("404.htm", 404));

  // Log-off ends only its own session.
  EXPECT_EQ(program.Get("/logoff.php", Cookie(token_a)), login);
  EXPECT_EQ(program.Get("/main.htm", Cookie(token_a)), login);
  EXPECT_EQ(program.Get("/main.htm", Cookie(token_b)), main_page);
}

TEST(RemoteProgram, AFailedLoginWaitsOnItsOwnConnection) {
  RemoteProgram program("Last=\n");
  // The client sends no Host line, and a request without one is answered, as the Host test shows.
  RawClient failing(program.port());
  failing.Send("GET /?login=user&pass=wrong HTTP/1.1\r\n\r\n");
  // Gives the failed login time to reach the server, so the next request overlaps with it.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Others are answered meanwhile; the failed login is answered after its pause.
  EXPECT_EQ(program.Get("/main.htm", kBasic), program.Answer("main.htm"));
  // No answer arrives within the first wait, because the failed login is still being held back.
  EXPECT_FALSE(failing.ReadUntilClosed(300));
  // Within the longer wait it arrives, as the plain login page.
  EXPECT_EQ(failing.ReadUntilClosed(3000).value_or(""), program.Answer("login.htm"));
}

TEST(RemoteProgram, FilesTypesAndPathsThatClimb) {
  RemoteProgram program("Last=\n");
  // Written after startup and served without a restart; its upper-case .CSS still gets text/css.
  WriteFile(program.PagesFolder() + "Theme.CSS", "h1{}");
  EXPECT_EQ(program.Get("/remote.css"), program.Answer("remote.css", 200, "text/css"));
  EXPECT_EQ(program.Get("/Theme.CSS"), program.Answer("Theme.CSS", 200, "text/css"));
  // A query string on a plain page is ignored.
  EXPECT_EQ(program.Get("/parok.htm?x=1"), program.Answer("parok.htm"));
  const std::string not_found = program.Answer("404.htm", 404);
  // Every climbing spelling (with .., an encoded slash, backslashes, a dot segment or a doubled
  // slash) answers the 404 page rather than the INI or the binary.
  for (const char* target :
       {"/nothing.htm", "/../run.ini", "/../bin/trawlex", "/..%2frun.ini", "/pages/../../run.ini",
        "/..\\run.ini", "\\..\\run.ini", "/./../run.ini", "//../run.ini"})
    EXPECT_EQ(program.Get(target), not_found) << target;
  // The explicit length keeps the zero byte inside the string, where the const char* constructor
  // would stop at it.
  EXPECT_EQ(Exchange(program.port(), std::string("GET /a\0/../../run.ini HTTP/1.1\r\n\r\n", 35)),
            not_found);
}

TEST(RemoteProgram, StatusPageRowsAndEscaping) {
  // Each case starts its own program with these INI options and expects exactly these table rows,
  // in this order.
  struct Case {
    std::string options;
    std::vector<std::string> rows;
  };
  // The first case shows the defaults: recursion 1, CGI identification by query and MIME, and no
  // extra search or browsable copy. The second sets every shown option and puts & and <script>
  // into the patterns to test escaping; CgiIdentificationType=2 is shown as Force HTML.
  const std::vector<Case> cases = {
      {"Last=\nAcceptExt=.jpg .gif\n",
       {"URL: </td>", "Free</font> (Waiting a new url)", "Extensions: .jpg .gif",
        "Recursion level: 1", "CGI Identification Type: Query MIME", "Extra search: No",
        "Browsable copy: No"}},
      {"Last=\nAcceptExt=.zip\nInclude=*a&b*\nExclude=*<script>*\nRecursionDepth=4\n"
       "CgiIdentificationType=2\nExtraScan=1\nBrowsableCopy=1\nRandomWait=1\nMinWait=5\n"
       "MaxWait=9\n",
       {"URL: </td>", "Free</font>", "Extensions: .zip", "Include : *a&amp;b*",
        "Exclude : *&lt;script&gt;*", "Recursion level: 4", "CGI Identification Type: Force HTML",
        "Extra search: Yes", "Browsable copy: Yes", "Random wait min: 5", "Random wait max: 9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    RemoteProgram program(c.options);
    const std::string status = program.Status();
    const std::string view = program.Page("view.htm");
    // The status answer is the view.htm that the request wrote, byte for byte.
    EXPECT_EQ(status, ResponseHeader(200, "text/html", view.size()) + view);
    EXPECT_TRUE(
        view.starts_with("<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\""));
    // One <tr> per expected row, no more.
    EXPECT_EQ(Count(view, "<tr>"), c.rows.size());
    size_t at = 0;
    for (const std::string& row : c.rows) {
      // Searching on from the last match makes the rows appear in the listed order. After a miss
      // the position stays, so later rows are still checked.
      const size_t found = view.find(row, at);
      EXPECT_NE(found, std::string::npos) << row << "\n" << view;
      at = found == std::string::npos ? at : found;
    }
    // The Exclude pattern appears only escaped, never as a raw tag.
    EXPECT_EQ(view.find("<script>"), std::string::npos);
  }
}

TEST(RemoteProgram, AddUrlFormsAreCheckedBeforeAnythingIsQueued) {
  RemoteProgram program("Last=\n");
  const std::string ok = program.Answer("parok.htm");
  const std::string refused = program.Answer("invpar.htm");
  // The refused forms lack urlstr or extensions, or give extensions made only of separators, or
  // use https without FollowHttps, file: or an empty host. Others give a range whose urlstr has
  // %s, no placeholder or two %d. The range fields are named minrange and maxrage.
  const std::vector<std::pair<std::string, bool>> forms = {
      {"urlstr=http://127.0.0.1:1/a.jpg", false},
      {"extensions=.jpg", false},
      {"urlstr=http://127.0.0.1:1/a.jpg&extensions=,+%2B", false},
      {"urlstr=https://127.0.0.1:1/a.jpg&extensions=.jpg", false},
      {"urlstr=file:///etc/passwd&extensions=.jpg", false},
      {"urlstr=http://&extensions=.jpg", false},
      {"urlstr=http://127.0.0.1:1/p%25s&extensions=.jpg&minrange=1&maxrage=3", false},
      {"urlstr=http://127.0.0.1:1/p&extensions=.jpg&minrange=1&maxrage=3", false},
      {"urlstr=http://127.0.0.1:1/p%25d%25d&extensions=.jpg&maxrage=3", false},
      {"urlstr=http://127.0.0.1:1/one.jpg&extensions=.jpg", true},
      {"urlstr=http://127.0.0.1:1/p%25d&extensions=.jpg&minrange=5&maxrange=9", true},
  };
  size_t accepted = 0;
  for (const auto& [form, valid] : forms) {
    // Every form, refused or not, is answered at once with a page.
    EXPECT_EQ(program.Post("/addurl.php", form, kBasic), valid ? ok : refused) << form;
    // The bool adds 1 for each valid form, giving 2 here.
    accepted += valid;
  }
  // Only accepted forms start jobs, so the count of REMOTE lines must equal the count of accepted
  // forms.
  ASSERT_TRUE(program.WaitForJobs(accepted));
  const std::string log = program.Log();
  EXPECT_EQ(Count(log, "\nREMOTE: "), accepted);
  EXPECT_NE(log.find("\nREMOTE: http://127.0.0.1:1/one.jpg\n"), std::string::npos);
  // "maxrange" is not the form's field: the range is 5..0, which crawls nothing.
  EXPECT_NE(log.find("\nREMOTE: http://127.0.0.1:1/p%d\n"), std::string::npos);
  // Nothing from that range reached the log.
  EXPECT_EQ(log.find("http://127.0.0.1:1/p5"), std::string::npos);
}

class RemoteJobRuns : public ::testing::Test {
 protected:
  // Builds a small site on disk: j1.htm and j2.htm each link a .jpg and a .gif, and styled.htm
  // pulls a stylesheet that names bg.jpg. Each file's body names the file, so mirrored copies can
  // be compared.
  RemoteJobRuns() {
    for (const char* page : {"j1", "j2"})
      WriteFile(site_ / (std::string(page) + ".htm"),
                std::string("<a href='") + page + ".jpg'>j</a><a href='" + page + ".gif'>g</a>");
    for (const char* file : {"j1.jpg", "j1.gif", "j2.jpg", "j2.gif", "e1.jpg", "e2.jpg"})
      WriteFile(site_ / file, std::string("data of ") + file);
    WriteFile(site_ / "styled.htm", "<link rel=stylesheet href='s.css'><img src='i.jpg'>");
    WriteFile(site_ / "s.css", "body{background:url(bg.jpg)}");
    WriteFile(site_ / "i.jpg", "i");
    WriteFile(site_ / "bg.jpg", "bg");
    // slow.jpg and slow.htm answer only after their delays, which keep a run busy; everything else
    // is served from site_.
    server_ = std::make_unique<testutil::HttpServer>(
        R"({"/slow.jpg": {"type": "image/jpeg", "delay": 3, "body": "slow"},
            "/slow.htm": {"type": "text/html", "delay": 5, "body": "<a href='j1.jpg'>j</a>"}})",
        site_.path());
    // The mirror folder's name for this server is the address and the port joined by an
    // underscore.
    host_ = "127.0.0.1_" + std::to_string(server_->port());
  }
  std::string Url(const std::string& target) const { return server_->Url(target); }
  // The GET targets, in the order the test server received them.
  std::vector<std::string> Gets() const {
    std::vector<std::string> gets;
    for (const testutil::Request& r : server_->Requests())
      if (r.method == "GET") gets.push_back(r.target);
    return gets;
  }
  std::string Form(const std::string& url, const std::string& rest) const {
    return "urlstr=" + url + "&" + rest;
  }
  // An external downloader that notes each URL it is given in Calls().
  std::string RecordingDownloader() const {
    const std::string script = tools_ / "record.sh";
    WriteFile(script, "#!/bin/sh\necho \"$1\" >> " + tools_ / "calls.txt" + "\n");
    chmod(script.c_str(), 0755);
    return script;
  }
  std::string Calls() const { return ReadFile(tools_ / "calls.txt"); }

  TempDir site_;
  TempDir tools_;
  std::unique_ptr<testutil::HttpServer> server_;
  std::string host_;
};

TEST_F(RemoteJobRuns, JobsRunInOrderEachWithItsOwnSettings) {
  RemoteProgram program("Last=\n");
  const std::string ok = program.Answer("parok.htm");
  EXPECT_EQ(
      program.Post("/addurl.php", Form(Url("/j1.htm"), "extensions=.jpg&recursion=1"), kBasic), ok);
  // The second job wants only .gif files, inside an include pattern on j2 and with an exclude that
  // matches nothing.
  EXPECT_EQ(program.Post("/addurl.php",
                         Form(Url("/j2.htm"), "extensions=.gif&recursion=1&include=" + Url("/j2*") +
                                                  "&exclude=*nothing*"),
                         kBasic),
            ok);
  ASSERT_TRUE(program.WaitForJobs(2));
  const std::string mirror = program.Out() + "/" + host_ + "/";
  // j2.gif is the last file expected, so the tree is read only once it exists.
  ASSERT_TRUE(WaitFor([&] { return Exists(mirror + "j2.gif"); }));
  // Exactly one file per job, which shows that each job kept its own extensions.
  EXPECT_EQ(testutil::ReadTree(mirror),
            (testutil::Tree{{"j1.jpg", "data of j1.jpg"}, {"j2.gif", "data of j2.gif"}}));
  const std::string log = program.Log();
  // Both the log and the server's request order put j1 before j2.
  EXPECT_LT(log.find("\nREMOTE: " + Url("/j1.htm")), log.find("\nREMOTE: " + Url("/j2.htm")));
  const std::vector<std::string> gets = Gets();
  const auto j1 = std::find(gets.begin(), gets.end(), "/j1.htm");
  const auto j2 = std::find(gets.begin(), gets.end(), "/j2.htm");
  EXPECT_LT(j1, j2);
  // The second job's settings stay in force.
  const std::string status = program.Status();
  // The status page keeps showing the settings of the second, last job.
  for (const std::string& row :
       std::vector<std::string>{"URL: " + Url("/j2.htm"), "Extensions: .gif",
                                "Include : " + Url("/j2*"), "Exclude : *nothing*"})
    EXPECT_NE(status.find(row), std::string::npos) << row;
}

TEST_F(RemoteJobRuns, AJobQueuedDuringTheInitialRunWaitsForItAndItsDownloads) {
  // The initial run fetches slow.jpg, whose answer is delayed, and the job is posted while it
  // waits.
  RemoteProgram program("Last=" + Url("/slow.jpg") + "\nAcceptExt=.jpg\n");
  EXPECT_EQ(program.Post("/addurl.php", Form(Url("/e1.jpg"), "extensions=.jpg"), kBasic),
            program.Answer("parok.htm"));
  // The initial run's download is still stalled: the job has not started.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  // One second in, the runner still shows Working, and the job has neither fetched e1.jpg nor
  // written its REMOTE line.
  EXPECT_NE(program.Status().find("Working</font>"), std::string::npos);
  const std::vector<std::string> early = Gets();
  EXPECT_EQ(std::count(early.begin(), early.end(), "/e1.jpg"), 0);
  EXPECT_EQ(program.Log().find("REMOTE"), std::string::npos);
  // Then it starts without another submission.
  const std::string mirror = program.Out() + "/" + host_ + "/";
  // Waits for the job's file, which can only come after the initial download ends.
  ASSERT_TRUE(WaitFor([&] { return Exists(mirror + "e1.jpg"); }));
  EXPECT_EQ(ReadFile(mirror + "slow.jpg"), "slow");
  const std::vector<std::string> gets = Gets();
  // The last two requests are the initial run's file and then the job's file, in that order.
  EXPECT_EQ(std::vector<std::string>(gets.end() - 2, gets.end()),
            (std::vector<std::string>{"/slow.jpg", "/e1.jpg"}));
}

TEST_F(RemoteJobRuns, UrlRanges) {
  RemoteProgram program("Last=\n");
  const std::string ok = program.Answer("parok.htm");
  // Each range fills %d from minrange to maxrage. The expected pages show that 1..3 and 0..2
  // include both ends, while 5..5, 7..3 and -1..2 request nothing.
  const std::vector<std::pair<std::string, std::string>> ranges = {
      {"/a%25d.htm", "minrange=1&maxrage=3"}, {"/c%25d.htm", "minrange=5&maxrage=5"},
      {"/c%25d.htm", "minrange=7&maxrage=3"}, {"/c%25d.htm", "minrange=-1&maxrage=2"},
      {"/b%25d.htm", "minrange=0&maxrage=2"},
  };
  for (const auto& [path, range] : ranges)
    EXPECT_EQ(program.Post("/addurl.php", Form(Url(path), "extensions=.jpg&recursion=1&" + range),
                           kBasic),
              ok);
  ASSERT_TRUE(program.WaitForJobs(ranges.size()));
  std::vector<std::string> pages;
  for (const std::string& get : Gets())
    if (get.ends_with(".htm")) pages.push_back(get);
  EXPECT_EQ(pages, (std::vector<std::string>{"/a1.htm", "/a2.htm", "/a3.htm", "/b0.htm", "/b1.htm",
                                             "/b2.htm"}));
  // The status page shows the last URL a range crawled.
  EXPECT_NE(program.Status().find("URL: " + Url("/b2.htm")), std::string::npos);
}

TEST_F(RemoteJobRuns, ExternalDownloaderAndBrowsableCopy) {
  // The INI names an external downloader that only records its calls, and the first job does not
  // use it.
  RemoteProgram program("Last=\nExtDownloader=" + RecordingDownloader() + " %s\n");
  const std::string ok = program.Answer("parok.htm");
  // A browsable copy adds .css to the job's extensions.
  EXPECT_EQ(
      program.Post("/addurl.php",
                   Form(Url("/styled.htm"), "extensions=.jpg&recursion=1&browsablecopy=1"), kBasic),
      ok);
  ASSERT_TRUE(program.WaitForJobs(1));
  const std::string mirror = program.Out() + "/" + host_ + "/";
  // i.jpg comes from the img tag, s.css is saved because browsable copy added .css, and bg.jpg is
  // named inside that stylesheet.
  ASSERT_TRUE(WaitFor([&] { return Exists(mirror + "i.jpg") && Exists(mirror + "bg.jpg"); }));
  EXPECT_TRUE(Exists(mirror + "s.css"));
  // The status still shows the extensions as submitted, without the added .css.
  EXPECT_NE(program.Status().find("Extensions: .jpg<"), std::string::npos);

  // externaldown switches to the external downloader, for this job and the ones after it.
  EXPECT_EQ(
      program.Post("/addurl.php", Form(Url("/e1.jpg"), "extensions=.jpg&externaldown=1"), kBasic),
      ok);
  // This job has no externaldown, yet the switch made by the previous job still holds.
  EXPECT_EQ(program.Post("/addurl.php", Form(Url("/e2.jpg"), "extensions=.jpg"), kBasic), ok);
  // Each call appends one line, so two newlines mean both jobs reached the script.
  ASSERT_TRUE(WaitFor([&] { return Count(Calls(), "\n") == 2; }));
  EXPECT_EQ(Calls(), Url("/e1.jpg") + "\n" + Url("/e2.jpg") + "\n");
  // Files handed to the external downloader are not fetched into the mirror.
  EXPECT_FALSE(Exists(mirror + "e1.jpg"));
  EXPECT_FALSE(Exists(mirror + "e2.jpg"));
}

TEST(RemoteProgramEnds, WhenItsPortIsTaken) {
  // The test server holds the port, so the program's bind fails.
  testutil::HttpServer taken("{}");
  TempDir dir;
  // No UserPassword is set and the bind address is all interfaces, which draws the
  // default-password warning.
  WriteFile(dir / "run.ini", "[Options]\nQuiet=0\nLast=\nOutDir=" + dir / "out" +
                                 "\nEnableRemoteControl=1\nServerBindIp=0.0.0.0\nServerBindPort=" +
                                 std::to_string(taken.port()) + "\n");
  const testutil::RunResult r = testutil::RunCommand({TRAWLEX_BIN, dir / "run.ini"});
  // A failed bind still ends the program with exit code 0, and the End stamp is written.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string warning = "Remote control on 0.0.0.0:" + std::to_string(taken.port()) +
                              " uses the default password; set UserPassword in the INI file\n";
  const std::string errors = ReadFile(dir / "out/errors.txt");
  EXPECT_NE(errors.find(warning), std::string::npos) << errors;
  // The bind error goes to errors.txt only; the console gets the warning and the Server banner but
  // not the error.
  EXPECT_NE(errors.find("bind error: 00000062\n"), std::string::npos) << errors;
  EXPECT_NE(r.out.find(warning), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("*********Server***********\n"), std::string::npos);
  EXPECT_EQ(r.out.find("bind error"), std::string::npos);
  EXPECT_NE(ReadFile(dir / "out/log.txt").find("-> End"), std::string::npos);
}

TEST_F(RemoteJobRuns, AUserInABrowserLogsInAndSubmitsAJob) {
  RemoteProgram program("Last=\n");
  // The browser script is given the server, the job URL and a screenshot folder. It prints what
  // the page said after submitting.
  const testutil::RunResult browser = testutil::RunCommand(
      {"/usr/bin/python3", TEST_DATA_DIR "/browser/remote_login.py",
       "http://127.0.0.1:" + std::to_string(program.port()), Url("/e1.jpg"), SCREENSHOT_DIR});
  EXPECT_EQ(browser.exit_code, 0) << browser.out << browser.err;
  EXPECT_NE(browser.out.find("after submitting: Job queued"), std::string::npos) << browser.out;
  const std::string saved = program.Out() + "/" + host_ + "/e1.jpg";
  ASSERT_TRUE(WaitFor([&] { return Exists(saved); }));
  EXPECT_EQ(ReadFile(saved), "data of e1.jpg");
}

TEST(RemoteProgram, RequestsEndAtTheirLengthOrTheClientsClose) {
  RemoteProgram program("Last=\n");
  const std::string parok = program.Answer("parok.htm");
  const std::string form = "urlstr=http://127.0.0.1:1/a.jpg&extensions=.jpg";
  const std::string post = "POST /addurl.php HTTP/1.1\r\n" + kBasic;
  struct Case {
    std::string request;
    bool close_first;  // the client ends its side before reading
    std::string answer;
  };
  // The first body has exactly the 47 bytes of the form. The form is still accepted with one byte
  // more than the declared length, or with no length, where the client's close ends the body. A
  // GET missing its blank line is answered once the client closes, while HEAD, OPTIONS and cut-off
  // request lines get no bytes back.
  const std::vector<Case> cases = {
      {post + "Content-Length: 47\r\n\r\n" + form, false, parok},
      {post + "Content-Length: 46\r\n\r\n" + form, true, parok},  // one byte over
      {post + "\r\n" + form, true, parok},                        // no length
      {"GET /parok.htm HTTP/1.1\r\n", true, parok},
      {"HEAD /parok.htm HTTP/1.1\r\n\r\n", true, ""},
      {"OPTIONS / HTTP/1.1\r\n\r\n", true, ""},
      {"GET /parok.h", true, ""},
      {"POST", true, ""},
  };
  // Clients that send nothing hold up nobody.
  std::vector<std::unique_ptr<RawClient>> idle;
  // A hundred connections that never send anything stay open for the whole loop, and every case is
  // still answered.
  for (int i = 0; i < 100; ++i) idle.push_back(std::make_unique<RawClient>(program.port()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    RawClient client(program.port());
    client.Send(c.request);
    // Ending the sending side is what finishes a request that gives no length.
    if (c.close_first) client.EndOfRequest();
    // An empty string means the server closed without answering.
    EXPECT_EQ(client.ReadUntilClosed(5000), c.answer);
  }
}

TEST(RemoteProgram, FormParametersAsTheStatusPageShowsThem) {
  RemoteProgram program("Last=\n");
  const std::string parok = program.Answer("parok.htm");
  // A query keeps its plus signs until it is split; the first of two equal names counts.
  EXPECT_EQ(program.Get("/addurl.php?urlstr=http%3A%2F%2F127.0.0.1%3A1%2Fa.jpg&extensions=.jpg+."
                        "gif&extensions=.png&include=*a%2Bb*+*%3Cc%3E*",
                        kBasic),
            parok);
  ASSERT_TRUE(program.WaitForJobs(1));
  std::string status = program.Status();
  // On the status page the plus between .jpg and .gif became a space, %2B became a literal plus,
  // and <c> is escaped.
  EXPECT_NE(status.find("URL: http://127.0.0.1:1/a.jpg<"), std::string::npos) << status;
  EXPECT_NE(status.find("Extensions: .jpg .gif<"), std::string::npos) << status;
  EXPECT_NE(status.find("Include : *a+b* *&lt;c&gt;*<"), std::string::npos) << status;
  // A decoded zero byte ends a value.
  EXPECT_EQ(program.Post("/addurl.php",
                         "urlstr=http://127.0.0.1:1/b.jpg%00.png&extensions=.zip%00.jpg", kBasic),
            parok);
  ASSERT_TRUE(program.WaitForJobs(2));
  status = program.Status();
  // Both values are cut at their %00: the URL ends at b.jpg and the extensions at .zip.
  EXPECT_NE(status.find("URL: http://127.0.0.1:1/b.jpg<"), std::string::npos) << status;
  EXPECT_NE(status.find("Extensions: .zip<"), std::string::npos) << status;
}

TEST(RemoteProgramSafety, EverySpellingOfAPathMeetsTheSameGate) {
  // Before startup this seeds a stale view.htm, folders next to pages whose names begin with
  // pages, files outside the pages folder, and a real nested stylesheet. It also adds symlinks
  // from inside pages to run.ini and to the outside folder.
  RemoteProgram program("Last=\n", [](const RemoteProgram& p) {
    WriteFile(p.PagesFolder() + "view.htm", "status of an earlier run");
    WriteFile(p.Dir("bin/pages.bak/secret.txt"), "secret");
    WriteFile(p.Dir("bin/pages-old/server.ini"), "UserPassword=old");
    WriteFile(p.Dir("outside/file.htm"), "outside");
    WriteFile(p.Dir("outside/sub/x.css"), "outside");
    WriteFile(p.PagesFolder() + "sub/inner.css", "p{}");
    std::filesystem::create_symlink(p.Dir("run.ini"), p.PagesFolder() + "link.htm");
    std::filesystem::create_directory_symlink(p.Dir("outside"), p.PagesFolder() + "out");
  });
  EXPECT_FALSE(Exists(program.PagesFolder() + "view.htm"));  // removed at the start
  // A status page is put back so the gated cases below hit an existing file.
  WriteFile(program.PagesFolder() + "view.htm", "a status page");
  const std::string login = program.Answer("login.htm");
  const std::string not_found = program.Answer("404.htm", 404);
  struct Case {
    std::string target;
    std::string answer;
  };
  // Doubled slashes, dot segments and backslashes in front of gated pages still need a login.
  // Targets without a leading slash, which would join onto pages.bak or pages-old, and symlinks
  // leading out of the folder answer 404. The same spellings of open files still serve them.
  const std::vector<Case> cases = {
      {"//view.htm", login},
      {"/./view.htm", login},
      {"///view.htm", login},
      {"/.\\view.htm", login},
      {"//main.htm", login},
      {"/./main.htm", login},
      {"//addurl.php?urlstr=http://127.0.0.1:1/a.jpg&extensions=.jpg", login},
      {"//cururl.php", login},
      {".bak/secret.txt", not_found},
      {"-old/server.ini", not_found},
      {"main.htm", not_found},
      {"/link.htm", not_found},
      {"/out/file.htm", not_found},
      {"/out/sub/x.css", not_found},
      {"//remote.css", program.Answer("remote.css", 200, "text/css")},
      {"/sub//./inner.css", program.Answer("sub/inner.css", 200, "text/css")},
  };
  for (const Case& c : cases) EXPECT_EQ(program.Get(c.target), c.answer) << c.target;
  // Logged in, the spellings reach the page itself.
  EXPECT_EQ(program.Get("//main.htm", kBasic), program.Answer("main.htm"));
  // The differently spelled addurl request queued no job.
  EXPECT_EQ(Count(program.Log(), "\nREMOTE: "), 0u);
}

TEST(RemoteProgramSafety, OnLoopbackOnlyLoopbackHostNamesAreAnswered) {
  RemoteProgram program("Last=\n");
  const std::string login = program.Answer("login.htm");
  const std::string not_found = program.Answer("404.htm", 404);
  const std::string port = std::to_string(program.port());
  struct Case {
    std::string host_line;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"Host: 127.0.0.1:" + port + "\r\n", login},
      {"Host: 127.0.0.1\r\n", login},
      {"Host: 127.5.6.7:" + port + "\r\n", login},
      {"Host: localhost:" + port + "\r\n", login},
      {"Host: LOCALHOST\r\n", login},
      {"", login},  // an HTTP/1.0 client sends none
      {"Host: rebound.example:" + port + "\r\n", not_found},
      {"Host: rebound.example\r\n", not_found},
      {"Host: 127.0.0.1.rebound.example\r\n", not_found},
      {"Host: 10.0.0.1:" + port + "\r\n", not_found},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Exchange(program.port(), "GET / HTTP/1.1\r\n" + c.host_line + "\r\n"), c.answer)
        << c.host_line;
    // Not even a correct login gets through a foreign name.
    const std::string with_login =
        Exchange(program.port(), "GET /cururl.php HTTP/1.1\r\n" + c.host_line + kBasic + "\r\n");
    // The answer to the status request with a login differs from the 404 page exactly when the
    // name was accepted.
    EXPECT_EQ(with_login == not_found, c.answer == not_found) << c.host_line;
  }
}

TEST(RemoteProgramSafety, OtherSitesCanNeitherQueueJobsNorLogOff) {
  RemoteProgram program("Last=\n");
  const std::string parok = program.Answer("parok.htm");
  const std::string login = program.Answer("login.htm");
  const std::string own = "http://" + program.HostHeader();
  const std::string other = "http://127.0.0.1:" + std::to_string(program.port() + 1);
  struct Case {
    std::string headers;
    bool accepted;
  };
  // Requests with no Origin and no Sec-Fetch-Site, or naming this server's own origin or none, are
  // accepted. Another port's origin, same-site or cross-site fetches and a null Origin are refused
  // with the login page.
  const std::vector<Case> cases = {
      {"", true},  // a script
      {"Origin: " + own + "\r\nSec-Fetch-Site: same-origin\r\n", true},
      {"Sec-Fetch-Site: none\r\n", true},
      {"Origin: " + own + "\r\n", true},
      {"Origin: " + other + "\r\nSec-Fetch-Site: same-site\r\n", false},
      {"Origin: " + other + "\r\n", false},
      {"Sec-Fetch-Site: same-site\r\n", false},  // an image: no Origin
      {"Sec-Fetch-Site: cross-site\r\n", false},
      {"Origin: null\r\n", false},
  };
  size_t accepted = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // Each case queues its own URL, c0.jpg, c1.jpg and so on, so the log shows which cases got
    // through.
    const std::string form =
        "urlstr=http://127.0.0.1:1/c" + std::to_string(i) + ".jpg&extensions=.jpg";
    const std::string answer = Exchange(
        program.port(), "POST /addurl.php HTTP/1.1\r\nHost: " + program.HostHeader() + "\r\n" +
                            kBasic + c.headers + "Content-Length: " + std::to_string(form.size()) +
                            "\r\n\r\n" + form);
    EXPECT_EQ(answer, c.accepted ? parok : login) << c.headers;
    // The same check holds for the GET form of addurl.
    EXPECT_EQ(program.Get("/addurl.php?" + form, kBasic + c.headers), c.accepted ? parok : login)
        << c.headers;
    // An accepted case queues two jobs, one by POST and one by GET.
    accepted += c.accepted ? 2 : 0;
  }
  ASSERT_TRUE(program.WaitForJobs(accepted));
  const std::string log = program.Log();
  EXPECT_EQ(Count(log, "\nREMOTE: "), accepted);
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(log.find("/c" + std::to_string(i) + ".jpg") != std::string::npos, cases[i].accepted)
        << cases[i].headers;

  // A cross-site log-off leaves the session alive; the server's own page ends it.
  const std::string token = SessionOf(program.Get("/?login=user&pass=mako"));
  ASSERT_FALSE(token.empty());
  // A same-site log-off only answers the login page, and the session stays valid.
  EXPECT_EQ(program.Get("/logoff.php", Cookie(token) + "Sec-Fetch-Site: same-site\r\n"), login);
  EXPECT_EQ(program.Get("/main.htm", Cookie(token)), program.Answer("main.htm"));
  EXPECT_EQ(program.Get("/logoff.php", Cookie(token) + "Sec-Fetch-Site: same-origin\r\n"), login);
  EXPECT_EQ(program.Get("/main.htm", Cookie(token)), login);
}

TEST(RemoteProgramSafety, NoServerWithoutALoginAndAPassword) {
  // With an empty login, an empty password or both, the program must refuse to serve.
  for (const char* credentials :
       {"UserLogin=\n", "UserPassword=\n", "UserLogin=\nUserPassword=\n"}) {
    SCOPED_TRACE(credentials);
    TempDir dir;
    const int port = testutil::FreePort();
    WriteFile(dir / "run.ini",
              std::string("[Options]\nQuiet=0\nLast=\n") + credentials + "OutDir=" + dir / "out" +
                  "\nEnableRemoteControl=1\nServerBindIp=0.0.0.0\nServerBindPort=" +
                  std::to_string(port) + "\n");
    const testutil::RunResult r = testutil::RunCommand({TRAWLEX_BIN, dir / "run.ini"});
    // The exit code is 0 even so, and the run still ends with its End stamp.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string message =
        "Remote control needs a login and a password: set UserLogin and UserPassword in " +
        dir / "run.ini" + "\n";
    EXPECT_NE(r.out.find(message), std::string::npos) << r.out;
    EXPECT_NE(ReadFile(dir / "out/errors.txt").find(message), std::string::npos);
    EXPECT_NE(ReadFile(dir / "out/log.txt").find("-> End"), std::string::npos);
    // Nothing listens on the chosen port.
    EXPECT_FALSE(RawClient(port).connected());
  }
}

TEST(RemoteProgramSafety, GuessingWaitsOnTimersAndIsLimitedPerAddress) {
  RemoteProgram program("Last=\n");
  const std::string login = program.Answer("login.htm");
  const std::string wrong =
      "GET /?login=user&pass=guess HTTP/1.1\r\nHost: " + program.HostHeader() + "\r\n\r\n";
  // A burst of parallel guesses from one address: a real user elsewhere is answered while every
  // guess is still held back.
  std::vector<std::unique_ptr<RawClient>> guesses;
  for (int i = 0; i < 200; ++i) {
    guesses.push_back(std::make_unique<RawClient>(program.port(), "127.0.0.2"));
    ASSERT_TRUE(guesses.back()->connected());
    guesses.back()->Send(wrong);
  }
  EXPECT_EQ(program.Get("/main.htm", kBasic), program.Answer("main.htm"));
  size_t held = 0;
  // A zero wait only checks for an answer that is already there, and most guesses are still
  // pending.
  for (auto& g : guesses) held += !g->ReadUntilClosed(0).has_value();
  EXPECT_GT(held, 150u);  // the held ones wait their second; none holds a handler
  // In the end every guess gets the login page.
  for (auto& g : guesses) EXPECT_EQ(g->ReadUntilClosed(10000).value_or(""), login);

  // 127.0.0.2 is now refused even with the right password, unchecked; others are not.
  RawClient right(program.port(), "127.0.0.2");
  right.Send("GET /?login=user&pass=mako HTTP/1.1\r\n\r\n");
  EXPECT_EQ(right.ReadUntilClosed(5000).value_or(""), login);
  EXPECT_FALSE(SessionOf(program.Get("/?login=user&pass=mako")).empty());
  const std::string errors = ReadFile(program.Out() + "/errors.txt");
  // Only ten of the 200 guesses were checked and reported; the rest were refused unchecked, and
  // the refusal notice appears once.
  EXPECT_EQ(Count(errors, "Failed remote login from 127.0.0.2\n"), 10u) << errors;
  EXPECT_EQ(Count(errors, "Remote logins from 127.0.0.2 refused for a minute after 10 failures\n"),
            1u);
  EXPECT_EQ(errors.find("127.0.0.1\n"), std::string::npos);
}

TEST(RemoteProgramSafety, JobFieldsWithControlCharactersOrNoDownloaderAreRefused) {
  RemoteProgram program("Last=\n");
  const std::string refused = program.Answer("invpar.htm");
  // Encoded line feeds, carriage returns, tabs and DEL in any field are refused. So is
  // externaldown=1 when the INI names no external downloader.
  for (const char* form : {"urlstr=http://127.0.0.1:1/a.jpg%0AREMOTE:+http://fake/&extensions=.jpg",
                           "urlstr=http://127.0.0.1:1/a.jpg%0D&extensions=.jpg",
                           "urlstr=http://127.0.0.1:1/a.jpg&extensions=.jpg%0A.gif",
                           "urlstr=http://127.0.0.1:1/a.jpg&extensions=.jpg&include=*a*%09*b*",
                           "urlstr=http://127.0.0.1:1/a.jpg&extensions=.jpg&exclude=%7F",
                           "urlstr=http://127.0.0.1:1/a.jpg&extensions=.jpg&recursion=1%0A",
                           "urlstr=http://127.0.0.1:1/a.jpg&extensions=.jpg&externaldown=1"})
    EXPECT_EQ(program.Post("/addurl.php", form, kBasic), refused) << form;
  EXPECT_EQ(program.Post("/addurl.php", "urlstr=http://127.0.0.1:1/ok.jpg&extensions=.jpg", kBasic),
            program.Answer("parok.htm"));
  ASSERT_TRUE(program.WaitForJobs(1));
  const std::string log = program.Log();
  // Only the valid job logged a REMOTE line, and the forged REMOTE: text from the first form
  // appears nowhere.
  EXPECT_EQ(Count(log, "REMOTE: "), 1u) << log;
  EXPECT_EQ(log.find("fake"), std::string::npos);
}

TEST_F(RemoteJobRuns, AnExplicitExternaldownZeroGoesBackToTheDownloadThreads) {
  RemoteProgram program("Last=\nExtDownloader=" + RecordingDownloader() + " %s\n");
  const std::string ok = program.Answer("parok.htm");
  EXPECT_EQ(
      program.Post("/addurl.php", Form(Url("/e1.jpg"), "extensions=.jpg&externaldown=1"), kBasic),
      ok);
  // externaldown=0 turns the switch back off for this job and the ones after it.
  EXPECT_EQ(
      program.Post("/addurl.php", Form(Url("/e2.jpg"), "extensions=.jpg&externaldown=0"), kBasic),
      ok);
  // With no flag, this job follows the last setting and uses the download threads.
  EXPECT_EQ(program.Post("/addurl.php", Form(Url("/j1.jpg"), "extensions=.jpg"), kBasic), ok);
  ASSERT_TRUE(program.WaitForJobs(3));
  const std::string mirror = program.Out() + "/" + host_ + "/";
  ASSERT_TRUE(WaitFor([&] { return Exists(mirror + "e2.jpg") && Exists(mirror + "j1.jpg"); }));
  EXPECT_EQ(ReadFile(mirror + "e2.jpg"), "data of e2.jpg");
  // Only e1.jpg was handed to the script.
  EXPECT_EQ(Calls(), Url("/e1.jpg") + "\n");
  EXPECT_FALSE(Exists(mirror + "e1.jpg"));
}

TEST_F(RemoteJobRuns, ALinkWithALineBreakForgesNoLogLine) {
  // The &#10; and &#13;&#10; entities decode to line breaks inside the link targets.
  WriteFile(site_ / "forge.htm",
            "<a href='x&#10;FAKE-LOG-LINE.jpg'>x</a><img src=\"y&#13;&#10;FAKE-LOG-LINE.jpg\">");
  TempDir dir;
  // A plain run without remote control, crawling the page one level deep for .jpg links.
  WriteFile(dir / "run.ini", "[Options]\nQuiet=1\nLast=" + Url("/forge.htm") +
                                 "\nAcceptExt=.jpg\nRecursionDepth=1\nOutDir=" + dir / "out" +
                                 "\n");
  const testutil::RunResult r = testutil::RunCommand({TRAWLEX_BIN, dir / "run.ini"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // No output channel has a line beginning with the text that followed the break.
  for (const std::string& text :
       {ReadFile(dir / "out/log.txt"), ReadFile(dir / "out/errors.txt"), r.out}) {
    EXPECT_EQ(text.find("\nFAKE-LOG-LINE"), std::string::npos) << text;
    EXPECT_EQ(text.find("\rFAKE-LOG-LINE"), std::string::npos) << text;
  }
  // The links went on the wire percent-encoded, as any control byte does.
  const std::vector<std::string> gets = Gets();
  EXPECT_NE(std::find(gets.begin(), gets.end(), "/x%0AFAKE-LOG-LINE.jpg"), gets.end());
  EXPECT_NE(std::find(gets.begin(), gets.end(), "/y%0D%0AFAKE-LOG-LINE.jpg"), gets.end());
  // The failed download is reported in errors.txt under its encoded URL.
  EXPECT_NE(ReadFile(dir / "out/errors.txt").find("x%0AFAKE-LOG-LINE.jpg"), std::string::npos);
}

TEST_F(RemoteJobRuns, APageOfAnotherPortQueuesNothingInARealBrowser) {
  RemoteProgram program("Last=\n");
  // The program's own address; the other page is served from a different port of 127.0.0.1.
  const std::string server = "http://127.0.0.1:" + std::to_string(program.port());
  const std::string image_job = Url("/j1.jpg");
  const std::string form_job = Url("/j2.jpg");
  TempDir attacker;
  // The other page requests addurl as an image and, after a short pause, posts a form to it, each
  // naming its own job URL.
  WriteFile(attacker / "attack.htm",
            "<!DOCTYPE html><title>Another site</title><img src=\"" + server +
                "/addurl.php?urlstr=" + image_job +
                "&extensions=.jpg\"><form id=\"f\" method=\"post\" action=\"" + server +
                "/addurl.php\"><input name=\"urlstr\" value=\"" + form_job +
                "\"><input name=\"extensions\" value=\".jpg\"></form><script>window.onload = "
                "function() { setTimeout(function() { document.getElementById('f').submit(); }, "
                "300); };</script>");
  testutil::HttpServer other_site("{}", attacker.path());
  // The browser script gets the server, the other page, e1.jpg and a screenshot folder. It prints
  // whether those requests were answered with a login form.
  const testutil::RunResult browser =
      testutil::RunCommand({"/usr/bin/python3", TEST_DATA_DIR "/browser/remote_cross_site.py",
                            server, other_site.Url("/attack.htm"), Url("/e1.jpg"), SCREENSHOT_DIR});
  EXPECT_EQ(browser.exit_code, 0) << browser.out << browser.err;
  EXPECT_NE(browser.out.find("answered with a login form: True"), std::string::npos) << browser.out;
  // Only e1.jpg was queued; neither URL named by the other page reached the log.
  ASSERT_TRUE(program.WaitForJobs(1));
  const std::string log = program.Log();
  EXPECT_EQ(Count(log, "\nREMOTE: "), 1u) << log;
  EXPECT_NE(log.find("\nREMOTE: " + Url("/e1.jpg") + "\n"), std::string::npos);
  EXPECT_EQ(log.find("j1.jpg"), std::string::npos);
  EXPECT_EQ(log.find("j2.jpg"), std::string::npos);
}

TEST_F(RemoteJobRuns, TheStatusAndJobApisForScripts) {
  // InstanceName appears in the status and in each finished job.
  RemoteProgram program("Last=\nInstanceName=front-1\n");
  // The header block ends with a blank line made of a bare newline. Everything after it is the
  // body, or an empty string when there is none.
  auto body = [](const std::string& answer) {
    const size_t end = answer.find("\n\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 2);
  };
  // Sends the program's own Host with each API call, plus kBasic unless the caller passes other
  // headers.
  auto post = [&](const std::string& json, const std::string& headers = kBasic) {
    return program.Post("/api/jobs", json, "Host: " + program.HostHeader() + "\r\n" + headers);
  };
  // The gate: a script gets 401 and a reason it can read, never the login page.
  EXPECT_EQ(program.Get("/api/status"),
            ResponseHeader(401, "application/json", 52) +
                R"j({"error":"log in first (a session cookie or Basic)"})j");
  // A script without a login gets JSON that names the reason and says the job was not queued.
  EXPECT_EQ(body(post(R"({"urlstr": "http://127.0.0.1:1/", "extensions": ".jpg"})", "")),
            R"j({"queued":false,"reason":"log in first (a session cookie or Basic)"})j");
  // Another site's page may not queue jobs through a logged-in browser.
  EXPECT_EQ(post(R"({"urlstr": "http://127.0.0.1:1/", "extensions": ".jpg"})",
                 kBasic + "Origin: http://evil.example\r\n"),
            program.Answer("login.htm"));
  // GET on /api/jobs only says to POST.
  EXPECT_EQ(body(program.Get("/api/jobs", kBasic)),
            R"({"queued":false,"reason":"POST a JSON job to /api/jobs"})");

  // Refusals say why, with the form's checks.
  struct Case {
    std::string json, reason;
  } refusals[] = {
      {"urlstr=http://h/", "the body is no JSON object"},
      {R"({"extensions": ".jpg"})", "urlstr is missing"},
      {R"({"urlstr": "https://h/", "extensions": ".jpg"})",
       "urlstr is no http:// or ftp:// URL (https:// needs FollowHttps=1)"},
      {R"({"urlstr": "http://h/", "extensions": ""})", "extensions is missing or empty"},
      {R"({"urlstr": "http://h/p.htm", "extensions": ".jpg", "maxrage": 3})",
       "a range needs urlstr with one %d, %i or %u"},
  };
  // Each refusal is a 400 whose JSON names the failed check.
  for (const Case& c : refusals) {
    const std::string answer = post(c.json);
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 400") << c.json;
    EXPECT_EQ(body(answer), R"({"queued":false,"reason":")" + c.reason + R"("})") << c.json;
  }

  // A job queued by a script runs, and the status tells it as scripts read it.
  EXPECT_EQ(body(post(R"({"urlstr": ")" + Url("/j1.htm") +
                      R"(", "extensions": ".jpg", "recursion": 2})")),
            R"({"queued":true})");
  nlohmann::json status;
  // The job is done once finished holds one entry. A body that does not parse yields a non-object,
  // and the wait goes on.
  ASSERT_TRUE(WaitFor([&] {
    status = nlohmann::json::parse(body(program.Get("/api/status", kBasic)), nullptr, false);
    return status.is_object() && status["finished"].size() == 1;
  })) << status.dump(1);
  EXPECT_EQ(status["instance"], "front-1");
  EXPECT_EQ(status["state"], "idle");
  // An idle runner with nothing queued and nothing running.
  EXPECT_EQ(status["queue_length"], 0);
  EXPECT_TRUE(status["running"].empty());
  for (const char* key :
       {"pages_fetched", "pages_cached", "targets", "saved", "already_there", "failed", "bytes"})
    EXPECT_TRUE(status["counts"][key].is_number_unsigned()) << key;
  // Only j1.jpg is saved, because the .gif link is outside the job's extensions.
  EXPECT_EQ(status["counts"]["saved"], 1);
  const nlohmann::json& done = status["finished"][0];
  EXPECT_EQ(done["instance"], "front-1");
  EXPECT_EQ(done["url"], Url("/j1.htm"));
  // The summary opens with the count of pages fetched.
  EXPECT_EQ(done["summary"].get<std::string>().substr(0, 22), "Done: 1 pages fetched,");
  EXPECT_TRUE(Exists(program.Out() + "/" + host_ + "/j1.jpg"));
}

TEST(RemoteProgram, HttpsStartUrlsWithFollowHttps) {
  RemoteProgram program("Last=\nFollowHttps=1\n");
  // Queued only: nothing answers on port 1.
  EXPECT_NE(program
                .Post("/api/jobs", R"({"urlstr": "https://127.0.0.1:1/", "extensions": ".jpg"})",
                      "Host: " + program.HostHeader() + "\r\n" + kBasic)
                .find(R"({"queued":true})"),
            std::string::npos);
  EXPECT_EQ(program.Post("/addurl.php", "urlstr=https://127.0.0.1:1/&extensions=.jpg", kBasic),
            program.Answer("parok.htm"));
}

TEST_F(RemoteJobRuns, TheJobsPageShowsRunningAndFinishedJobsInABrowser) {
  RemoteProgram program("Last=\n");
  const std::string post = "Host: " + program.HostHeader() + "\r\n" + kBasic;
  // The first job, on j1.htm, must be finished before the browser looks.
  program.Post("/api/jobs",
               R"({"urlstr": ")" + Url("/j1.htm") + R"(", "extensions": ".jpg", "recursion": 2})",
               post);
  ASSERT_TRUE(program.WaitForJobs(1));
  // Its page takes 5 s: running while the browser looks.
  program.Post("/api/jobs",
               R"({"urlstr": ")" + Url("/slow.htm") + R"(", "extensions": ".jpg", "recursion": 2})",
               post);
  // The browser script gets the slow and the finished job URLs and checks how the jobs page shows
  // each one.
  const testutil::RunResult browser =
      testutil::RunCommand({"/usr/bin/python3", TEST_DATA_DIR "/browser/jobs_page.py",
                            "http://127.0.0.1:" + std::to_string(program.port()), Url("/slow.htm"),
                            Url("/j1.htm"), SCREENSHOT_DIR});
  EXPECT_EQ(browser.exit_code, 0) << browser.out << browser.err;
}

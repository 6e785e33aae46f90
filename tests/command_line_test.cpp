// The options form of the command line through the real program: what each option sets, options
// over a settings file, --print-ini, usage errors, and real runs made of options.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "test_servers.h"
#include "test_util.h"
#include "trawlex/run/status_line.h"

using testutil::Exists;
using testutil::ReadFile;
using testutil::RunCommand;
using testutil::TempDir;
using testutil::WriteFile;

namespace {

// --print-ini of the arguments, with a home of the test's own.
testutil::RunResult PrintIni(const TempDir& home, std::vector<std::string> args) {
  // Prepends the binary and --print-ini, so the settings are printed instead of run. HOME points
  // at the test's own folder, so no user settings file is read or written.
  args.insert(args.begin(), {TRAWLEX_BIN, "--print-ini"});
  return RunCommand(args, {"HOME=" + home.path()});
}

bool Holds(const std::string& ini, const std::string& line) {
  // The leading newline lets the first line match too, and matching between two newlines keeps
  // Threads=4 from matching inside PageThreads=4 or Threads=40. The last line matches only if the
  // text ends with a newline.
  return ("\n" + ini).find("\n" + line + "\n") != std::string::npos;
}

}  // namespace

TEST(CommandLine, EachOptionSetsItsSettings) {
  TempDir home;
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> lines;
  } cases[] = {
      {{"-l", "3", "h/"}, {"RecursionDepth=3", "Last=h/", "DebugLog=0", "AccurateLog=0"}},
      {{"--depth=-1", "h/"}, {"RecursionDepth=-1"}},
      {{"-A", ".jpg,.png", "h/"}, {"AcceptExt=.jpg,.png"}},
      {{"-I", "http://h/*", "-X", "*/private/*", "h/"},
       {"Include=http://h/*", "Exclude=*/private/*"}},
      {{"-P/tmp/o", "h/"}, {"OutDir=/tmp/o"}},
      {{"-k", "h/"}, {"BrowsableCopy=1"}},
      {{"-j", "4", "h/"}, {"Threads=4"}},
      {{"--fast", "h/"},
       {"PagePause=0", "PageCheck=0", "RevisitPages=0", "PageThreads=8", "Threads=8"}},
      {{"--fast", "-j", "2", "h/"}, {"PageThreads=8", "Threads=2"}},
      {{"--list", "h/"}, {"DownloadType=1"}},
      {{"--exec", "wget -q %s", "h/"}, {"DownloadType=2", "ExtDownloader=wget -q %s"}},
      {{"--https", "--ftp", "h/"}, {"FollowHttps=1", "FollowFtp=1"}},
      {{"-U", "Bot/1", "h/"}, {"UserAgent=Bot/1"}},
      {{"-H", "A: 1", "--header", "B: 2", "h/"}, {"header0=A: 1", "header1=B: 2"}},
      {{"--proxy", "127.0.0.1:9", "h/"}, {"EnableProxy=1", "Proxy=127.0.0.1:9"}},
      {{"--wait", "50-80", "h/"}, {"RandomWait=1", "MinWait=50", "MaxWait=80"}},
      {{"--refresh", "h/"}, {"Refresh=1"}},
      {{"--serve", "127.0.0.1:4000", "h/"},
       {"EnableRemoteControl=1", "ServerBindIp=127.0.0.1", "ServerBindPort=4000"}},
      {{"--serve", "4001", "h/"}, {"ServerBindIp=0.0.0.0", "ServerBindPort=4001"}},
      {{"--set", "MaxFileSize=5000000000", "--set", "pagepause=7", "h/"},
       {"MaxFileSize=5000000000", "PagePause=7"}},
      {{"-q", "-v", "h/"}, {"Quiet=1", "DebugLog=1", "AccurateLog=1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    // The same home serves every case, so the emptiness check after the loop covers all of them
    // together.
    auto r = PrintIni(home, c.args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (const std::string& line : c.lines)
      EXPECT_TRUE(Holds(r.out, line)) << line << "\n" << r.out;
  }
  EXPECT_TRUE(std::filesystem::is_empty(home.path()));  // printing creates nothing
}

// Each usage error gives exit code 1, one message line on standard error followed by the pointer
// to --help, nothing on standard output, and no file created.
TEST(CommandLine, UsageErrorsRunNothing) {
  TempDir home;
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--depht", "3", "h/"}, "unknown option --depht (did you mean --depth?)"},
      {{"-Z", "h/"}, "unknown option -Z"},
      {{"-l", "abc", "h/"}, "--depth: abc is not a number"},
      {{"-j", "100", "h/"}, "--threads: 100 is out of range (1 to 64)"},
      {{"--set", "Depht=3", "h/"}, "--set: unknown setting Depht (did you mean RecursionDepth?)"},
      {{"--set", "Threads", "h/"}, "--set: Threads is not KEY=VALUE"},
      {{"h/", "-l"}, "--depth: missing value"},
      {{"-k=1", "h/"}, "--browsable takes no value"},
      {{"-A", ".jpg"}, "no URL or file to start from"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> argv = {TRAWLEX_BIN};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // The working folder is the home too, so a file created by a failed run, whether in the home
    // or in the current folder, would fail the emptiness check.
    auto r = RunCommand(argv, {"HOME=" + home.path()}, home.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "trawlex: " + c.message + "\nTry 'trawlex --help'.\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(std::filesystem::is_empty(home.path()));
  }
}

// --help must run to more than 60 lines, none wider than 80 characters, and must name each option
// and setting listed below. --version must begin with the program's name.
TEST(CommandLine, HelpAndVersion) {
  auto help = RunCommand({TRAWLEX_BIN, "--help"});
  EXPECT_EQ(help.exit_code, 0);
  size_t lines = 0;
  // Walks from newline to newline; end - at is each line's length without its newline. A final
  // line with no newline is neither checked nor counted.
  for (size_t at = 0, end; (end = help.out.find('\n', at)) != std::string::npos; at = end + 1) {
    EXPECT_LE(end - at, 80u) << help.out.substr(at, end - at);
    ++lines;
  }
  EXPECT_GT(lines, 60u);
  for (const char* named : {"--depth N", "--set KEY=VALUE", "RecursionDepth=1", "MaxPageSize="})
    EXPECT_NE(help.out.find(named), std::string::npos) << named;
  auto version = RunCommand({TRAWLEX_BIN, "--version"});
  EXPECT_EQ(version.exit_code, 0);
  // rfind at position 0 only matches at the start, so this is a starts-with check.
  EXPECT_EQ(version.out.rfind("trawlex ", 0), 0u);
}

// An option over a settings file wins in what is printed, and settings the options leave alone
// come from the file. The file itself must stay byte for byte as written.
TEST(CommandLine, OptionsOverASettingsFileAreNeverWrittenBack) {
  TempDir dir;
  const std::string ini_text =
      "[Options]\nRecursionDepth=2\nAcceptExt=.gif\nOutDir=" + dir / "out" + "\nLast=http://h/\n";
  WriteFile(dir / "my.ini", ini_text);
  auto r = RunCommand({TRAWLEX_BIN, dir / "my.ini", "-l", "4", "--print-ini"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Holds(r.out, "RecursionDepth=4"));
  EXPECT_TRUE(Holds(r.out, "AcceptExt=.gif"));
  EXPECT_TRUE(Holds(r.out, "DebugLog=1"));  // the INI form keeps the designed dumps
  EXPECT_EQ(ReadFile(dir / "my.ini"), ini_text);
  // Its output as a settings file gives the same settings.
  WriteFile(dir / "again.ini", r.out);
  // Feeding the printed settings back as a file must print the same text, so --print-ini output is
  // a complete settings file.
  auto again = RunCommand({TRAWLEX_BIN, "--print-ini", dir / "again.ini"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, r.out);
}

// A real crawl built from options alone. With .jpg accepted and depth 2, both pages are scanned,
// a.jpg and b.jpg are saved and c.png is not. Every request carries the -H header and the -U
// agent, and HOME stays empty.
TEST(CommandLine, ARunMadeOfOptions) {
  TempDir dir, home;
  WriteFile(dir / "site/index.htm", "<a href=\"sub.htm\">s</a><img src=\"a.jpg\">");
  WriteFile(dir / "site/sub.htm", "<img src=\"b.jpg\"><img src=\"c.png\">");
  WriteFile(dir / "site/a.jpg", "a");
  WriteFile(dir / "site/b.jpg", "b");
  WriteFile(dir / "site/c.png", "c");
  testutil::HttpServer server("{}", dir / "site");
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  // No scheme: taken as http://, said so; the user's trawlex.ini is neither read nor written.
  auto r = RunCommand({TRAWLEX_BIN, "-A", ".jpg", "-l", "2", "-P", dir / "out", "-H", "X-Test: 1",
                       "-U", "Bot/1", host + "/index.htm"},
                      {"HOME=" + home.path()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("Taken as http://" + host + "/index.htm\n"), std::string::npos) << r.out;
  // The host folder is named after the address and port joined by an underscore, because the colon
  // of host:port is replaced.
  const std::string saved = dir / "out" + "/127.0.0.1_" + std::to_string(server.port());
  EXPECT_EQ(ReadFile(saved + "/a.jpg"), "a");
  EXPECT_EQ(ReadFile(saved + "/b.jpg"), "b");
  EXPECT_FALSE(Exists(saved + "/c.png"));
  EXPECT_EQ(ReadFile(dir / "out/log.txt").find("LOG1:"), std::string::npos);  // dumps off
  for (const auto& request : server.Requests()) {
    EXPECT_EQ(request.Header("X-Test"), "1") << request.target;
    EXPECT_EQ(request.Header("User-Agent"), "Bot/1") << request.target;
  }
  EXPECT_TRUE(std::filesystem::is_empty(home.path()));
  // --list writes the URLs instead.
  r = RunCommand({TRAWLEX_BIN, "--list", "-A", ".jpg", "-l", "2", "-P", dir / "list",
                  "http://" + host + "/index.htm"});
  // With --list the target URLs go to list.txt in the order they were found. Only the .jpg links
  // appear there, one per line.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "list/list.txt"),
            "http://" + host + "/a.jpg\nhttp://" + host + "/b.jpg\n");
}

// Sources the completion script, sets COMP_WORDS and COMP_CWORD as bash would, calls _trawlex and
// prints COMPREPLY. Each partial word must complete to exactly one candidate.
TEST(CommandLine, BashCompletionOffersOptionsAndSettings) {
  struct Case {
    std::vector<std::string> words;
    std::string want;
  } cases[] = {
      {{"--dep"}, "--depth"},
      {{"--set", "MaxP"}, "MaxPageSize="},
      {{"--pri"}, "--print-ini"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    std::string words = TRAWLEX_BIN;
    for (const std::string& w : c.words) words += " " + w;
    // COMP_CWORD is the index of the last word, because the program is word 0; for --set MaxP it
    // is 2.
    auto r = RunCommand({"/bin/bash", "-c",
                         "source " TEST_DATA_DIR "/../desktop/trawlex.bash; COMP_WORDS=(" + words +
                             "); COMP_CWORD=" + std::to_string(c.words.size()) +
                             "; _trawlex; echo \"${COMPREPLY[*]}\""});
    EXPECT_EQ(r.out, c.want + "\n") << r.err;
  }
}

// Exit code 8 when no start could be fetched: a page answering 404, a target answering 404, or a
// refused connection. The summary shows zero pages fetched in each case, and a reason is checked
// only for the page and the connection.
TEST(ExitCodes, EightWhenEveryStartFailed) {
  TempDir dir;
  testutil::HttpServer server(R"({"/gone.htm": {"status": 404, "type": "text/html"},
                                  "/gone.jpg": {"status": 404, "type": "image/jpeg"}})");
  // A port nobody listens on: bound, then closed.
  const int closed_port = [] {
    // The server is destroyed at the end of the lambda, so only its port number outlives it.
    testutil::HttpServer gone("{}");
    return gone.port();
  }();
  struct Case {
    std::string start, reason;
  } cases[] = {
      {server.Url("/gone.htm"), "HTTP 404"},
      {server.Url("/gone.jpg"), ""},
      {"http://127.0.0.1:" + std::to_string(closed_port) + "/", "Couldn't connect to server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    // Clears the output so that no case can get its start page from an earlier case's cache.
    std::filesystem::remove_all(dir / "out");
    auto r = RunCommand({TRAWLEX_BIN, "-A", ".jpg", "-P", dir / "out", c.start});
    EXPECT_EQ(r.exit_code, 8) << r.out << r.err;
    EXPECT_NE(r.out.find("Done: 0 pages fetched"), std::string::npos) << r.out;
    if (!c.reason.empty()) {
      EXPECT_NE(r.out.find("The start page failed: " + c.start + " (" + c.reason + ")"),
                std::string::npos)
          << r.out;
    }
  }
  // One page that answers is a run that ran.
  WriteFile(dir / "ok.htm", "<p>fine</p>");
  // Serves the test folder itself; ok.htm answers, so the run exits 0 even though it finds no
  // target.
  testutil::HttpServer fine("{}", dir.path());
  auto r = RunCommand({TRAWLEX_BIN, "-A", ".jpg", "-P", dir / "out2", fine.Url("/ok.htm")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

// One SIGINT during a slow download gives exit code 2. The log must record the interruption and
// its end line, and no .trawlex- temporary may remain.
TEST(ExitCodes, CtrlCStopsTheRunAndFinishesIt) {
  TempDir dir;
  WriteFile(dir / "site/index.htm", "<img src=\"slow.jpg\">");
  testutil::HttpServer server(R"({"/slow.jpg": {"type": "image/jpeg", "drip": 10}})", dir / "site");
  const std::string out = dir / "out";
  const std::vector<std::string> args = {TRAWLEX_BIN, "-A", ".jpg",
                                         "-P",        out,  server.Url("/index.htm")};
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // In the child, output goes to /dev/null and execv replaces the process; 127 is the exit status
  // only if execv returns.
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // Once the slow download is under way, one Ctrl+C.
  bool started = false;
  // Polls up to 500 times, 10 ms apart (about five seconds), until the server has seen the
  // slow.jpg request.
  for (int i = 0; i < 500 && !started; ++i) {
    for (const auto& request : server.Requests())
      started = started || request.target == "/slow.jpg";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(started);
  // A further 200 ms so the download is under way when the signal arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ::kill(pid, SIGINT);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls every 20 ms without blocking until the child is reaped or ten seconds pass.
  while (::waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(WIFEXITED(status)) << "still running or killed";
  EXPECT_EQ(WEXITSTATUS(status), 2);
  const std::string log = ReadFile(out + "/log.txt");
  EXPECT_NE(log.find("\nInterrupted\n"), std::string::npos) << log;
  EXPECT_NE(log.find("-> End"), std::string::npos) << log;
  for (const auto& e : std::filesystem::recursive_directory_iterator(out))
    EXPECT_EQ(e.path().filename().string().rfind(".trawlex-", 0), std::string::npos) << e.path();
}

// Two identical runs with RevisitPages=1 and depth 3. The first fetches a, b and c, scans one page
// again and fails on x.htm; one target is saved. The second run counts all three pages as coming
// from the first run's cache, with the same rescan and failure counts.
TEST(Summary, TellsFetchedCachedAndRescannedPagesApart) {
  TempDir dir;
  WriteFile(dir / "site/a.htm",
            "<a href=\"b.htm\">b</a><a href=\"c.htm\">c</a><a href=\"x.htm\">x</a>");
  WriteFile(dir / "site/b.htm", "<a href=\"c.htm\">c</a>");
  WriteFile(dir / "site/c.htm", "<img src=\"i.jpg\">");
  WriteFile(dir / "site/i.jpg", "i");
  testutil::HttpServer server("{}", dir / "site");
  const std::vector<std::string> run = {
      TRAWLEX_BIN,         "-A", ".jpg", "-l", "3", "--set", "RevisitPages=1", "-P", dir / "out",
      server.Url("/a.htm")};
  auto first = RunCommand(run);
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_NE(first.out.find("Done: 3 pages fetched, 0 from an earlier run's cache, 1 scanned "
                           "again, 1 failed; 1 targets handed over: 1 saved, 0 already there, 0 "
                           "failed (see errors.txt);"),
            std::string::npos)
      << first.out;
  auto second = RunCommand(run);
  EXPECT_NE(second.out.find("Done: 0 pages fetched, 3 from an earlier run's cache, 1 scanned "
                            "again, 1 failed;"),
            std::string::npos)
      << second.out;
}

// Runs once under a pseudo-terminal through a Python helper and once with piped output. Only the
// terminal run has escape sequences, while both report the 404 target in words. b.htm answers
// after 0.4 s.
TEST(StatusLine, OnATerminalOnlyAndFailuresInWords) {
  TempDir dir;
  WriteFile(dir / "site/a.htm", "<a href=\"b.htm\">b</a><img src=\"i.jpg\"><img src=\"gone.jpg\">");
  WriteFile(dir / "site/b.htm", "<p>b</p>");
  WriteFile(dir / "site/i.jpg", "i");
  testutil::HttpServer server(R"({"/b.htm": {"type": "text/html", "body": "<p>b</p>",
                                           "delay": 0.4}})",
                              dir / "site");
  const std::vector<std::string> run = {TRAWLEX_BIN, "-A", ".jpg",      "-l",
                                        "2",         "-P", dir / "out", server.Url("/a.htm")};
  std::vector<std::string> on_terminal = {"/usr/bin/python3", TEST_DATA_DIR "/tools/pty_run.py"};
  on_terminal.insert(on_terminal.end(), run.begin(), run.end());
  auto terminal = RunCommand(on_terminal);
  // The helper's output must hold an exit 0 line giving the program's status.
  EXPECT_NE(terminal.out.find("\nexit 0\n"), std::string::npos) << terminal.out;
  // Redrawn in place: erased before each console line and written again after it.
  EXPECT_NE(terminal.out.find("\r\x1b[K["), std::string::npos) << terminal.out;
  EXPECT_NE(terminal.out.find(" pages, "), std::string::npos) << terminal.out;
  EXPECT_NE(terminal.out.find("FAILED " + server.Url("/gone.jpg") + ": HTTP 404 Not Found"),
            std::string::npos)
      << terminal.out;
  std::filesystem::remove_all(dir / "out");
  auto piped = RunCommand(run);
  EXPECT_EQ(piped.exit_code, 0) << piped.err;
  // With a pipe there is no status line at all, so not even one escape sequence may appear.
  EXPECT_EQ(piped.out.find("\x1b["), std::string::npos) << piped.out;
  EXPECT_NE(piped.out.find("FAILED " + server.Url("/gone.jpg") + ": HTTP 404 Not Found\n"),
            std::string::npos)
      << piped.out;
}

// StatusText is cut to one less than the width, 79 for 80 and 19 for 20. The expected prefix shows
// the counts, 2500000 bytes as 2.5 MB, 2500000 / 65 ≈ 38461 bytes per second as 38 kB/s, and 65 s
// as 1:05, then the start of the page URL.
TEST(StatusLine, TextFitsTheTerminal) {
  trawlex::RunSnapshot s;
  s.pages_fetched = 3;
  s.saved = 2;
  s.failed = 1;
  s.bytes = 2500000;
  s.seconds = 65;
  s.current_page = "http://h/" + std::string(200, 'p');
  const std::string text = trawlex::StatusText(s, 80);
  EXPECT_EQ(text.size(), 79u);
  EXPECT_EQ(text.rfind("[3 pages, 2 saved, 1 failed, 2.5 MB, 38 kB/s, 1:05] http://h/ppp", 0), 0u)
      << text;
  EXPECT_EQ(trawlex::StatusText(s, 20).size(), 19u);
}

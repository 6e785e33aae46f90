// The real program on a real X display (the test runs under xvfb-run): a copy of the build's
// program folder, its settings dialog driven with xdotool as a user would, exit codes and what
// ends up in the INI file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "test_servers.h"
#include "test_util.h"

using testutil::Exists;
using testutil::ReadFile;
using testutil::RunCommand;
using testutil::RunResult;
using testutil::TempDir;
using testutil::WriteFile;

namespace {

// The display xvfb-run gave this test, for the programs it starts.
std::vector<std::string> Display() {
  const char* display = std::getenv("DISPLAY");
  return {std::string("DISPLAY=") + (display ? display : "")};
}

RunResult OnDisplay(const std::vector<std::string>& argv) { return RunCommand(argv, Display()); }

// A copy of the program folder with its own trawlex.ini, started without arguments.
class DesktopProgram {
 public:
  explicit DesktopProgram(const std::string& options, bool with_module = true) {
    const std::filesystem::path built = std::filesystem::path(TRAWLEX_BIN).parent_path();
    std::filesystem::create_directories(dir_ / "bin");
    std::filesystem::copy_file(TRAWLEX_BIN, dir_ / "bin/trawlex");
    if (with_module)
      std::filesystem::copy_file(built / "trawlex-ui.so", dir_ / "bin/trawlex-ui.so");
    // The first of two equal keys counts: the test's options come before the defaults.
    WriteFile(Ini(), "[Options]\n" + options + "Quiet=0\nLast=\nOutDir=" + Out() + "\n");
  }
  std::string Ini() const { return dir_ / "bin/trawlex.ini"; }
  std::string Out() const { return dir_ / "out"; }

  // Started without arguments, or with the INI path as from a launcher.
  void Start(bool ini_argument = false) {
    run_ = std::async(std::launch::async, [this, ini_argument] {
      std::vector<std::string> argv = {"timeout", "60", dir_ / "bin/trawlex"};
      if (ini_argument) argv.push_back(Ini());
      return OnDisplay(argv);
    });
  }
  // The first visible window whose title matches the pattern, waited for.
  std::string Window(const std::string& title, int seconds = 20) const {
    const RunResult r = OnDisplay({"timeout", std::to_string(seconds), "xdotool", "search",
                                   "--sync", "--onlyvisible", "--name", title});
    return r.out.substr(0, r.out.find('\n'));
  }
  // A key pressed until the window `next` shows: on a loaded machine the first press may come
  // before the window takes keys. The window that showed, or "" after four tries.
  std::string PressFor(const std::string& window, const std::string& key,
                       const std::string& next) const {
    for (int attempt = 0; attempt < 4; ++attempt) {
      Press(window, key);
      const std::string shown = Window(next, 5);
      if (!shown.empty()) return shown;
    }
    return "";
  }
  // A key pressed in the window, as a user with the window in front would.
  void Press(const std::string& window, const std::string& key) const {
    OnDisplay({"xdotool", "windowfocus", "--sync", window, "key", key});
  }
  void Screenshot(const std::string& name) const {
    std::filesystem::create_directories(SCREENSHOT_DIR);
    OnDisplay({"import", "-window", "root", std::string(SCREENSHOT_DIR) + "/" + name});
  }
  RunResult Finish() { return run_.get(); }
  // True once log.txt has its End stamp (waited for up to 20 s).
  bool WaitForEnd() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ReadFile(Out() + "/log.txt").find("-> End") == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }
  // After "Go": the run window, closed with its default button once the run has ended.
  void CloseRunWindowAtTheEnd() const {
    const std::string window = Window("^Trawlex run$");
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(WaitForEnd());
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the window's next refresh
    // Pressed again while the window stays: a key that came too early is lost.
    for (int attempt = 0; attempt < 4; ++attempt) {
      Press(window, "Return");
      if (Window("^Trawlex run$", 3).empty()) break;
    }
  }

 private:
  TempDir dir_;
  std::future<RunResult> run_;
};

constexpr const char* kMainDialog = "^Trawlex 1.8$";

}  // namespace

TEST(DesktopProgram, ExitCodesAfterGoCloseAndAnErrorBox) {
  struct Case {
    std::string name;
    std::string options;
    std::string key;        // in the main dialog
    std::string box_title;  // a box that follows, answered with Return
    int exit_code;
    bool ran;
  };
  const std::vector<Case> cases = {
      {"X", "", "Escape", "", 0, false},
      {"Go", "", "Return", "", 0, true},
      {"an error box", "SplitUrlListToFolders=1\nBrowsableCopy=1\n", "Return", "^Trawlex v1.8$", 1,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DesktopProgram program(c.options);
    program.Start();
    const std::string dialog = program.Window(kMainDialog);
    ASSERT_FALSE(dialog.empty());
    program.Press(dialog, c.key);
    if (!c.box_title.empty()) {
      const std::string box = program.Window(c.box_title);
      ASSERT_FALSE(box.empty());
      program.Press(box, "Return");
    }
    if (c.ran) program.CloseRunWindowAtTheEnd();
    const RunResult r = program.Finish();
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;  // 139 was the crash at exit
    EXPECT_EQ(Exists(program.Out() + "/log.txt"), c.ran);
  }
}

TEST(DesktopProgram, GoKeepsTheStoredDepth) {
  for (const std::string depth : {"25", "-1", "0", "abc", "7"}) {
    SCOPED_TRACE(depth);
    DesktopProgram program("RecursionDepth=" + depth + "\n");
    program.Start();
    const std::string dialog = program.Window(kMainDialog);
    ASSERT_FALSE(dialog.empty());
    ASSERT_FALSE(program.PressFor(dialog, "Return", "^Trawlex run$").empty());
    program.CloseRunWindowAtTheEnd();
    EXPECT_EQ(program.Finish().exit_code, 0);
    EXPECT_NE(ReadFile(program.Ini()).find("\nRecursionDepth=" + depth + "\n"), std::string::npos)
        << ReadFile(program.Ini());
  }
}

TEST(DesktopProgram, SettingsThatCannotBeSavedStartNothing) {
  DesktopProgram program("");
  chmod(program.Ini().c_str(), 0444);
  const std::string before = ReadFile(program.Ini());
  program.Start();
  const std::string dialog = program.Window(kMainDialog);
  ASSERT_FALSE(dialog.empty());
  program.Press(dialog, "Return");
  const std::string box = program.Window("^Settings not saved$");
  ASSERT_FALSE(box.empty());
  program.Screenshot("desktop-settings-not-saved.png");
  program.Press(box, "Return");
  // The dialog is still there: the user can fix things or leave.
  EXPECT_EQ(program.Window(kMainDialog), dialog);
  program.Press(dialog, "Escape");
  EXPECT_EQ(program.Finish().exit_code, 0);
  EXPECT_FALSE(Exists(program.Out() + "/log.txt"));
  EXPECT_EQ(ReadFile(program.Ini()), before);
}

TEST(DesktopProgram, AMissingDialogModuleIsNamed) {
  DesktopProgram program("", /*with_module=*/false);
  program.Start();
  const RunResult r = program.Finish();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("trawlex: cannot load the settings dialog module "), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("trawlex-ui.so: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("needs a display"), std::string::npos) << r.err;
}

namespace {

// A site of quick and slow targets: the slow ones trickle for longer than any test waits.
class SlowSite {
 public:
  SlowSite() {
    std::string page = "<html><body>";
    for (int i = 0; i < 6; ++i) {
      const std::string name = "quick" + std::to_string(i) + ".jpg";
      WriteFile(root_ / name, std::string(2000, 'q'));
      page += "<img src='" + name + "'>";
    }
    page += "<img src='slow1.jpg'><img src='slow2.jpg'></body></html>";
    WriteFile(root_ / "index.htm", page);
    server_ = std::make_unique<testutil::HttpServer>(
        R"({"/slow1.jpg": {"type": "image/jpeg", "drip": 200},
            "/slow2.jpg": {"type": "image/jpeg", "drip": 200}})",
        root_.path());
  }
  std::string Url(const std::string& target) const { return server_->Url(target); }

 private:
  TempDir root_;
  std::unique_ptr<testutil::HttpServer> server_;
};

bool HasTemporaries(const std::string& folder) {
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
    if (e.path().filename().string().rfind(".trawlex-", 0) == 0) return true;
  return false;
}

}  // namespace

TEST(DesktopRunWindow, ShowsTheRunAndStopsIt) {
  SlowSite site;
  DesktopProgram program("Last=" + site.Url("/index.htm") +
                         "\nAcceptExt=.jpg\nThreads=3\nRecursionDepth=1\n");
  program.Start();
  program.Press(program.Window(kMainDialog), "Return");
  const std::string window = program.Window("^Trawlex run$");
  ASSERT_FALSE(window.empty());
  // The quick targets arrive while the slow ones trickle on.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!Exists(program.Out() + "/127.0.0.1_" + site.Url("").substr(17) + "/quick5.jpg") &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  program.Screenshot("run-window-running.png");
  EXPECT_EQ(ReadFile(program.Out() + "/log.txt").find("-> End"), std::string::npos);

  const auto stopped = std::chrono::steady_clock::now();
  program.Press(window, "Return");  // "Stop" is the default button
  while (ReadFile(program.Out() + "/log.txt").find("-> End") == std::string::npos &&
         std::chrono::steady_clock::now() - stopped < std::chrono::seconds(30))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto took = std::chrono::steady_clock::now() - stopped;
  EXPECT_LT(took, std::chrono::seconds(10));  // the trickling downloads did not hold it up
  const std::string log = ReadFile(program.Out() + "/log.txt");
  EXPECT_NE(log.find("\nStopped by the user\n"), std::string::npos) << log;
  EXPECT_FALSE(HasTemporaries(program.Out()));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  program.Screenshot("run-window-stopped.png");
  program.Press(window, "Return");  // "Close" is the default button at the end
  EXPECT_EQ(program.Finish().exit_code, 0);
}

TEST(DesktopRunWindow, AStartPageThatFailsIsShown) {
  SlowSite site;
  DesktopProgram program("Last=" + site.Url("/missing.htm") + "\nAcceptExt=.jpg\n");
  program.Start();
  program.Press(program.Window(kMainDialog), "Return");
  const std::string window = program.Window("^Trawlex run$");
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(program.WaitForEnd());
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  program.Screenshot("run-window-start-page-failed.png");
  program.Press(window, "Return");
  EXPECT_EQ(program.Finish().exit_code, 8);  // the run got nothing at all
}

TEST(DesktopRunWindow, StartedFromALauncherWithAServerStopEndsTheServer) {
  SlowSite site;
  const int port = testutil::FreePort();
  DesktopProgram program("Last=" + site.Url("/quick0.jpg") +
                         "\nAcceptExt=.jpg\nEnableRemoteControl=1\nServerBindIp=127.0.0.1\n"
                         "ServerBindPort=" +
                         std::to_string(port) + "\nUserPassword=secret\n");
  program.Start(/*ini_argument=*/true);  // no terminal on standard output: a launcher's start
  const std::string window = program.Window("^Trawlex run$");
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(testutil::WaitForPort(port, 20));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  program.Screenshot("run-window-serving.png");
  EXPECT_EQ(ReadFile(program.Out() + "/log.txt").find("-> End"), std::string::npos);
  program.Press(window, "Return");  // Stop
  ASSERT_TRUE(program.WaitForEnd());
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  program.Press(window, "Return");  // Close
  EXPECT_EQ(program.Finish().exit_code, 0);
  EXPECT_FALSE(testutil::RawClient(port).connected());
}

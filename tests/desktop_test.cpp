// The real program on a real X display (the test runs under xvfb-run): a copy of the build's
// program folder, its settings dialog driven with xdotool as a user would, exit codes and what
// ends up in the INI file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>

#include "test_util.h"

using testutil::Exists;
using testutil::ReadFile;
using testutil::RunCommand;
using testutil::RunResult;
using testutil::TempDir;
using testutil::WriteFile;

namespace {

// A copy of the program folder with its own trawlex.ini, started without arguments.
class DesktopProgram {
 public:
  explicit DesktopProgram(const std::string& options, bool with_module = true) {
    const std::filesystem::path built = std::filesystem::path(TRAWLEX_BIN).parent_path();
    std::filesystem::create_directories(dir_ / "bin");
    std::filesystem::copy_file(TRAWLEX_BIN, dir_ / "bin/trawlex");
    if (with_module)
      std::filesystem::copy_file(built / "trawlex-ui.so", dir_ / "bin/trawlex-ui.so");
    WriteFile(Ini(), "[Options]\nQuiet=0\nLast=\nOutDir=" + Out() + "\n" + options);
  }
  std::string Ini() const { return dir_ / "bin/trawlex.ini"; }
  std::string Out() const { return dir_ / "out"; }

  void Start() {
    run_ = std::async(std::launch::async, [this] {
      return RunCommand({"timeout", "60", dir_ / "bin/trawlex"});
    });
  }
  // The first visible window whose title matches the pattern, waited for.
  std::string Window(const std::string& title) const {
    const RunResult r = RunCommand(
        {"timeout", "20", "xdotool", "search", "--sync", "--onlyvisible", "--name", title});
    return r.out.substr(0, r.out.find('\n'));
  }
  // A key pressed in the window, as a user with the window in front would.
  void Press(const std::string& window, const std::string& key) const {
    RunCommand({"xdotool", "windowfocus", "--sync", window, "key", key});
  }
  void Screenshot(const std::string& name) const {
    std::filesystem::create_directories(SCREENSHOT_DIR);
    RunCommand({"import", "-window", "root", std::string(SCREENSHOT_DIR) + "/" + name});
  }
  RunResult Finish() { return run_.get(); }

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
    program.Press(dialog, "Return");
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

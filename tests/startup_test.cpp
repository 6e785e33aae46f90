// The start-up paths, through the real program.
#include "trawlex/run/startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "test_util.h"

using testutil::Exists;
using testutil::ReadFile;
using testutil::RunCommand;
using testutil::TempDir;
using testutil::WriteFile;
using trawlex::ClassifyStartString;
using trawlex::StartForm;

namespace {

// A Start stamp is a weekday, a three-letter month, the day, the time and the year, then " ->
// Start". The leading newline means the stamp has to follow a line break, so a match at position 0
// shows the file opens with an empty line.
const std::regex kStart(
    R"(\n(Sun|Mon|Tue|Wed|Thu|Fri|Sat) [A-Z][a-z]{2} \d{1,2} \d{1,2}:\d\d:\d\d \d{4} -> Start\n)");
// Unlike kStart, no newline is needed before the End stamp, so it matches wherever that line
// falls.
const std::regex kEnd(
    R"((Sun|Mon|Tue|Wed|Thu|Fri|Sat) [A-Z][a-z]{2} \d{1,2} \d{1,2}:\d\d:\d\d \d{4} -> End\n)");

// A copy of the program in a folder of its own, so that its program folder (trawlex.ini,
// plugin.so) is under the test's control.
std::string CopyProgram(const TempDir& dir) {
  // copy_file fails when the target already exists; that never happens here because each test
  // passes a fresh TempDir.
  std::filesystem::copy_file(TRAWLEX_BIN, dir / "trawlex");
  // Replaces the copied mode with read, write and execute for the owner, so the copy can be
  // started.
  std::filesystem::permissions(dir / "trawlex", std::filesystem::perms::owner_all);
  return dir / "trawlex";
}

}  // namespace

// "Last=" is the empty start string. OutDir names a folder two levels below one that does not
// exist yet, so the run itself has to create the whole chain down to out/temp.
TEST(Startup, EmptyStartStringWritesStampsAndCreatesTheOutputFolder) {
  TempDir dir;
  const std::string out = dir / "fresh/out";
  WriteFile(dir / "run.ini", "[Options]\nLast=\nOutDir=" + out + "\n");
  auto r = RunCommand({TRAWLEX_BIN, dir / "run.ini"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(std::filesystem::is_directory(out + "/temp"));
  for (const char* name : {"/log.txt", "/errors.txt"}) {
    SCOPED_TRACE(name);
    std::string text = ReadFile(out + name);
    std::smatch m;
    // ASSERT rather than EXPECT, since m is only valid after a match and position(0) reads from
    // it.
    ASSERT_TRUE(std::regex_search(text, m, kStart)) << text;
    EXPECT_EQ(m.position(0), 0);
    EXPECT_TRUE(std::regex_search(text, kEnd)) << text;
  }
  // With nothing to start from, no list.txt is produced.
  EXPECT_FALSE(Exists(out + "/list.txt"));
  // Quiet is off: the log lines reached the console too.
  EXPECT_NE(r.out.find("-> Start"), std::string::npos);
}

// The conflict is caught before anything is written: exit code 1, the exact message on stderr,
// nothing on stdout and no output folder.
TEST(Startup, SplitListAndBrowsableCopyConflictCreatesNothing) {
  TempDir dir;
  WriteFile(dir / "run.ini", "[Options]\nLast=\nOutDir=" + dir / "out" +
                                 "\nSplitUrlListToFolders=1\nBrowsableCopy=1\n");
  auto r = RunCommand({TRAWLEX_BIN, dir / "run.ini"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "trawlex: [Trawlex v1.8] Options conflict: Offline Browsing and Split URL List\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(Exists(dir / "out"));
}

TEST(Startup, AMissingSettingsFileStopsTheRunAndCreatesNothing) {
  // HOME and XDG_CONFIG_HOME point into an empty folder, so any file the run wrote for the user
  // before stopping would leave that folder non-empty.
  TempDir dir, home;
  const std::vector<std::string> env = {"HOME=" + home.path(),
                                        "XDG_CONFIG_HOME=" + home / "config"};
  auto r = RunCommand({TRAWLEX_BIN, dir / "missing.ini"}, env);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Settings file not found: " + dir / "missing.ini"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  EXPECT_TRUE(std::filesystem::is_empty(home.path()));
}

// The expected stderr names each bad key in the order it appears in the file, with the nearest
// known key as a suggestion. The run still ends with exit code 0 and writes its log.
TEST(Startup, MisspeltKeysAreNamedAndTheRunGoesOn) {
  TempDir dir;
  WriteFile(dir / "run.ini",
            "[Options]\nLast=\nQuiet=1\nOutDir=" + dir / "out" + "\nDepht=3\nThreads=abc\n");
  auto r = RunCommand({TRAWLEX_BIN, dir / "run.ini"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, dir / "run.ini" + ": unknown setting Depht (did you mean RecursionDepth?)\n" +
                       dir / "run.ini" + ": Threads=abc is not a number\n");
  EXPECT_TRUE(Exists(dir / "out/log.txt"));
}

TEST(Startup, IniArgumentIsTakenInAnyCaseAndMadeAbsolute) {
  TempDir dir;
  WriteFile(dir / "RUN.INI", "[Options]\nLast=\nQuiet=1\nOutDir=" + dir / "out" + "\n");
  // The third argument runs the program inside dir, so the bare upper-case name has to be found
  // relative to that folder.
  auto r = RunCommand({TRAWLEX_BIN, "RUN.INI"}, {}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Exists(dir / "out/log.txt"));
  EXPECT_EQ(r.out, "");  // Quiet
}

// CopyProgram gives a program folder with no trawlex.ini, and RunCommand clears DISPLAY and
// WAYLAND_DISPLAY, so the settings dialog cannot open.
TEST(Startup, DialogRunWithoutDisplayEndsWithAHint) {
  TempDir dir;
  const std::string program = CopyProgram(dir);
  {
    auto r = RunCommand({program});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("needs a display"), std::string::npos) << r.err;
  }
  // Quiet in the program's own INI: no dialog, the run starts with the stored settings.
  WriteFile(dir / "trawlex.ini", "[Options]\nQuiet=1\nLast=\nOutDir=out\n");
  auto r = RunCommand({program});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Exists(dir / "out/log.txt"));  // relative OutDir: below the program folder
}

// For the first run, plugin.so sits beside the program copy, and the log reports it as loaded by
// name and version.
TEST(Startup, PluginBesideTheProgramIsLoadedAndConflictsWithBrowsableCopy) {
  TempDir dir;
  const std::string program = CopyProgram(dir);
  std::filesystem::copy_file(PLUGIN_DIR "/example_plugin.so", dir / "plugin.so");
  WriteFile(dir / "run.ini", "[Options]\nLast=\nQuiet=1\nOutDir=" + dir / "out" + "\n");
  auto r = RunCommand({program, dir / "run.ini"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(ReadFile(dir / "out/log.txt").find("Plugin Loaded: example plugin 1.0\n"),
            std::string::npos);

  // Unlike the split-list conflict, this one is found after the log was opened: the run exits with
  // 1, but out2/log.txt already holds its Start stamp.
  WriteFile(dir / "run.ini",
            "[Options]\nLast=\nQuiet=1\nBrowsableCopy=1\nOutDir=" + dir / "out2" + "\n");
  r = RunCommand({program, dir / "run.ini"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "trawlex: [Trawlex v1.8] Options conflict: Plugins And Offline Browsing\n");
  std::string log = ReadFile(dir / "out2/log.txt");
  EXPECT_TRUE(std::regex_search(log, kStart));
  EXPECT_FALSE(std::regex_search(log, kEnd));  // the program ended without its End stamp
}

// Without plugin.so, the same BrowsableCopy setting runs to exit code 0, and the log notes that no
// plugin was found.
TEST(Startup, NoPluginIsNotAnError) {
  TempDir dir;
  const std::string program = CopyProgram(dir);
  WriteFile(dir / "run.ini",
            "[Options]\nLast=\nQuiet=1\nBrowsableCopy=1\nOutDir=" + dir / "out" + "\n");
  auto r = RunCommand({program, dir / "run.ini"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(ReadFile(dir / "out/log.txt").find("Plugin not installed\n"), std::string::npos);
}

// Per the table, these mark a file: a drive letter with a backslash, a leading double backslash, a
// leading slash, or a leading "~/". A single leading backslash, "~" without a slash, bare names
// and http URLs are all taken as URLs, and only "" is empty.
TEST(StartString, FormSelectsTheRun) {
  struct Case {
    std::string start;
    StartForm want;
  } cases[] = {
      {"", StartForm::kEmpty},
      {"http://host/", StartForm::kUrl},
      {"list.txt", StartForm::kUrl},  // a bare file name is taken as a URL
      {"c:\\lists\\a.txt", StartForm::kFile},
      {"\\\\server\\a.txt", StartForm::kFile},
      {"\\a.txt", StartForm::kUrl},
      {"/home/u/a.txt", StartForm::kFile},
      {"~/a.txt", StartForm::kFile},
      {"~a.txt", StartForm::kUrl},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    EXPECT_EQ(ClassifyStartString(c.start), c.want);
  }
}

// A '>' anywhere in the file makes it HTML input. A file without one, an empty file and a file
// that does not exist all give false.
TEST(StartString, HtmlInputFileHoldsAnAngleBracket) {
  TempDir dir;
  WriteFile(dir / "a", "http://x/\nhttp://y/ > z\n");
  WriteFile(dir / "b", "http://x/\n");
  WriteFile(dir / "c", "");
  EXPECT_TRUE(trawlex::IsHtmlInputFile(dir / "a"));
  EXPECT_FALSE(trawlex::IsHtmlInputFile(dir / "b"));
  EXPECT_FALSE(trawlex::IsHtmlInputFile(dir / "c"));
  EXPECT_FALSE(trawlex::IsHtmlInputFile(dir / "missing"));
}

// AcceptExt is split on commas and spaces. The expected message lists the two extensions without a
// media type in their input order, joined by ", ", and the run stops before it creates OutDir.
TEST(Startup, AcceptedExtensionWithoutMediaTypeStopsQueryMimeRunsOnly) {
  TempDir dir;
  const std::string ini = dir / "run.ini";
  WriteFile(ini, "[Options]\nLast=\nQuiet=1\nAcceptExt=.jpg, .nomime .woff2 .none\nOutDir=" +
                     dir / "a" + "\n");
  auto r = RunCommand({TRAWLEX_BIN, ini});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "trawlex: Not all target extensions have MIME\nWithout a media type: .nomime, .none\n");
  EXPECT_FALSE(Exists(dir / "a"));

  // With CgiIdentificationType=2, the same unmapped extension no longer stops the run.
  WriteFile(ini,
            "[Options]\nLast=\nQuiet=1\nAcceptExt=.jpg, .nomime\nCgiIdentificationType=2\n"
            "OutDir=" +
                dir / "b" + "\n");
  r = RunCommand({TRAWLEX_BIN, ini});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Exists(dir / "b/log.txt"));
}

// The program sits in lib/trawlex, a folder the running user cannot write, and XDG_CONFIG_HOME
// points to dir/config.
TEST(Startup, AnInstalledProgramKeepsItsSettingsInTheUsersFolder) {
  TempDir dir;
  std::filesystem::create_directories(dir / "lib/trawlex");
  std::filesystem::copy_file(TRAWLEX_BIN, dir / "lib/trawlex/trawlex");
  WriteFile(dir / "lib/trawlex/trawlex.ini",
            "[Options]\nQuiet=1\nLast=\nOutDir=" + dir / "out-shipped" + "\n");
  std::filesystem::create_directories(dir / "config");
  // The program's folder is not the user's: as root the run drops to "nobody".
  std::vector<std::string> argv = {dir / "lib/trawlex/trawlex"};
  // Root ignores a 0555 mode, so as root the run is moved to uid and gid 65534 instead. dir and
  // config are opened to everyone so that this user can create out-shipped and config/trawlex.
  if (geteuid() == 0) {
    chmod(dir.path().c_str(), 0777);
    chmod((dir / "config").c_str(), 0777);
    argv.insert(argv.begin(),
                {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  } else {
    chmod((dir / "lib/trawlex").c_str(), 0555);
  }
  const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + dir / "config"};
  auto r = RunCommand(argv, env);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string own = dir / "config/trawlex/trawlex.ini";
  EXPECT_EQ(ReadFile(own), ReadFile(dir / "lib/trawlex/trawlex.ini"));  // started from the copy
  EXPECT_TRUE(Exists(dir / "out-shipped/log.txt"));
  // From then on the user's own file is the settings file.
  WriteFile(own, "[Options]\nQuiet=1\nLast=\nOutDir=" + dir / "out-own" + "\n");
  // Only the user's file names out-own, so a log there shows which settings file the second run
  // read.
  r = RunCommand(argv, env);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Exists(dir / "out-own/log.txt"));
  // Gives the owner write permission back, so that TempDir's remove_all can delete the entries of
  // lib/trawlex.
  chmod((dir / "lib/trawlex").c_str(), 0755);
}

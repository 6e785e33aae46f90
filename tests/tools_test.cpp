// The companion tools: funnel (flatten-copy) and culler (delete by extension), their cores on real
// temporary folders and their command lines.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "culler/culler_core.h"
#include "funnel/funnel_core.h"
#include "test_servers.h"
#include "test_util.h"

using testutil::Count;
using testutil::ReadFile;
using testutil::RunCommand;
using testutil::TempDir;
using testutil::Tree;
using testutil::WriteFile;

namespace {

// a.jpg, b.gif and sub/c.png with their names as content.
void WriteTree(const TempDir& dir) {
  // Each file's content is its own name, so any copy shows by its bytes which source it came from
  // and which extension it had.
  WriteFile(dir / "in/a.jpg", "a.jpg");
  WriteFile(dir / "in/b.gif", "b.gif");
  WriteFile(dir / "in/sub/c.png", "c.png");
}

// The files the run wrote, by name below the output folder.
Tree Output(const std::string& out) { return testutil::ReadTree(out); }

// Options for copying in/ into out/ with skip_small off, so files of a few bytes are copied too;
// tests change the rest.
funnel::Options AllSizes(const TempDir& dir) {
  funnel::Options o;
  o.in = dir / "in";
  o.out = dir / "out";
  o.skip_small = false;
  return o;
}

}  // namespace

TEST(Funnel, NamesFilesByRunningNumberFoldersFirstSubfoldersAfter) {
  TempDir dir;
  WriteTree(dir);
  // The log path is the second argument; the empty callback means no progress reports.
  std::optional<funnel::Result> r = funnel::Run(AllSizes(dir), dir / "copylog.txt", {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->copied, 3u);
  EXPECT_EQ(funnel::FinalMessage(*r), "Total copyed: 3 files");
  const Tree out = Output(dir / "out");
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out.at("00000002.png"), "c.png");  // the subfolder comes after the folder's files
  // Copies keep their source's extension. Since each copy's bytes are its source's name, both
  // extensions must match.
  for (const auto& [name, bytes] : out)
    EXPECT_EQ(funnel::ExtensionOf(name), funnel::ExtensionOf(bytes)) << name;
  const std::string log = ReadFile(dir / "copylog.txt");
  // The log holds one "copy => source" line per file, with full paths.
  EXPECT_NE(log.find(dir / "out/00000002.png => " + dir / "in/sub/c.png\n"), std::string::npos);
  // A second run replaces nothing: its numbers go on after the first run's.
  r = funnel::Run(AllSizes(dir), dir / "copylog.txt", {});
  ASSERT_TRUE(r);
  const Tree both = Output(dir / "out");
  // Three copies from each run, nothing overwritten.
  ASSERT_EQ(both.size(), 6u);
  for (const auto& [name, bytes] : out) EXPECT_EQ(both.at(name), bytes) << name;
  // The first run used 0 to 2 for a.jpg, b.gif and c.png, so the second run gives c.png 2 + 3 = 5.
  EXPECT_EQ(both.at("00000005.png"), "c.png");
}

TEST(Funnel, NumberingGoesOnAfterWhatTheOutputFolderHolds) {
  // Each case lists what out/ holds and the Position {folder, number} the next copy must take. For
  // example, in "own files" the highest counted name is 00000007, which gives 8. A name counts
  // when it is eight digits alone or followed by a dot, as 00000003.tar.gz; seven or nine digits,
  // a prefix or a trailing letter do not count.
  struct Case {
    std::string name;
    std::vector<std::string> present;  // files, and folders (ending in "/")
    bool split;
    funnel::Position first;
  } cases[] = {
      {"empty", {}, false, {0, 0}},
      {"own files", {"00000000.jpg", "00000007", "00000003.tar.gz"}, false, {0, 8}},
      {"other names do not count",
       {"0000001.jpg", "000000012.jpg", "a0000001.jpg", "00000004x", "notes.txt"},
       false,
       {0, 0}},
      {"a folder of such a name does not count", {"00000009/", "00000002.gif"}, false, {0, 3}},
      {"split folders do not count without split", {"0003/00000005.jpg"}, false, {0, 0}},
      {"the highest split folder",
       {"0000/00000009.jpg", "0002/00000001.jpg", "0002/00000000"},
       true,
       {2, 2}},
      {"a split folder without numbered files",
       {"0005/readme.txt", "0001/00000004.jpg"},
       true,
       {1, 5}},
      {"top-level files do not count with split", {"00000004.jpg"}, true, {0, 0}},
  };
  // With split, only four-digit folders count, and the highest one that holds numbered files
  // decides. 0002's highest is 00000001, giving {2, 2}, while 0005 holding only readme.txt is
  // passed over for 0001, giving {1, 5}.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::filesystem::create_directories(dir / "out");
    for (const std::string& entry : c.present) {
      // Entries ending in "/" become empty folders; the rest become files holding their own names.
      if (entry.ends_with("/"))
        std::filesystem::create_directories(dir / "out/" + entry);
      else
        WriteFile(dir / "out/" + entry, entry);
    }
    const funnel::Position p = funnel::FirstFreePosition(dir / "out", c.split);
    EXPECT_EQ(p.folder, c.first.folder);
    EXPECT_EQ(p.number, c.first.number);
  }
}

TEST(Funnel, LinkedFilesAreCopiedLinkedFoldersNeverEnteredAndEveryFileMovesTheBar) {
  TempDir dir;
  // big.bin and the link target have 2048 bytes, over the 1024-byte minimum set below. small.bin
  // has 1 byte and is skipped.
  WriteFile(dir / "in/big.bin", std::string(2048, 'b'));
  WriteFile(dir / "in/small.bin", "s");
  WriteFile(dir / "elsewhere/target.jpg", std::string(2048, 't'));
  WriteFile(dir / "elsewhere/inside/deep.jpg", "deep");
  // linked.jpg names a file outside in/, folder names a folder outside it, and dangling.jpg names
  // nothing.
  std::filesystem::create_symlink(dir / "elsewhere/target.jpg", dir / "in/linked.jpg");
  std::filesystem::create_directory_symlink(dir / "elsewhere/inside", dir / "in/folder");
  std::filesystem::create_symlink(dir / "nothing.jpg", dir / "in/dangling.jpg");
  funnel::Options o = AllSizes(dir);
  o.skip_small = true;
  o.min_bytes = 1024;
  std::vector<uint64_t> steps;
  // The callback gets the number of entries examined so far. It returns true each time, so the run
  // goes through all four.
  std::optional<funnel::Result> r = funnel::Run(o, dir / "copylog.txt", [&](uint64_t examined) {
    steps.push_back(examined);
    return true;
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(r->copied, 2u);  // big.bin, and linked.jpg as the file it names
  EXPECT_EQ(r->failed, 1u);  // the link that leads nowhere
  EXPECT_EQ(steps, (std::vector<uint64_t>{1, 2, 3, 4}));  // small.bin moved the bar too
  std::vector<std::string> contents;
  // The first byte tells the sources apart: 'b' from big.bin, 't' from the link's target.
  for (const auto& [name, bytes] : Output(dir / "out")) contents.push_back(bytes.substr(0, 1));
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (std::vector<std::string>{"b", "t"}));
  // No log line mentions deep.jpg, so the folder link was never entered.
  EXPECT_EQ(ReadFile(dir / "copylog.txt").find("deep"), std::string::npos);
}

TEST(Funnel, OptionsTable) {
  // Split N puts N copies in each four-digit folder and numbers from 00000000 again in each one.
  // So split 1 spreads the three files over 0000, 0001 and 0002, and split 2 fills 0000 with two.
  // Without recursion sub/c.png is never reached, so only two copies are made.
  struct Case {
    std::string name;
    std::function<void(funnel::Options&)> change;
    std::vector<std::string> outputs;
  } cases[] = {
      {"split 1: one file per folder",
       [](funnel::Options& o) { o.split = 1; },
       {"0000/00000000", "0001/00000000", "0002/00000000.png"}},
      {"split 2: exactly two per folder",
       [](funnel::Options& o) { o.split = 2; },
       {"0000/00000000", "0000/00000001", "0001/00000000.png"}},
      {"not recursive", [](funnel::Options& o) { o.recursive = false; }, {"00000000", "00000001"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteTree(dir);
    funnel::Options o = AllSizes(dir);
    c.change(o);
    ASSERT_TRUE(funnel::Run(o, dir / "copylog.txt", {}));
    std::vector<std::string> names;
    for (const auto& [name, bytes] : Output(dir / "out")) {
      // a.jpg and b.gif take the first two numbers in listing order: compare without them.
      const std::string ext = funnel::ExtensionOf(name);
      names.push_back(ext == ".png" ? name : name.substr(0, name.size() - ext.size()));
    }
    // Sorting after the names are cut keeps the comparison free of which of a.jpg and b.gif got
    // which number.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.outputs);
  }
}

TEST(Funnel, SizeLimitAndNamesWithoutExtension) {
  TempDir dir;
  // 10 * 1024 - 1 bytes is skipped and exactly 10 * 1024 is copied, so under the default minimum a
  // file at the limit counts as large enough.
  WriteFile(dir / "in/short.bin", std::string(10 * 1024 - 1, 's'));
  WriteFile(dir / "in/exact.bin", std::string(10 * 1024, 'e'));
  funnel::Options o = AllSizes(dir);
  o.skip_small = true;
  ASSERT_TRUE(funnel::Run(o, dir / "log1.txt", {}));
  EXPECT_EQ(Output(dir / "out"), (Tree{{"00000000.bin", std::string(10 * 1024, 'e')}}));

  TempDir other;
  // A name without a dot keeps no extension, and the dot in the folder name a.b does not give
  // README one: both copies are plain numbers.
  WriteFile(other / "in/README", "plain");
  WriteFile(other / "in/a.b/README", "in a dotted folder");
  std::optional<funnel::Result> r = funnel::Run(AllSizes(other), other / "log.txt", {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->failed, 0u);
  EXPECT_EQ(Output(other / "out"),
            (Tree{{"00000000", "plain"}, {"00000001", "in a dotted folder"}}));
}

TEST(Funnel, NeverCopiesItsOwnCopiesAndReportsFailures) {
  TempDir dir;
  WriteTree(dir);
  funnel::Options o = AllSizes(dir);
  // The copies land in a folder the walk itself will reach. Copying 3 and no more shows its own
  // outputs are not taken as input.
  o.out = dir / "in/out";  // inside the source tree
  std::optional<funnel::Result> r = funnel::Run(o, dir / "copylog.txt", {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->copied, 3u);
  EXPECT_EQ(Output(dir / "in/out").size(), 3u);

  // A split folder that cannot be made: every copy fails, takes its number and is told apart.
  TempDir broken;
  WriteTree(broken);
  // A regular file named 0000 stands where split 5 would put its first folder, so all three copies
  // fail.
  WriteFile(broken / "out/0000", "a file where the first split folder belongs");
  funnel::Options s = AllSizes(broken);
  s.split = 5;
  r = funnel::Run(s, broken / "copylog.txt", {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->copied, 0u);
  EXPECT_EQ(r->failed, 3u);
  EXPECT_EQ(funnel::FinalMessage(*r), "Total copyed: 0 files\nFailed: 3 files");
  const std::string log = ReadFile(broken / "copylog.txt");
  // A failed copy still takes its number and is logged: c.png, third in order, got 00000002.
  EXPECT_NE(log.find(broken / "out/0000/00000002.png => "), std::string::npos);
  EXPECT_NE(log.find("Failed: 3 files\n"), std::string::npos);
  // A log file that cannot be created makes Run return no result.
  EXPECT_FALSE(funnel::Run(s, broken / "no/such/folder/copylog.txt", {}));
}

TEST(Culler, DeletesByExtensionTable) {
  // Matching ignores letter case, so INDEX.HTM goes with .htm. Spaces and blank entries in the
  // list are dropped, and a missing leading dot is accepted. Without recursion, sub/c.htm stays.
  // The expected lists are in byte order, so INDEX.HTM comes before a.htm.
  struct Case {
    std::string extensions;
    bool recursive;
    std::vector<std::string> left;
    uint64_t deleted;
  } cases[] = {
      {".htm", true, {"b.jpg", "d.css"}, 3},
      {".htm", false, {"b.jpg", "d.css", "sub/c.htm"}, 2},
      {".htm, .css", true, {"b.jpg"}, 4},
      {".htm,,.css", true, {"b.jpg"}, 4},
      {"htm", true, {"b.jpg", "d.css"}, 3},
      {"?.jpg", true, {"INDEX.HTM", "a.htm", "d.css", "sub/c.htm"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extensions + (c.recursive ? " recursive" : ""));
    TempDir dir;
    for (const char* name : {"a.htm", "INDEX.HTM", "b.jpg", "d.css", "sub/c.htm"})
      WriteFile(dir / name, name);
    culler::Options o;
    o.dir = dir.path();
    o.extensions = c.extensions;
    o.recursive = c.recursive;
    // The empty callback reports no progress; Result carries the counts.
    const culler::Result r = culler::Run(o, {});
    EXPECT_EQ(r.deleted, c.deleted);
    std::vector<std::string> left;
    for (const auto& [name, bytes] : testutil::ReadTree(dir.path())) left.push_back(name);
    EXPECT_EQ(left, c.left);
  }
}

TEST(Culler, CountsOnlyWhatWentAndNeverFollowsLinks) {
  TempDir dir, outside;
  WriteFile(dir / "a.htm", "a");
  WriteFile(dir / "ro.htm", "read-only");
  // ro.htm is made read-only; the counts below show one .htm file staying each run.
  chmod((dir / "ro.htm").c_str(), 0444);
  WriteFile(outside / "keep.htm", "outside");
  // linked does not match .htm and stays. folder.htm matches by its own name, so the link itself
  // goes and the folder it names is never entered.
  std::filesystem::create_directory_symlink(outside.path(), dir / "linked");
  std::filesystem::create_directory_symlink(outside.path(), dir / "folder.htm");
  culler::Options o;
  o.dir = dir.path();
  culler::Result r = culler::Run(o, {});
  EXPECT_EQ(r.deleted, 2u);  // a.htm, and the link folder.htm itself
  EXPECT_EQ(r.not_deleted, 1u);
  EXPECT_EQ(culler::FinalMessage(r), "Total deleted: 2 files\nNot deleted: 1 files");
  // The file behind both links is unchanged.
  EXPECT_EQ(ReadFile(outside / "keep.htm"), "outside");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "linked"));
  // symlink_status looks at the link itself, so this checks that folder.htm is gone, not whether
  // its target exists.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "folder.htm")));
  r = culler::Run(o, {});  // a second run counts from 0
  EXPECT_EQ(culler::FinalMessage(r), "Total deleted: 0 files\nNot deleted: 1 files");
}

TEST(ToolCommands, ExitCodesDryRunAndBadArguments) {
  TempDir dir;
  // page.htm gives the input a fourth file and a .htm for the culler cases.
  WriteTree(dir);
  WriteFile(dir / "in/page.htm", "page");
  // An empty expected part always matches, since find of an empty string returns 0. Funnel without
  // arguments fails because RunCommand gives no display. ".htm, htm, .HTM" names one extension, so
  // the dry run lists page.htm once. The last case copies a.jpg, b.gif, sub/c.png and page.htm: 4
  // files.
  struct Case {
    std::vector<std::string> argv;
    int exit_code;
    std::string out_has, err_has;
  } cases[] = {
      {{FUNNEL_BIN, "--help"}, 0, "usage: funnel", ""},
      {{FUNNEL_BIN}, 1, "", "funnel: the dialog needs a display"},
      {{CULLER_BIN, "--help"}, 0, "usage: culler", ""},
      {{FUNNEL_BIN, "--in", dir / "in"}, 1, "", "Specify out and in dir"},
      {{FUNNEL_BIN, "--in", dir / "none", "--out", dir / "out", "--yes"}, 1, "", "no such folder"},
      {{FUNNEL_BIN, "--bogus"}, 1, "", "unknown argument: --bogus"},
      {{FUNNEL_BIN, "--in", dir / "in", "--out", dir / "o", "--split", "x"}, 1, "", "--split"},
      {{CULLER_BIN, "--dir", dir / "in", "--ext", " , "}, 1, "", "Specify out dir and extensions"},
      {{CULLER_BIN, "--dir", dir / "in", "--ext", ".htm, htm, .HTM", "--dry-run"},
       0,
       dir / "in/page.htm\nWould delete: 1 files\n",
       ""},
      {{FUNNEL_BIN, "--in", dir / "in", "--out", dir / "o", "--min-kb", "1", "--all-sizes"},
       1,
       "",
       "--min-kb and --all-sizes exclude each other"},
      {{FUNNEL_BIN, "--in", dir / "in", "--out", dir / "out", "--all-sizes", "--yes"},
       0,
       "Total copyed: 4 files\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.size() > 1 ? c.argv[1] : c.argv[0]);
    // Run in dir, so the funnel run's copylog.txt lands there, as checked below.
    auto r = RunCommand(c.argv, {}, dir.path());
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
  }
  EXPECT_EQ(ReadFile(dir / "in/page.htm"), "page");  // the dry run deleted nothing
  EXPECT_NE(ReadFile(dir / "copylog.txt").find(" => "), std::string::npos);

  // Without --yes the question is asked; only a yes goes on. A log that cannot be made: exit 1.
  auto r =
      RunCommand({"/bin/sh", "-c",
                  std::string("echo n | ") + CULLER_BIN + " --dir " + dir / "in" + " --ext .htm"});
  // Through the shell, "n" arrives on stdin. The no still exits 0, and page.htm stays.
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("Are you sure want to delete?"), std::string::npos);
  EXPECT_EQ(ReadFile(dir / "in/page.htm"), "page");
  // A folder named copylog.txt in the working folder keeps the log from being opened.
  std::filesystem::create_directories(dir / "cwd/copylog.txt");
  r = RunCommand({FUNNEL_BIN, "--in", dir / "in", "--out", dir / "o2", "--yes"}, {}, dir / "cwd");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "funnel: Can't open log file\n");
}

namespace {

// The command as a user without privileges runs it: root reads every folder whatever its mode,
// so a root test run drops to "nobody" and opens the folders for it.
std::vector<std::string> Unprivileged(std::vector<std::string> argv, const std::string& open_root) {
  // Without root the command runs unchanged and no mode is touched.
  if (geteuid() != 0) return argv;
  // Opens every real folder below open_root to all, skipping links so nothing outside is changed;
  // open_root itself follows.
  for (const auto& e : std::filesystem::recursive_directory_iterator(open_root))
    if (e.is_directory() && !e.is_symlink()) chmod(e.path().c_str(), 0777);
  chmod(open_root.c_str(), 0777);
  // setpriv switches to user and group 65534 and drops supplementary groups before running the
  // command.
  argv.insert(argv.begin(),
              {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  return argv;
}

}  // namespace

TEST(FunnelProgram, NeverIntoItsOwnInputAndNeverOverAnotherRunsFiles) {
  TempDir dir;
  // The user's own files carry the names a run would give.
  for (const char* name : {"00000000.jpg", "00000001.jpg", "a.jpg", "b.gif", "sub/c.png"})
    WriteFile(dir / "in/" + name, std::string("own ") + name);
  const Tree before = testutil::ReadTree(dir / "in");
  // Three spellings of the input folder. Each is refused with the usage text, and the input tree
  // is compared byte for byte with its earlier state.
  for (const std::string& out : {dir / "in", dir / "in/.", dir / "in/sub/.."}) {
    SCOPED_TRACE(out);
    const auto r = RunCommand(
        {FUNNEL_BIN, "--in", dir / "in", "--out", out, "--all-sizes", "--yes"}, {}, dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("usage: funnel"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("funnel: Out dir must not be the in dir"), std::string::npos) << r.err;
    EXPECT_EQ(testutil::ReadTree(dir / "in"), before);
  }
  // Into a folder that already holds numbered files: they stay, and the numbers go on.
  WriteFile(dir / "out/00000000.jpg", "earlier");
  WriteFile(dir / "out/00000003.gif", "earlier too");
  // Two runs of five files each take 4 to 8, then 9 to 13. With the two earlier files, out/ holds
  // 12.
  for (int run = 0; run < 2; ++run) {
    const auto r =
        RunCommand({FUNNEL_BIN, "--in", dir / "in", "--out", dir / "out", "--all-sizes", "--yes"},
                   {}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Total copyed: 5 files\n");
  }
  const Tree out = testutil::ReadTree(dir / "out");
  EXPECT_EQ(out.size(), 12u);
  EXPECT_EQ(out.at("00000000.jpg"), "earlier");
  EXPECT_EQ(out.at("00000003.gif"), "earlier too");
  std::vector<std::string> numbers;
  // The first eight characters of each name are its number, and map order lists them ascending.
  for (const auto& [name, bytes] : out) numbers.push_back(name.substr(0, 8));
  EXPECT_EQ(numbers, (std::vector<std::string>{"00000000", "00000003", "00000004", "00000005",
                                               "00000006", "00000007", "00000008", "00000009",
                                               "00000010", "00000011", "00000012", "00000013"}));
  // sub/c.png comes last in the second run, after the folder's four files, so it gets 13.
  EXPECT_EQ(out.at("00000013.png"), "own sub/c.png");
  EXPECT_EQ(testutil::ReadTree(dir / "in"), before);
}

TEST(FunnelProgram, AFolderThatCannotBeReadIsLoggedAndCountedAsFailed) {
  TempDir dir;
  WriteTree(dir);
  WriteFile(dir / "in/locked/hidden.jpg", "hidden");
  // Built before the lock, since Unprivileged sets every folder to 0777 and would undo chmod 0.
  const auto argv = Unprivileged(
      {FUNNEL_BIN, "--in", dir / "in", "--out", dir / "out", "--all-sizes", "--yes"}, dir.path());
  chmod((dir / "in/locked").c_str(), 0);
  const auto r = RunCommand(argv, {}, dir.path());
  // Restored so the temporary folder can be removed.
  chmod((dir / "in/locked").c_str(), 0755);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The unreadable folder counts as one failure next to the three copies.
  EXPECT_EQ(r.out, "Total copyed: 3 files\nFailed: 1 files\n");
  const std::string log = ReadFile(dir / "copylog.txt");
  EXPECT_NE(log.find("Failed: " + dir / "in/locked (Permission denied)\n"), std::string::npos)
      << log;
}

TEST(CullerProgram, DryRunsListEachFileOnceAndUnreadableFoldersAreReported) {
  TempDir dir;
  for (const char* name : {"a.htm", "B.HTM", "keep.jpg", "sub/c.htm", "locked/d.htm"})
    WriteFile(dir / "t/" + name, name);
  // Run before the lock, so all four .htm files, locked/d.htm included, are listed.
  const auto dry = RunCommand({CULLER_BIN, "--dir", dir / "t", "--ext", ".htm, htm", "--dry-run"});
  EXPECT_EQ(dry.exit_code, 0) << dry.err;
  // Each path appears once, though ".htm, htm" names the extension twice.
  EXPECT_EQ(Count(dry.out, "a.htm\n"), 1u);
  EXPECT_EQ(Count(dry.out, "B.HTM\n"), 1u);
  EXPECT_EQ(Count(dry.out, "sub/c.htm\n"), 1u);
  EXPECT_TRUE(dry.out.ends_with("Would delete: 4 files\n")) << dry.out;
  EXPECT_EQ(testutil::ReadTree(dir / "t").size(), 5u);

  // Built before the lock for the same reason as in the funnel test.
  const auto argv =
      Unprivileged({CULLER_BIN, "--dir", dir / "t", "--ext", ".htm, htm", "--yes"}, dir.path());
  chmod((dir / "t/locked").c_str(), 0);
  const auto r = RunCommand(argv);
  chmod((dir / "t/locked").c_str(), 0755);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The three reachable .htm files go. The unreadable folder is counted as not deleted and named
  // with its error.
  EXPECT_EQ(r.out.substr(r.out.find("Total")),
            "Total deleted: 3 files\nNot deleted: 1 files\nCould not read " +
                dir / "t/locked (Permission denied)\n");
  EXPECT_EQ(testutil::ReadTree(dir / "t"),
            (Tree{{"keep.jpg", "keep.jpg"}, {"locked/d.htm", "locked/d.htm"}}));
}

TEST(CullerProgram, AFolderSwappedForALinkDuringTheWalkLeadsNowhere) {
  TempDir dir;
  // victim lies beside tree, and the culler is pointed at tree only.
  WriteFile(dir / "victim/precious.htm", "outside the chosen folder");
  // A walk long enough for the swapper to catch it between listing a folder and entering it.
  for (int f = 0; f < 200; ++f)
    for (int i = 0; i < 10; ++i)
      WriteFile(dir / "tree/d" + std::to_string(f) + "/p" + std::to_string(i) + ".htm", "x");
  // The swapper replaces each folder for a moment by a link to the victim, for as long as the
  // stop file is missing (and never longer than a minute).
  const std::string script =
      "import os, sys, time\n"
      "tree, victim, stop = sys.argv[1:4]\n"
      "end = time.time() + 60\n"
      "open(stop + '.started', 'w').close()\n"
      "while not os.path.exists(stop) and time.time() < end:\n"
      "    for f in range(200):\n"
      "        d = os.path.join(tree, 'd%d' % f)\n"
      "        try:\n"
      "            os.rename(d, d + '.away')\n"
      "            os.symlink(victim, d)\n"
      "            time.sleep(0.001)\n"
      "            os.unlink(d)\n"
      "            os.rename(d + '.away', d)\n"
      "        except OSError:\n"
      "            pass\n";
  WriteFile(dir / "swap.py", script);
  const std::string stop = dir / "stop";
  // Three rounds give the swapper more chances to meet the walk.
  for (int round = 0; round < 3; ++round) {
    // The markers of the previous round are removed, so the wait below and the stop work again.
    std::filesystem::remove(stop);
    std::filesystem::remove(stop + ".started");
    testutil::ServerProcess swapper(
        {"/usr/bin/python3", dir / "swap.py", dir / "tree", dir / "victim", stop}, false);
    // Waits up to 200 × 50 ms = 10 s for the marker the script writes when it starts.
    for (int i = 0; i < 200 && !testutil::Exists(stop + ".started"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto r = RunCommand({CULLER_BIN, "--dir", dir / "tree", "--ext", ".htm", "--yes"});
    // The stop file ends the script's loop before the next round starts another.
    WriteFile(stop, "");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Whatever the timing, precious.htm must keep its content.
    EXPECT_EQ(ReadFile(dir / "victim/precious.htm"), "outside the chosen folder") << round;
  }
}

// The companion tools: funnel (flatten-copy) and culler (delete by extension), their cores on real
// temporary folders and their command lines.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "culler/culler_core.h"
#include "funnel/funnel_core.h"
#include "test_util.h"

using testutil::ReadFile;
using testutil::RunCommand;
using testutil::TempDir;
using testutil::Tree;
using testutil::WriteFile;

namespace {

// a.jpg, b.gif and sub/c.png with their names as content.
void WriteTree(const TempDir& dir) {
  WriteFile(dir / "in/a.jpg", "a.jpg");
  WriteFile(dir / "in/b.gif", "b.gif");
  WriteFile(dir / "in/sub/c.png", "c.png");
}

// The files the run wrote, by name below the output folder.
Tree Output(const std::string& out) { return testutil::ReadTree(out); }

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
  std::optional<funnel::Result> r = funnel::Run(AllSizes(dir), dir / "copylog.txt", {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->copied, 3u);
  EXPECT_EQ(funnel::FinalMessage(*r), "Total copyed: 3 files");
  const Tree out = Output(dir / "out");
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out.at("00000002.png"), "c.png");  // the subfolder comes after the folder's files
  for (const auto& [name, bytes] : out)
    EXPECT_EQ(funnel::ExtensionOf(name), funnel::ExtensionOf(bytes)) << name;
  const std::string log = ReadFile(dir / "copylog.txt");
  EXPECT_NE(log.find(dir / "out/00000002.png => " + dir / "in/sub/c.png\n"), std::string::npos);
  // A second run starts the numbers again and replaces the first run's files.
  r = funnel::Run(AllSizes(dir), dir / "copylog.txt", {});
  ASSERT_TRUE(r);
  EXPECT_EQ(Output(dir / "out"), out);
}

TEST(Funnel, OptionsTable) {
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
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.outputs);
  }
}

TEST(Funnel, SizeLimitAndNamesWithoutExtension) {
  TempDir dir;
  WriteFile(dir / "in/short.bin", std::string(10 * 1024 - 1, 's'));
  WriteFile(dir / "in/exact.bin", std::string(10 * 1024, 'e'));
  funnel::Options o = AllSizes(dir);
  o.skip_small = true;
  ASSERT_TRUE(funnel::Run(o, dir / "log1.txt", {}));
  EXPECT_EQ(Output(dir / "out"), (Tree{{"00000000.bin", std::string(10 * 1024, 'e')}}));

  TempDir other;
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
  o.out = dir / "in/out";  // inside the source tree
  std::optional<funnel::Result> r = funnel::Run(o, dir / "copylog.txt", {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->copied, 3u);
  EXPECT_EQ(Output(dir / "in/out").size(), 3u);

  // A split folder that cannot be made: every copy fails, takes its number and is told apart.
  TempDir broken;
  WriteTree(broken);
  WriteFile(broken / "out/0000", "a file where the first split folder belongs");
  funnel::Options s = AllSizes(broken);
  s.split = 5;
  r = funnel::Run(s, broken / "copylog.txt", {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->copied, 0u);
  EXPECT_EQ(r->failed, 3u);
  EXPECT_EQ(funnel::FinalMessage(*r), "Total copyed: 0 files\nFailed: 3 files");
  const std::string log = ReadFile(broken / "copylog.txt");
  EXPECT_NE(log.find(broken / "out/0000/00000002.png => "), std::string::npos);
  EXPECT_NE(log.find("Failed: 3 files\n"), std::string::npos);
  EXPECT_FALSE(funnel::Run(s, broken / "no/such/folder/copylog.txt", {}));
}

TEST(Culler, DeletesByExtensionTable) {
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
  chmod((dir / "ro.htm").c_str(), 0444);
  WriteFile(outside / "keep.htm", "outside");
  std::filesystem::create_directory_symlink(outside.path(), dir / "linked");
  std::filesystem::create_directory_symlink(outside.path(), dir / "folder.htm");
  culler::Options o;
  o.dir = dir.path();
  culler::Result r = culler::Run(o, {});
  EXPECT_EQ(r.deleted, 2u);  // a.htm, and the link folder.htm itself
  EXPECT_EQ(r.not_deleted, 1u);
  EXPECT_EQ(culler::FinalMessage(r), "Total deleted: 2 files\nNot deleted: 1 files");
  EXPECT_EQ(ReadFile(outside / "keep.htm"), "outside");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "linked"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "folder.htm")));
  r = culler::Run(o, {});  // a second run counts from 0
  EXPECT_EQ(culler::FinalMessage(r), "Total deleted: 0 files\nNot deleted: 1 files");
}

TEST(ToolCommands, ExitCodesDryRunAndBadArguments) {
  TempDir dir;
  WriteTree(dir);
  WriteFile(dir / "in/page.htm", "page");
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
      {{CULLER_BIN, "--dir", dir / "in", "--ext", ".htm", "--dry-run"},
       0,
       dir / "in/page.htm\nTotal deleted: 1 files\n",
       ""},
      {{FUNNEL_BIN, "--in", dir / "in", "--out", dir / "out", "--all-sizes", "--yes"},
       0,
       "Total copyed: 4 files\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.size() > 1 ? c.argv[1] : c.argv[0]);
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
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("Are you sure want to delete?"), std::string::npos);
  EXPECT_EQ(ReadFile(dir / "in/page.htm"), "page");
  std::filesystem::create_directories(dir / "cwd/copylog.txt");
  r = RunCommand({FUNNEL_BIN, "--in", dir / "in", "--out", dir / "o2", "--yes"}, {}, dir / "cwd");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "funnel: Can't open log file\n");
}

/*
 * Tests the temporary-file helper, the atomic file and INI writers, and the home-folder lookup. A
 * TempFile is made in its target's folder under a hidden ".trawlex-" name and written through
 * fd(); Commit then moves it onto the target. One destroyed without Commit leaves nothing behind,
 * and SweepStale removes old temporaries. Folder contents are compared through Names and file
 * modes through ModeOf.
 */
#include "platform/temp_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/files.h"
#include "platform/ini.h"
#include "test_util.h"

using platform::TempFile;
using testutil::ReadFile;
using testutil::WriteFile;

namespace {

// Sorted, so the comparison does not depend on the order in which the directory is read.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  // Keeps the permission bits and the setuid, setgid and sticky bits, and drops the file-type
  // bits.
  return st.st_mode & 07777;
}

}  // namespace

// A target name of 255 characters still gives a temporary name of 24: ".trawlex-" (9), eight hex
// digits, a hyphen and six characters. Each rejected name below breaks this form in exactly one
// place.
TEST(TempFile, HasOneShortRecognisableNameWhateverTheTarget) {
  testutil::TempDir dir;
  struct Case {
    std::string name;
  } cases[] = {{"a.jpg"}, {std::string(255, 'n')}, {".hidden"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.size());
    TempFile temp(dir / c.name);
    ASSERT_TRUE(temp.ok());
    // dir.path() ends in '/', so the remaining substring is the bare name.
    const std::string name = temp.path().substr(dir.path().size());
    EXPECT_EQ(name.size(), 24u);
    EXPECT_EQ(name.rfind(".trawlex-", 0), 0u);
    EXPECT_TRUE(TempFile::IsTempName(name));
    EXPECT_EQ(temp.path().rfind(TempFile::PrefixFor(dir / c.name), 0), 0u);
    ASSERT_TRUE(platform::WriteAll(temp.fd(), "bytes"));
    ASSERT_TRUE(temp.Commit(TempFile::CreationMode(), false));
    EXPECT_EQ(ReadFile(dir / c.name), "bytes");
  }
  // After each Commit, only the targets remain in the folder.
  EXPECT_EQ(Names(dir.path()),
            (std::vector<std::string>{".hidden", "a.jpg", std::string(255, 'n')}));
  for (const char* name : {"a.jpg", ".trawlex-0000000-abcdef", ".trawlex-0123456G-abcdef",
                           ".trawlex-01234567_abcdef", ".trawlex-01234567-abcdefg"})
    EXPECT_FALSE(TempFile::IsTempName(name)) << name;
}

TEST(TempFile, UncommittedGoesAndCommittedHonoursTheUmask) {
  testutil::TempDir dir;
  {
    TempFile temp(dir / "x");
    ASSERT_TRUE(temp.ok());
  }
  EXPECT_TRUE(Names(dir.path()).empty());
  // umask can only be read by setting it, so it is set to 0 and put back at once. With a mask of
  // 022, the expected creation mode is 0644.
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(TempFile::CreationMode(), 0666 & ~mask);
  ASSERT_TRUE(platform::WriteFileAtomic(dir / "new", "n", false));
  EXPECT_EQ(ModeOf(dir / "new"), TempFile::CreationMode());
  chmod((dir / "new").c_str(), 0640);
  ASSERT_TRUE(platform::WriteFileAtomic(dir / "new", "again", false));
  EXPECT_EQ(ModeOf(dir / "new"), 0640u);  // a replaced file keeps its mode
}

// stale has the temporary form and an old time, fresh has the form but a new time, and other has
// an old time but not the form, so exactly one file goes.
TEST(TempFile, SweepRemovesOnlyTemporariesOlderThanTheProcess) {
  testutil::TempDir dir;
  const std::string stale = dir / ".trawlex-0BADF00D-abc123";
  const std::string fresh = dir / ".trawlex-0BADF00D-def456";
  const std::string other = dir / ".trawlex-notours";
  for (const std::string& p : {stale, fresh, other}) WriteFile(p, "part");
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  std::filesystem::last_write_time(stale, old);
  std::filesystem::last_write_time(other, old);
  EXPECT_EQ(TempFile::SweepStale(dir.path()), 1u);
  EXPECT_EQ(Names(dir.path()),
            (std::vector<std::string>{".trawlex-0BADF00D-def456", ".trawlex-notours"}));
  // Once per folder, unless asked again; a new temporary sweeps its folder first.
  std::filesystem::last_write_time(fresh, old);
  // This folder was swept already, so the now-old fresh file stays until the second argument
  // forces another sweep.
  EXPECT_EQ(TempFile::SweepStale(dir.path()), 0u);
  EXPECT_EQ(TempFile::SweepStale(dir.path(), true), 1u);
  testutil::TempDir other_dir;
  WriteFile(other_dir / ".trawlex-12345678-zzzzzz", "part");
  std::filesystem::last_write_time(other_dir / ".trawlex-12345678-zzzzzz", old);
  TempFile temp(other_dir / "target");
  EXPECT_FALSE(testutil::Exists(other_dir / ".trawlex-12345678-zzzzzz"));
}

// The link must still be a link afterwards and the real file must hold the new value. So the write
// has to reach the link's target rather than replace the link.
TEST(WriteFileAtomic, WritesThroughASymbolicLink) {
  testutil::TempDir dir;
  std::filesystem::create_directories(dir / "real");
  WriteFile(dir / "real/settings.ini", "[Options]\nLast=old\n");
  std::filesystem::create_symlink(dir / "real/settings.ini", dir / "link.ini");
  ASSERT_TRUE(platform::IniWriteString("Options", "Last", "new", dir / "link.ini"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.ini"));
  EXPECT_EQ(ReadFile(dir / "real/settings.ini"), "[Options]\nLast=new\n");
}

TEST(HomeFolder, ComesFromThePasswordDatabaseWithoutHome) {
  // The pointer from getenv may not survive setenv and unsetenv, so its value is copied into home
  // first. It is restored only when HOME was set to begin with.
  const char* saved = getenv("HOME");
  const std::string home = saved ? saved : "";
  setenv("HOME", "/some/home", 1);
  EXPECT_EQ(platform::ExpandHome("~/out"), "/some/home/out");
  unsetenv("HOME");
  const std::string from_database = platform::HomeFolder();
  EXPECT_FALSE(from_database.empty());
  EXPECT_NE(from_database, "~");
  EXPECT_EQ(platform::ExpandHome("~/out"), from_database + "/out");
  if (saved) setenv("HOME", home.c_str(), 1);
}

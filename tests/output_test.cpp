/*
 * Checks the process-wide output channels: PrintLog feeds log.txt and the console, PrintError
 * feeds errors.txt, WriteListLine feeds list.txt, and PrintConsole feeds the console only. The
 * fixture captures console text through platform::SetConsoleSink and opens the files in a fresh
 * temporary folder. TearDown closes them and resets the quiet flag and the sink, since all of this
 * is global state shared between tests.
 */
#include "trawlex/output/output.h"

#include <gtest/gtest.h>

#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "test_util.h"

using namespace trawlex;

namespace {

class OutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda captures this, so TearDown must clear the sink before the fixture is destroyed.
    platform::SetConsoleSink([this](std::string_view t) { console_.append(t); });
  }
  void TearDown() override {
    CloseOutputFiles();
    SetConsoleQuiet(false);
    platform::SetConsoleSink(nullptr);
  }
  OutputOptions Options(bool quiet = false, bool list_file = false) {
    return OutputOptions{dir_.path(), quiet, list_file};
  }
  std::string Log() { return testutil::ReadFile(dir_ / "log.txt"); }
  testutil::TempDir dir_;
  std::string console_;
};

}  // namespace

TEST_F(OutputTest, LogGetsWholeTextConsoleTheFirst255) {
  OpenOutputFiles(Options());
  std::string long_text(300, 'x');
  // With 300 characters, the log keeps all of them and the console only the first 255.
  PrintLog("%s", long_text.c_str());
  EXPECT_EQ(Log(), long_text);
  EXPECT_EQ(console_, std::string(255, 'x'));
  PrintError("%s\n", "http://host/a");
  EXPECT_EQ(testutil::ReadFile(dir_ / "errors.txt"), "http://host/a\n");
  EXPECT_FALSE(testutil::Exists(dir_ / "list.txt"));
}

TEST_F(OutputTest, QuietSilencesTheConsoleButNotTheFiles) {
  OpenOutputFiles(Options(true));
  PrintLog("log %d\n", 1);
  PrintConsole("console\n");
  EXPECT_EQ(Log(), "log 1\n");
  EXPECT_EQ(console_, "");
}

TEST_F(OutputTest, WithoutFilesOnlyPrintConsoleReachesTheConsole) {
  // The folder does not exist, so no file opens and only PrintConsole reaches the console.
  OpenOutputFiles(OutputOptions{dir_ / "missing/", false, true});
  PrintLog("log\n");
  PrintError("error\n");
  PrintConsole("console\n");
  EXPECT_EQ(console_, "console\n");
}

TEST_F(OutputTest, ListFileTakesOneFlushedLinePerTarget) {
  OpenOutputFiles(Options(false, true));
  WriteListLine("http://host/a.jpg");
  WriteListLine("http://host/b.jpg");
  EXPECT_EQ(testutil::ReadFile(dir_ / "list.txt"), "http://host/a.jpg\nhttp://host/b.jpg\n");
}

TEST_F(OutputTest, ManyThreadsWriteWholeUnmixedLines) {
  OpenOutputFiles(Options(true));
  // Each thread writes its own digit, letter and length, so any mixed line fails the exact check
  // below.
  constexpr int kThreads = 8, kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      std::string payload(100 + t * 7, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) PrintLog("%d:%s\n", t, payload.c_str());
    });
  for (auto& th : threads) th.join();
  std::istringstream in(Log());
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    ++lines;
    int t = line[0] - '0';
    ASSERT_EQ(line, std::to_string(t) + ":" + std::string(100 + t * 7, static_cast<char>('a' + t)));
  }
  EXPECT_EQ(lines, kThreads * kLines);
}

TEST(RunStamp, HasTheDesignedFormat) {
  // The fields are weekday, month, day, hour, minute, second and year. The hour is unpadded, and
  // only the Start stamp opens with a newline.
  platform::LocalTime t{0, 12, 6, 9, 5, 7, 2026};
  EXPECT_EQ(FormatRunStamp(t, true), "\nSun Dec 6 9:05:07 2026 -> Start\n");
  EXPECT_EQ(FormatRunStamp(t, false), "Sun Dec 6 9:05:07 2026 -> End\n");
  platform::LocalTime u{6, 1, 31, 23, 59, 0, 2027};
  EXPECT_EQ(FormatRunStamp(u, false), "Sat Jan 31 23:59:00 2027 -> End\n");
}

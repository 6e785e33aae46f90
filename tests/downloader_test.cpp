#include "trawlex/crawl/downloader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "test_servers.h"
#include "trawlex/config/settings.h"
#include "trawlex/run/run_state.h"

using namespace trawlex;

namespace {
class DownloaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSettings();
    ResetRunState();
    g_settings.OutDir = dir_.path();
  }
  void TearDown() override {
    InitDownloaderSlots(1);
    ResetSettings();
    ResetRunState();
  }
  testutil::TempDir dir_;
};

std::atomic<int> g_running{0};
std::atomic<int> g_peak{0};
std::atomic<int> g_jobs{0};

void SlowJob(DownloadJob) {
  int now = ++g_running;
  int peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  --g_running;
  ++g_jobs;
}
}  // namespace

TEST(HumanWait, StaysInItsRangeAndNeverDividesByZero) {
  uint32_t seed = 12345;
  for (int i = 0; i < 1000; ++i) {
    uint32_t ms = NextWaitMs(seed, 1000, 2000);
    ASSERT_GE(ms, 1000u);
    ASSERT_LT(ms, 2000u);
  }
  EXPECT_EQ(NextWaitMs(seed, 300, 300), 300u);
  uint32_t s = 0;
  EXPECT_EQ(NextWaitMs(s, 100, 200), 100u + ((2531011u >> 16) & 0x7FFF) % 100u);
  EXPECT_EQ(s, 2531011u);
  uint32_t wrap = 7;
  EXPECT_LE(NextWaitMs(wrap, 200, 100), 200u + 32767u);  // MaxWait below MinWait wraps
}

TEST(ExternalDownloader, FormatAndArguments) {
  EXPECT_TRUE(IsValidDownloaderFormat("wget -q %s"));
  EXPECT_TRUE(IsValidDownloaderFormat("get --rate=50%% %s"));
  EXPECT_FALSE(IsValidDownloaderFormat("wget"));
  EXPECT_FALSE(IsValidDownloaderFormat("wget %s %s"));
  EXPECT_FALSE(IsValidDownloaderFormat("wget %d %s"));
  EXPECT_FALSE(IsValidDownloaderFormat("wget %s%"));
  std::string line;
  auto args =
      DownloaderArguments("\"/opt/my tool\" -o \"x y\" --url=%s", "http://h/a b;rm -rf", line);
  EXPECT_EQ(args,
            (std::vector<std::string>{"/opt/my tool", "-o", "x y", "--url=http://h/a b;rm -rf"}));
  EXPECT_EQ(line, "\"/opt/my tool\" -o \"x y\" --url=http://h/a b;rm -rf");
  args = DownloaderArguments("get %s", "http://h/" + std::string(300, 'x'), line);
  EXPECT_EQ(line.size(), 255u);
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[1].size(), 251u);
}

TEST_F(DownloaderTest, TargetLocalPathRules) {
  g_settings.accept_ext_list = {".jpg", ".jpeg"};
  EXPECT_EQ(TargetLocalPath("http://host/a/b.jpg#f"), dir_ / "host/a/b.jpg");
  EXPECT_EQ(TargetLocalPath("http://host"), std::nullopt);
  EXPECT_EQ(TargetLocalPath("https://host/a.jpg"), std::nullopt);
  EXPECT_EQ(TargetLocalPath("ftp://files/x.jpg"), dir_ / "files/x.jpg");
  g_settings.CgiIdentificationType = 3;
  EXPECT_EQ(TargetLocalPath("http://host/get.php?id=7"), dir_ / "host/get.php_id=7.jpg");

  testutil::HttpServer server(R"({"/get.php?id=7": {"type": "image/gif"}, "/q?x": {}})");
  g_settings.CgiIdentificationType = 1;
  const std::string host = "127.0.0.1_" + std::to_string(server.port());
  EXPECT_EQ(TargetLocalPath(server.Url("/get.php?id=7")), dir_ / host + "/get.php_id=7.gif");
  EXPECT_EQ(TargetLocalPath(server.Url("/q?x")), dir_ / host + "/q_x");

  g_settings.SplitUrlListToFolders = 1;
  g_run.run_mode = kRunUrlList;
  g_run.list_line_counter = 2;
  EXPECT_EQ(TargetLocalPath("http://host/a.jpg"), dir_ / "list02/host/a.jpg");
  g_run.list_line_counter = 100;
  EXPECT_EQ(TargetLocalPath("http://host/a.jpg"), dir_ / "list100/host/a.jpg");
}

TEST_F(DownloaderTest, NeverMoreThreadsThanSlotsAndExistingFilesSkipped) {
  g_running = 0, g_peak = 0, g_jobs = 0;
  InitDownloaderSlots(2);
  testutil::WriteFile(dir_ / "host/exists.jpg", "old");
  StartDownload("http://host/exists.jpg", SlowJob);
  for (int i = 0; i < 6; ++i) StartDownload("http://host/" + std::to_string(i) + ".jpg", SlowJob);
  WaitAllDownloads();
  EXPECT_EQ(g_jobs.load(), 6);
  EXPECT_EQ(g_peak.load(), 2);
  EXPECT_EQ(testutil::ReadFile(dir_ / "host/exists.jpg"), "old");

  g_running = 0, g_peak = 0, g_jobs = 0;
  InitDownloaderSlots(1);
  for (int i = 0; i < 3; ++i) StartDownload("http://host/s" + std::to_string(i) + ".jpg", SlowJob);
  WaitAllDownloads();
  EXPECT_EQ(g_jobs.load(), 3);
  EXPECT_EQ(g_peak.load(), 1);
}

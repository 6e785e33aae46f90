/*
 * Tests the downloader: the random wait between requests, building an external downloader's
 * command line, mapping a URL to a file under OutDir, and the slot limit on parallel download
 * jobs. Jobs are started with StartDownload, and WaitAllDownloads blocks until every job has run.
 * InitDownloaderSlots sets how many jobs may run at once and is global state, so each test sets it
 * and TearDown puts it back to 1. Gate lets a test see the largest number of jobs that actually
 * ran together.
 */
#include "trawlex/crawl/downloader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "test_servers.h"
#include "trawlex/config/settings.h"

using namespace trawlex;

namespace {
class DownloaderTest : public ::testing::Test {
 protected:
  // Default settings, with OutDir pointed at the temporary folder, so every target path lands
  // under `dir_`.
  DownloaderTest() : ctx_(Settings(), PluginSlots()) { ctx_.settings.OutDir = dir_.path(); }
  // The slot count outlives the test, so it is reset for whichever test runs next.
  void TearDown() override { InitDownloaderSlots(1); }
  testutil::TempDir dir_;
  CrawlContext ctx_;
};

// Jobs that hold their slot until `batch` of them run at once (or every job has started), so
// the peak says how many slots were used, whatever the timing.
struct Gate {
  std::mutex lock;
  std::condition_variable changed;
  int batch = 1, total = 0;
  int running = 0, peak = 0, started = 0, done = 0, batches = 0;
  void Reset(int batch_size, int job_count) {
    std::lock_guard<std::mutex> l(lock);
    batch = batch_size, total = job_count;
    running = peak = started = done = batches = 0;
  }
} g_gate;

void GatedJob(const DownloadJob&) {
  std::unique_lock<std::mutex> l(g_gate.lock);
  // The batch count at entry. A job leaves only once a later batch has filled, or once every job
  // has started, so a missing slot can never deadlock the last jobs.
  const int entered_in = g_gate.batches;
  ++g_gate.started;
  g_gate.peak = std::max(g_gate.peak, ++g_gate.running);
  // With a batch of 2, the second concurrent job completes the batch and releases both jobs.
  if (g_gate.running >= g_gate.batch) ++g_gate.batches;
  g_gate.changed.notify_all();
  // The 20-second limit ends the test with a wrong peak instead of hanging it, if slots never let
  // a batch fill.
  g_gate.changed.wait_for(l, std::chrono::seconds(20), [&] {
    return g_gate.batches > entered_in || g_gate.started == g_gate.total;
  });
  --g_gate.running;
  ++g_gate.done;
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
  // From seed 0 the new seed is 2531011. Its bits 16 and up give 38, so the wait is 100 + 38 % 100
  // = 138.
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
  // Quoted tokens keep their spaces, and the URL replaces `%s` inside one argument, so `;` and
  // spaces in it never split it.
  EXPECT_EQ(args,
            (std::vector<std::string>{"/opt/my tool", "-o", "x y", "--url=http://h/a b;rm -rf"}));
  EXPECT_EQ(line, "\"/opt/my tool\" -o \"x y\" --url=http://h/a b;rm -rf");
  args = DownloaderArguments("get %s", "http://h/" + std::string(300, 'x'), line);
  // The command line is cut to 255 characters. After "get " (4 characters), that leaves 251 for
  // the URL argument.
  EXPECT_EQ(line.size(), 255u);
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[1].size(), 251u);
}

TEST_F(DownloaderTest, TargetLocalPathRules) {
  Settings& s = ctx_.settings;
  s.accept_ext_list = {".jpg", ".jpeg"};
  EXPECT_EQ(TargetLocalPath(ctx_, "http://host/a/b.jpg#f"), dir_ / "host/a/b.jpg");
  // A URL with no path has no target file, and with these settings neither does https.
  EXPECT_EQ(TargetLocalPath(ctx_, "http://host"), std::nullopt);
  EXPECT_EQ(TargetLocalPath(ctx_, "https://host/a.jpg"), std::nullopt);
  EXPECT_EQ(TargetLocalPath(ctx_, "ftp://files/x.jpg"), dir_ / "files/x.jpg");
  s.CgiIdentificationType = CgiIdentification::kAsTarget;
  // The `?` becomes `_`, and the first accepted extension, `.jpg`, is appended.
  EXPECT_EQ(TargetLocalPath(ctx_, "http://host/get.php?id=7"), dir_ / "host/get.php_id=7.jpg");

  testutil::HttpServer server(R"({"/get.php?id=7": {"type": "image/gif"}, "/q?x": {}})");
  s.CgiIdentificationType = CgiIdentification::kQueryMime;
  const std::string host = "127.0.0.1_" + std::to_string(server.port());
  // The host folder writes the port after `_`. The server's image/gif type gives `.gif`, and
  // `/q?x` has no type, so it gets no extension.
  EXPECT_EQ(TargetLocalPath(ctx_, server.Url("/get.php?id=7")), dir_ / host + "/get.php_id=7.gif");
  EXPECT_EQ(TargetLocalPath(ctx_, server.Url("/q?x")), dir_ / host + "/q_x");

  ctx_.split_folder = 2;
  // The split number is written with at least two digits: 2 gives `list02` and 100 gives
  // `list100`.
  EXPECT_EQ(TargetLocalPath(ctx_, "http://host/a.jpg"), dir_ / "list02/host/a.jpg");
  ctx_.split_folder = 100;
  EXPECT_EQ(TargetLocalPath(ctx_, "http://host/a.jpg"), dir_ / "list100/host/a.jpg");
}

TEST_F(DownloaderTest, NeverMoreThreadsThanSlotsAndExistingFilesSkipped) {
  g_gate.Reset(2, 6);
  InitDownloaderSlots(2);
  testutil::WriteFile(dir_ / "host/exists.jpg", "old");
  // The file already exists, so no job runs for it. That is why `done` ends at 6, not 7, and the
  // file still reads "old".
  StartDownload(ctx_, "http://host/exists.jpg", GatedJob);
  for (int i = 0; i < 6; ++i)
    StartDownload(ctx_, "http://host/" + std::to_string(i) + ".jpg", GatedJob);
  WaitAllDownloads();
  EXPECT_EQ(g_gate.done, 6);
  // A peak of exactly 2 shows both slots were used and that no third job ever ran.
  EXPECT_EQ(g_gate.peak, 2);
  EXPECT_EQ(testutil::ReadFile(dir_ / "host/exists.jpg"), "old");

  g_gate.Reset(1, 3);
  InitDownloaderSlots(1);
  for (int i = 0; i < 3; ++i)
    StartDownload(ctx_, "http://host/s" + std::to_string(i) + ".jpg", GatedJob);
  WaitAllDownloads();
  EXPECT_EQ(g_gate.done, 3);
  EXPECT_EQ(g_gate.peak, 1);
}

namespace {
void ThrowingJob(const DownloadJob&) { throw std::runtime_error("unexpected"); }
}  // namespace

TEST_F(DownloaderTest, AJobThatThrowsCountsAsAFailedTarget) {
  InitDownloaderSlots(2);
  // The failed count is global, so it is compared against its value before this test.
  const uint64_t failed = g_download_counts.failed;
  StartDownload(ctx_, "http://host/throws.jpg", ThrowingJob);
  WaitAllDownloads();
  EXPECT_EQ(g_download_counts.failed, failed + 1);
}

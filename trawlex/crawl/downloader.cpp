/*
 * The download stage: each target handed over by the crawl gets a local path, is skipped when that
 * file already exists (unless Refresh asks the server again), and otherwise runs as a job on one
 * of a fixed set of thread slots. StartDownload takes the lowest free slot. When every slot is
 * occupied, it waits on the condition variable until a job thread flags its slot as ended, then
 * joins that thread and tries again. Job threads touch only their own slot's `ended` flag, under
 * the shared mutex, and add to g_download_counts. InitDownloaderSlots has to run first, because
 * with no slots every target is dropped.
 */
#include "trawlex/crawl/downloader.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/strings.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "trawlex/crawl/crawler.h"
#include "trawlex/crawl/local_files.h"
#include "trawlex/links/mime_table.h"
#include "trawlex/links/url.h"
#include "trawlex/output/output.h"

namespace trawlex {
namespace {

// DownloaderArguments stops adding characters once the echoed line reaches this length, so a long
// URL is cut in both the line and the arguments.
constexpr size_t kCommandLineMax = 255;

// One downloader slot. `occupied` stays set after the thread ended until StartDownload reaps it.
struct Slot {
  std::thread thread;
  bool occupied = false;
  bool ended = false;  // under Downloads::lock
};

// The download stage's state: slots used only by the crawling thread, and the signal each job
// thread gives as it ends.
struct Downloads {
  std::vector<Slot> slots;
  std::mutex lock;
  std::condition_variable slot_ended;
};
Downloads g_downloads;

// `data` is the thread's own copy, kept by std::thread for the whole call.
void RunJob(DownloadJobFn job, const DownloadJob& data, size_t index) {
  try {
    job(data);
  } catch (...) {
    // A job never takes the process down; its target is not saved, and says so like any other
    // failed target.
    try {
      PrintLog("Not saved (the download failed unexpectedly): %s\n", data.url.c_str());
      PrintError("%s\n", data.url.c_str());
    } catch (...) {
    }
    ++g_download_counts.failed;
  }
  {
    // The flag is set under the lock so that the wait predicate in StartDownload sees it. Waiters
    // are woken only after the lock is released.
    std::lock_guard<std::mutex> lock(g_downloads.lock);
    g_downloads.slots[index].ended = true;
  }
  g_downloads.slot_ended.notify_all();
}

// Resets both flags so the slot counts as free again. It is called on a slot whose job has flagged
// its end, or after WaitAllDownloads, so the join does not wait long.
void Reap(Slot& slot) {
  if (slot.thread.joinable()) slot.thread.join();
  slot.occupied = false;
  slot.ended = false;
}

// Below the free-space floor no more targets are taken: a full disk helps nobody. The file
// system is asked at most once a second; the downloads themselves watch it as they write.
bool DiskLow(CrawlContext& ctx) {
  const Settings& s = ctx.settings;
  // Once the space is found low it stays low for this context, so no later target is taken.
  if (ctx.disk_low) return true;
  if (s.MinFreeSpace <= 0) return false;
  const auto now = std::chrono::steady_clock::now();
  if (now < ctx.next_free_space_check) return false;
  ctx.next_free_space_check = now + std::chrono::seconds(1);
  const std::optional<uint64_t> free = platform::FreeBytes(s.OutDir);
  // MinFreeSpace is in MiB: 100 << 20 = 104,857,600 bytes. When the free space cannot be read, it
  // counts as enough.
  if (!free || *free >= static_cast<uint64_t>(s.MinFreeSpace) << 20) return false;
  ctx.disk_low = true;
  const std::string message =
      common::Format("Free space in %s is below MinFreeSpace (%d MiB): no more targets are taken\n",
                     s.OutDir.c_str(), static_cast<int>(s.MinFreeSpace));
  PrintLog("%s", message.c_str());  // and the console, unless quiet
  PrintError("%s", message.c_str());
  return true;
}

}  // namespace

DownloadCounts g_download_counts;

void InitDownloaderSlots(size_t count) {
  // Running jobs are joined first; replacing the vector would destroy threads that are still
  // joinable.
  WaitAllDownloads();
  for (Slot& slot : g_downloads.slots) Reap(slot);
  g_downloads.slots = std::vector<Slot>(count);
}

// Advances the seed one linear congruential step and takes bits 16 to 30 (0..32767), giving a wait
// in [min, max). Example: min 1000, max 3000, r 5000 gives 1000 + 5000 % 2000 = 2000.
uint32_t NextWaitMs(uint32_t& seed, int32_t min_wait, int32_t max_wait) {
  seed = seed * 214013u + 2531011u;
  const uint32_t r = (seed >> 16) & 0x7FFF;
  const uint32_t range = static_cast<uint32_t>(max_wait) - static_cast<uint32_t>(min_wait);
  if (range == 0) return static_cast<uint32_t>(min_wait);
  return static_cast<uint32_t>(min_wait) + r % range;
}

std::optional<std::string> TargetLocalPath(const CrawlContext& ctx, const std::string& url) {
  const Settings& s = ctx.settings;
  const bool https = s.FollowHttps != 0;
  UrlParts parts;
  // A URL with no path gives no target, and every caller then skips it.
  if (!ParseUrl(url, parts, https) || parts.path.empty()) return std::nullopt;
  const std::string stripped = StripFragment(url);
  std::string base = s.OutDir;
  // A split folder puts targets under a numbered subfolder, for example 3 gives "list03/".
  if (ctx.split_folder) base += common::Format("list%02u/", *ctx.split_folder);
  std::string path = MakeLocalPath(base, stripped, https);
  const bool http = parts.scheme_code == kSchemeHttp || parts.scheme_code == kSchemeHttps;
  // An HTTP(S) URL with a query gets an extension. It comes from the server's content type, or
  // from the first accepted extension. If the type query fails, the path stays as it is.
  if (http && url.find('?') != std::string::npos) {
    if (s.CgiIdentificationType == CgiIdentification::kQueryMime) {
      std::string type;
      if (QueryContentType(stripped, type, ctx.transfer) == 0)
        if (const char* ext = ExtensionForMime(type)) path += ext;
    } else if (!s.accept_ext_list.empty()) {
      path += s.accept_ext_list.front();
    }
  }
  return path;
}

void HumanWait(CrawlContext& ctx) {
  Settings& s = ctx.settings;
  // The seed lives in the settings, so successive waits follow one sequence.
  if (s.RandomWait) platform::SleepMs(NextWaitMs(s.wait_seed, s.MinWait, s.MaxWait));
}

void StartDownload(CrawlContext& ctx, const std::string& url, DownloadJobFn job) {
  std::optional<std::string> path = TargetLocalPath(ctx, url);
  if (!path) return;
  Settings& s = ctx.settings;
  // Where a browsable copy links this target: only where this run's downloader saves it (an ftp
  // target only with FollowFtp).
  if (job == DirectDownloadJob && (s.FollowFtp || !common::StartsWithNoCase(url, "ftp://")) &&
      path->compare(0, s.OutDir.size(), s.OutDir) == 0)
    ctx.target_paths.emplace(url, path->substr(s.OutDir.size()));
  const bool exists = platform::IsExistingFile(*path);
  // Only direct jobs are refreshed, and each URL only once per run. The `refreshed` set is shared
  // with the page and style-sheet refreshes.
  const bool refresh =
      exists && s.Refresh && job == DirectDownloadJob && ctx.refreshed.insert(url).second;
  if (exists && !refresh) {
    ++g_download_counts.existing;
    return;
  }
  // Only direct jobs stop at the free-space floor; external downloader jobs still start.
  if (job == DirectDownloadJob && DiskLow(ctx)) return;
  HumanWait(ctx);
  DownloadJob data{
      url,      *path,  TransferFor(ctx), s.FollowFtp != 0, s.FollowHttps != 0, s.ExtDownloader,
      s.OutDir, refresh};
  // The job asks whether the saved file changed; a "not modified" answer is counted as existing.
  if (refresh) data.transfer = ConditionalOptions(std::move(data.transfer), s.OutDir, url, *path);

  std::vector<Slot>& slots = g_downloads.slots;
  for (;;) {
    for (size_t i = 0; i < slots.size(); ++i) {
      if (slots[i].occupied) continue;
      // The flag is cleared before the thread exists, so a leftover value cannot make the slot
      // look ended.
      slots[i].ended = false;
      try {
        slots[i].thread = std::thread(RunJob, job, std::move(data), i);
        slots[i].occupied = true;
      } catch (const std::system_error&) {
        // No thread: the slot stays free and the target is dropped.
      }
      return;
    }
    // With no slots the loop could never end, so the target is dropped.
    if (slots.empty()) return;
    // All taken: wait until a thread ends, then free the lowest such slot.
    size_t ended = 0;
    {
      std::unique_lock<std::mutex> lock(g_downloads.lock);
      g_downloads.slot_ended.wait(lock, [&] {
        for (size_t i = 0; i < slots.size(); ++i)
          if (slots[i].ended) return ended = i, true;
        return false;
      });
    }
    // Joined outside the lock. The next pass of the loop finds this slot free.
    Reap(slots[ended]);
  }
}

void DirectDownloadJob(const DownloadJob& job) {
  UrlParts parts;
  if (!ParseUrl(job.url, parts, job.follow_https) || parts.path.empty()) return;
  const std::string url = StripFragment(job.url);
  // An ftp target is fetched only with FollowFtp, even though StartDownload already gave it a
  // path.
  if (parts.scheme_code == kSchemeFtp && !job.follow_ftp) return;
  platform::CreatePathFolders(job.local_path);
  TransferReport report;
  const int result = parts.scheme_code == kSchemeFtp
                         ? FtpDownloadToFile(url, job.local_path, job.transfer)
                         : DownloadToFile(url, job.local_path, job.transfer, &report);
  // Only the HTTP branch fills `report`, so an ftp download never takes the "not modified" or ETag
  // steps.
  if (result == 0 && report.not_modified) {
    ++g_download_counts.existing;  // still current
    return;
  }
  // The ETag is kept for later conditional requests; a failed write is ignored.
  if (result == 0 && !report.etag.empty())
    (void)platform::WriteFileAtomic(EtagPath(job.out_dir, job.url), report.etag, false);
  if (result == 0 && job.refresh) PrintLog("Updated: %s\n", job.local_path.c_str());
  if (result == kRedirectRefused)
    PrintLog("Redirect refused: %s -> %s\n", url.c_str(), report.refused_location.c_str());
  if (result == kFileTooLarge || result == kFreeSpaceLow)
    PrintLog("Not saved (%s): %s\n", TransferErrorText(result, report).c_str(), url.c_str());
  if (result != 0) {
    PrintError("%s\n", url.c_str());
    // An aborted transfer still goes to errors.txt and counts as failed, but prints no FAILED
    // line.
    if (result != static_cast<int>(kTransferAborted))
      PrintConsole("FAILED %s: %s\n", url.c_str(), FailureWords(result, report).c_str());
    ++g_download_counts.failed;
    return;
  }
  ++g_download_counts.saved;
  g_download_counts.bytes += report.bytes;
}

bool IsValidDownloaderFormat(const std::string& format) {
  // Exactly one "%s" is required, and "%%" stands for a literal percent. Any other percent,
  // including a trailing one, rejects the format. For example, "dl %s" passes, while "dl %s %s"
  // and "50% %s" do not.
  int strings = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    if (i + 1 < format.size() && format[i + 1] == '%') {
      ++i;
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == 's') {
      ++strings;
      ++i;
      continue;
    }
    return false;
  }
  return strings == 1;
}

std::vector<std::string> DownloaderArguments(const std::string& format, const std::string& url,
                                             std::string& line) {
  std::vector<std::string> words;
  std::string word;
  // Words split at unquoted spaces and tabs. Quotes toggle quoting and are kept in `line` but not
  // in the words. The URL goes into the current word whole, even if it contains spaces. For
  // example, format `dl "%s" -o x` gives dl, the URL, -o, x. An empty pair of quotes gives an
  // empty word.
  bool in_word = false, quoted = false;
  line.clear();
  auto room = [&] { return line.size() < kCommandLineMax; };
  for (size_t i = 0; i < format.size() && room(); ++i) {
    const char c = format[i];
    if (c == '%' && i + 1 < format.size() && (format[i + 1] == 's' || format[i + 1] == '%')) {
      const std::string piece = format[i + 1] == 's' ? url : "%";
      for (size_t k = 0; k < piece.size() && room(); ++k) {
        line += piece[k];
        word += piece[k];
      }
      in_word = true;
      ++i;
      continue;
    }
    line += c;
    if (c == '"') {
      quoted = !quoted;
      in_word = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

void ExternalDownloadJob(const DownloadJob& job) {
  std::string line;
  // `line` is used only in the error message.
  const std::vector<std::string> words = DownloaderArguments(job.ext_downloader, job.url, line);
  if (!platform::RunProgramAndWait(words)) PrintError("Process creating error: %s\n", line.c_str());
}

void WaitAllDownloads() {
  // The threads are joined but the flags are left set; a later Reap finds them no longer joinable
  // and only clears the flags.
  for (Slot& slot : g_downloads.slots)
    if (slot.occupied && slot.thread.joinable()) slot.thread.join();
}

}  // namespace trawlex

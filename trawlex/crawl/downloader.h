// The download stage: up to Threads job threads that save targets or run the external
// downloader, with the human-simulation wait and without overwriting existing files.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "trawlex/crawl/crawl_context.h"
#include "trawlex/transfer/transfer.h"

namespace trawlex {

// One target for a job thread, with copies of every setting the job reads.
struct DownloadJob {
  std::string url;         // as handed to QueueTarget
  std::string local_path;  // from TargetLocalPath
  TransferOptions transfer;
  bool follow_ftp = false;
  bool follow_https = false;
  std::string ext_downloader;  // the ExtDownloader format
  std::string out_dir;         // where the entity tag of the target is kept (temp/)
  bool refresh = false;        // the file exists: a conditional GET replaces it only when changed
};
using DownloadJobFn = void (*)(const DownloadJob& job);  // the job thread owns the record

// What the download stage did in this process, for the closing summary.
struct DownloadCounts {
  std::atomic<uint64_t> saved{0};
  std::atomic<uint64_t> existing{0};  // skipped: the file was there
  std::atomic<uint64_t> failed{0};
  std::atomic<uint64_t> bytes{0};
};
extern DownloadCounts g_download_counts;

// Frees and sizes the slots (start-up). No job may be running.
void InitDownloaderSlots(size_t count);

// On the crawling thread: computes the local path, skips a target already on disk, waits as
// configured and starts `job` in the first free slot, waiting for one when all are taken.
void StartDownload(CrawlContext& ctx, const std::string& url, DownloadJobFn job);

// Where the target is saved, or none when it is not an http/ftp URL with host and path.
std::optional<std::string> TargetLocalPath(const CrawlContext& ctx, const std::string& url);

// Thread bodies.
void DirectDownloadJob(const DownloadJob& job);
void ExternalDownloadJob(const DownloadJob& job);

// Waits for the thread of every occupied slot, in slot order.
void WaitAllDownloads();

// With RandomWait, sleeps the next human-simulation pause of the context (advancing its seed).
void HumanWait(CrawlContext& ctx);

// The pause before a download, advancing `seed`: MinWait + r mod (MaxWait - MinWait), unsigned,
// with r the next 15-bit value of the generator; MinWait when both bounds are equal.
uint32_t NextWaitMs(uint32_t& seed, int32_t min_wait, int32_t max_wait);

// True when `format` holds exactly one "%s" and no other conversion ("%%" is a plain '%').
bool IsValidDownloaderFormat(const std::string& format);

// The external downloader's arguments for `url`: the format split into words (blanks separate,
// double quotes group), "%s" replaced by the URL inside its word, the whole formatted line cut to
// 255 characters. `line` receives that formatted line.
std::vector<std::string> DownloaderArguments(const std::string& format, const std::string& url,
                                             std::string& line);

}  // namespace trawlex

// What one crawl works with, handed down from the top of the run instead of read from globals.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "trawlex/config/settings.h"
#include "trawlex/crawl/prefetch.h"
#include "trawlex/links/classify.h"
#include "trawlex/scan/scan_rules.h"
#include "trawlex/transfer/transfer.h"

namespace trawlex {

// A page (or style sheet) and the URL its links are resolved against: where it came from after
// redirections.
struct LoadedPage {
  std::string bytes;
  std::string base;
};

// The pages read or fetched last, in memory up to a byte budget. A depth-first crawl comes back
// to a page it has just left when it reaches it again at a smaller level; it then reads it from
// here instead of its cache file. Only pages whose cache file exists are kept.
class RecentPages {
 public:
  explicit RecentPages(size_t byte_cap) : byte_cap_(byte_cap) {}
  const LoadedPage* Find(const std::string& url) const {
    auto it = index_.find(url);
    return it == index_.end() ? nullptr : &it->second->second;
  }
  void Keep(const std::string& url, const LoadedPage& page) {
    Forget(url);
    const size_t size = Size(url, page);
    if (size > byte_cap_ / 4) return;  // a large page would push out all the others
    order_.emplace_front(url, page);
    index_[url] = order_.begin();
    bytes_ += size;
    while (bytes_ > byte_cap_) Forget(order_.back().first);
  }

 private:
  static size_t Size(const std::string& url, const LoadedPage& page) {
    return url.size() + page.bytes.size() + page.base.size();
  }
  void Forget(const std::string& url) {
    auto it = index_.find(url);
    if (it == index_.end()) return;
    bytes_ -= Size(it->second->first, it->second->second);
    order_.erase(it->second);
    index_.erase(it);
  }
  using Entry = std::pair<std::string, LoadedPage>;
  std::list<Entry> order_;  // most recent first
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
  size_t bytes_ = 0;
  const size_t byte_cap_;
};

inline constexpr size_t kRecentPageBytes = 4 << 20;

// A file of the browsable copy written in this run: the URL it was fetched from, where it lies
// below OutDir, and whether it is a style sheet (else a page).
struct SavedCopy {
  std::string url;
  std::string path;
  bool sheet = false;
};

// Used by the crawling thread only. Download jobs get copies of what they need, so replacing the
// context's settings between crawls never changes a running download.
struct CrawlContext {
  CrawlContext(Settings s, PluginSlots p);
  // Its transfer options refer to its own settings.
  CrawlContext(const CrawlContext&) = delete;
  CrawlContext& operator=(const CrawlContext&) = delete;

  // The crawl's own settings record: start URLs add their default scope masks to its Include list
  // and each wait advances its seed.
  Settings settings;
  // From `settings`; its redirection rule reads the current masks, so it serves this thread only.
  TransferOptions transfer;
  PluginSlots plugin;
  // With SplitUrlListToFolders in URL-list mode: the list line whose "listNN/" folder takes the
  // targets.
  std::optional<uint32_t> split_folder;
  uint32_t level = 0;  // depth of the page being crawled (the start page is 1); 0 between crawls
  // Targets handed to the internal downloader: URL as queued -> path below OutDir, so that a
  // browsable copy links to exactly the file the download writes.
  std::unordered_map<std::string, std::string> target_paths;
  // With RevisitPages=0: the smallest level each page was processed at.
  std::unordered_map<std::string, uint32_t> best_level;
  RecentPages recent_pages{kRecentPageBytes};
  // With PageThreads > 1: the connections that fetch pages ahead of the crawl.
  std::unique_ptr<PagePrefetcher> prefetch;
  // Style sheets handed over and waiting to be fetched, scanned and saved, and whether they are
  // being worked through (imports are queued, not nested).
  std::deque<std::pair<std::string, std::string>> pending_sheets;  // URL, where it is saved
  bool saving_sheets = false;
  // With Refresh: URLs re-validated in this process, and pages whose new content replaces their
  // saved copy.
  std::unordered_set<std::string> refreshed;
  std::unordered_set<std::string> updated_pages;
  // Pages whose request failed (a status of 400 or more, a transfer error, no answer to the
  // check): not asked again in this run.
  std::unordered_set<std::string> failed_pages;
  // The output folder's free space fell below MinFreeSpace: no more targets are taken. Looked at
  // again no sooner than this.
  bool disk_low = false;
  std::chrono::steady_clock::time_point next_free_space_check{};
  // For the closing summary and the run window, which reads them from its own thread.
  std::atomic<uint64_t> pages_fetched{0};
  std::atomic<uint64_t> pages_cached{0};  // read from an earlier run's cache
  std::atomic<uint64_t> pages_again{0};   // scanned again in this run
  std::atomic<uint64_t> pages_failed{0};  // the size of failed_pages, for other threads
  // Checksums of the pages this run has loaded, to tell a page scanned again from one that an
  // earlier run cached.
  std::unordered_set<uint32_t> loaded_pages;
  std::atomic<uint64_t> targets_queued{0};
  // The browsable copy's pages and style sheets written since its links were last made final
  // (RewriteBrowsableCopies).
  std::vector<SavedCopy> copies;
  // Raised to stop the run (the run's stop request); transfers of this context end with it.
  const std::atomic<bool>* stop = nullptr;

  // Makes `flag` the stop request of the crawl and of every transfer it starts.
  void SetStopFlag(const std::atomic<bool>* flag) {
    stop = flag;
    transfer.cancel = flag;
  }
  bool Stopping() const { return stop && stop->load(); }
};

// Pages fetched ahead wait for the crawl in memory up to this many bytes.
inline constexpr size_t kPrefetchByteCap = 8 << 20;

// True when a redirection to `to` stays inside the masks, with a scheme the crawl follows (ftp
// only with `follow_ftp`, https only with `follow_https`).
bool RedirectAllowed(const common::StringList& include, const common::StringList& exclude,
                     bool follow_ftp, bool follow_https, const std::string& to);

// The page-cache file of a page URL: `out_dir` + "temp/" + 8 hexadecimal digits of its checksum.
std::string PageCachePath(const std::string& out_dir, const std::string& page_url);

// Where the entity tag of a page or target URL is kept: beside its page-cache name in temp/,
// never beside the saved files.
std::string EtagPath(const std::string& out_dir, const std::string& url);

// Remembers what a response said of its resource's version: the file's time from Last-Modified,
// and the ETag as an attribute of the file (in a file under temp/ where the file system keeps no
// attributes).
void KeepVersion(const std::string& out_dir, const std::string& url, const std::string& file,
                 const TransferReport& report);

// The conditional form of the options for the copy at hand at `file`.
TransferOptions ConditionalOptions(TransferOptions options, const std::string& out_dir,
                                   const std::string& url, const std::string& file);

// The classification rules of the context (the registry is the process's QueryUrlKinds).
ClassifyRules ClassifyRulesOf(const CrawlContext& ctx);

// The scan rules of the context, classifying through ClassifyRulesOf.
ScanRules ScanRulesOf(const CrawlContext& ctx);

// The page from its cache file. A cached page is read from the disk without any request, so a
// cached site can be scanned again offline.
std::optional<LoadedPage> ReadCachedPage(const CrawlContext& ctx, const std::string& page_url,
                                         const std::string& cache);

// Keeps what the server sent for `asked` in its cache file, with the version the response gave
// and, after a redirection, the URL it came from. False when the cache file was not written.
bool StoreInCache(const std::string& out_dir, const std::string& asked, const std::string& cache,
                  const std::string& bytes, const TransferReport& report);

}  // namespace trawlex

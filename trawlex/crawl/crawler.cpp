#include "trawlex/crawl/crawler.h"

#include <unordered_set>
#include <vector>

#include "common/strings.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/message_box.h"
#include "trawlex/config/run_state.h"
#include "trawlex/crawl/downloader.h"
#include "trawlex/crawl/local_files.h"
#include "trawlex/crawl/prefetch.h"
#include "trawlex/links/classify.h"
#include "trawlex/links/registry.h"
#include "trawlex/links/url.h"
#include "trawlex/output/output.h"
#include "trawlex/scan/css_scan.h"
#include "trawlex/scan/entities.h"
#include "trawlex/scan/scanner.h"
#include "trawlex/transfer/transfer.h"

namespace trawlex {

namespace {

// The fetch error of a page: the end of its HREF line in the log, and the URL in errors.txt.
void LogPageError(const std::string& page_url, int result) {
  PrintLog("  ERROR: %s %08X", page_url.c_str(), static_cast<unsigned>(result));
  PrintError("%s\n", page_url.c_str());
}

// An uncached page: the page check on its first visit (remembered in CheckedPages), the pause,
// then the GET, with their log lines. The work may have been done ahead by the prefetcher; what
// is logged and registered, and in which order, is the same.
std::optional<LoadedPage> FetchUncachedPage(CrawlContext& ctx, const std::string& page_url,
                                            const std::string& cache) {
  const Settings& s = ctx.settings;
  const bool first = CheckedPages.Lookup(page_url) == -1;
  const bool check = first && s.PageCheck != 0;
  std::optional<PageFetch> fetch;
  if (ctx.prefetch) fetch = ctx.prefetch->Take(page_url, check);
  if (check) {
    // Without pages fetched ahead, only the check here: the pause and the HREF line come
    // between it and the GET, as designed.
    if (!fetch) fetch = FetchPage(page_url, ctx.transfer, /*check=*/true, /*get=*/false);
    if (!fetch->html) {
      CheckedPages.Insert(page_url, kPageNotPage);
      return std::nullopt;
    }
    if (fetch->unanswered) {  // not asked again for the page itself
      if (ctx.failed_pages.insert(page_url).second) ++ctx.pages_failed;
      PrintLog("\n\nHREF: %s", page_url.c_str());
      LogPageError(page_url, kTransferTimedOut);
      PrintLog("\n");
      if (ctx.level == 1) SetStartError("the server did not answer in time");
      return std::nullopt;
    }
    CheckedPages.Insert(page_url, kPageFetch);
  }
  if (first) platform::SleepMs(static_cast<uint32_t>(s.PagePause));

  PrintLog("\n\nHREF: %s", page_url.c_str());
  SetCurrentPage(page_url);
  if (!fetch || !fetch->fetched) fetch = FetchPage(page_url, ctx.transfer, /*check=*/false);
  const TransferReport& report = fetch->report;
  std::optional<LoadedPage> page;
  if (fetch->result != 0) {
    // A stopped transfer did not fail.
    if (!ctx.Stopping() && ctx.failed_pages.insert(page_url).second) ++ctx.pages_failed;
    LogPageError(page_url, fetch->result);
    if (!ctx.Stopping())
      PrintConsole("\nFAILED %s: %s", page_url.c_str(),
                   FailureWords(fetch->result, report).c_str());
    if (first && !check) CheckedPages.Insert(page_url, kPageFetch);
    // The start page tells whether the run got anywhere: the run window shows why it did not.
    if (ctx.level == 1 && !ctx.Stopping()) SetStartError(TransferErrorText(fetch->result, report));
  } else if (!s.PageCheck && !report.content_type.empty() && !IsHtmlType(report.content_type)) {
    // Without a page check the GET decides: another type is no page, and is not cached.
    CheckedPages.Set(page_url, kPageNotPage);
  } else {
    if (first && !check) CheckedPages.Insert(page_url, kPageFetch);
    ++ctx.pages_fetched;
    g_download_counts.bytes += fetch->bytes.size();
    if (report.cut) PrintLog("  CUT at %d bytes", s.MaxPageSize);
    // A cache file that cannot be written does not keep the page from being scanned.
    const bool stored = StoreInCache(s.OutDir, page_url, cache, fetch->bytes, report);
    page = LoadedPage{std::move(fetch->bytes), report.final_url};
    if (stored) ctx.recent_pages.Keep(page_url, *page);
  }
  PrintLog("\n");
  if (fetch->result == kRedirectRefused)
    PrintLog("Redirect refused: %s -> %s\n", page_url.c_str(), report.refused_location.c_str());
  return page;
}

// One GET of a page or style sheet into memory, kept in its cache file when it arrived (not for a
// "not modified" answer). Pages fetched ahead take the same steps in FetchUncachedPage.
struct CacheFetch {
  int result = 0;
  TransferReport report;
  std::string bytes;
  bool stored = false;  // the cache file was written
};
CacheFetch FetchToCache(const CrawlContext& ctx, const std::string& url,
                        const std::string& fetch_url, const std::string& cache,
                        const TransferOptions& options) {
  CacheFetch f;
  f.result = DownloadToMemory(fetch_url, f.bytes, options, &f.report);
  if (f.result == 0 && !f.report.not_modified)
    f.stored = StoreInCache(ctx.settings.OutDir, url, cache, f.bytes, f.report);
  return f;
}

// With Refresh, the first look in this run at a cached page or style sheet (`url`, fetched from
// `fetch_url`) asks the server whether it changed; a new version replaces the cache. None: the
// cache stands.
std::optional<LoadedPage> RefreshCache(CrawlContext& ctx, const std::string& url,
                                       const std::string& fetch_url, const std::string& cache) {
  const Settings& s = ctx.settings;
  if (!s.Refresh || !ctx.refreshed.insert(url).second) return std::nullopt;
  CacheFetch f = FetchToCache(ctx, url, fetch_url, cache,
                              ConditionalOptions(ctx.transfer, s.OutDir, url, cache));
  if (!f.stored) return std::nullopt;
  g_download_counts.bytes += f.bytes.size();
  return LoadedPage{std::move(f.bytes), f.report.final_url};
}

// A cached page's refresh: a new version also replaces its browsable copy.
std::optional<LoadedPage> RefreshCachedPage(CrawlContext& ctx, const std::string& page_url,
                                            const std::string& cache) {
  std::optional<LoadedPage> fresh = RefreshCache(ctx, page_url, page_url, cache);
  if (!fresh) return std::nullopt;
  PrintLog("Updated: %s\n", page_url.c_str());
  ctx.updated_pages.insert(page_url);
  ++ctx.pages_fetched;
  return fresh;
}

// The page to scan: from the cache, or fetched and cached. None when it is not a page or could
// not be had.
std::optional<LoadedPage> LoadPage(CrawlContext& ctx, const std::string& page_url) {
  const int32_t verdict = CheckedPages.Lookup(page_url);
  if (verdict == kPageNotPage) return std::nullopt;
  // A page whose request failed is not asked again in this run: one request, one error line.
  if (ctx.failed_pages.count(page_url)) return std::nullopt;
  const std::string cache = PageCachePath(ctx.settings.OutDir, page_url);
  // A page cached in this run and still in memory is known to be on the disk: the same steps as
  // for the cache file, without reading it again.
  const LoadedPage* recent = ctx.recent_pages.Find(page_url);
  if (recent || platform::IsExistingFile(cache)) {
    const bool again = !ctx.loaded_pages.insert(UrlChecksum(page_url)).second;
    if (verdict == -1) CheckedPages.Insert(page_url, kPageFetch);
    if (std::optional<LoadedPage> fresh = RefreshCachedPage(ctx, page_url, cache)) {
      ctx.recent_pages.Keep(page_url, *fresh);
      return fresh;
    }
    ++(again ? ctx.pages_again : ctx.pages_cached);
    if (recent) return *recent;
    std::optional<LoadedPage> page = ReadCachedPage(ctx, page_url, cache);
    if (page) ctx.recent_pages.Keep(page_url, *page);
    return page;
  }
  ctx.loaded_pages.insert(UrlChecksum(page_url));
  return FetchUncachedPage(ctx, page_url, cache);
}

// The sub-pages the prefetcher may fetch ahead: those the crawl will fetch from the network at
// the next level, in order.
void PrefetchSubPages(CrawlContext& ctx, const std::vector<std::string_view>& sub_pages,
                      const std::unordered_set<std::string>& on_path) {
  const Settings& s = ctx.settings;
  if (!ctx.prefetch || ctx.level >= static_cast<uint32_t>(s.RecursionDepth)) return;
  std::vector<PagePrefetcher::Request> batch;
  std::unordered_set<std::string> asked;
  const TransferOptions options = TransferFor(ctx);
  for (const std::string_view link : sub_pages) {
    std::string url = StripFragment(link);
    DecodeLinkEntities(url);
    // Repeats first: a page of many links names the same few pages again and again.
    if (!asked.insert(url).second) continue;
    const int32_t verdict = CheckedPages.Lookup(url);
    if (verdict == kPageNotPage || on_path.count(url) || ctx.failed_pages.count(url)) continue;
    if (!s.RevisitPages) {
      auto seen = ctx.best_level.find(url);
      if (seen != ctx.best_level.end() && seen->second <= ctx.level + 1) continue;
    }
    if (platform::IsExistingFile(PageCachePath(s.OutDir, url))) continue;
    batch.push_back({std::move(url), verdict == -1 && s.PageCheck != 0, options});
  }
  if (!batch.empty()) ctx.prefetch->Ask(std::move(batch));
}

// One page on the current path: its URL and the sub-pages still to crawl.
struct Frame {
  std::string page_url;
  // The sub-pages' URLs in one block of text: a page of a million links holds them compactly
  // while everything below it is crawled.
  TextArena text;
  std::vector<std::string_view> sub_pages;
  size_t next = 0;
};

// Processes the page at the context's level: fetch or cache, scan, targets, browsable copy. None
// when it is beyond the depth, already on the current path, not a page or not fetched.
std::optional<Frame> VisitPage(CrawlContext& ctx, const std::string& url,
                               const std::unordered_set<std::string>& on_path) {
  const Settings& s = ctx.settings;
  if (ctx.level > static_cast<uint32_t>(s.RecursionDepth)) return std::nullopt;
  std::string page_url = StripFragment(url);
  DecodeLinkEntities(page_url);
  // A page that links back to one of the pages above it would add nothing but the same visits
  // again, for ever with an unlimited depth.
  if (on_path.count(page_url)) return std::nullopt;
  if (s.RecursionDepth < 0) {
    // Without a depth limit nothing below a page depends on the level it is reached at: a page
    // is scanned once, whatever RevisitPages says (revisits would take time growing as N!).
    if (!ctx.best_level.try_emplace(page_url, ctx.level).second) return std::nullopt;
  } else if (!s.RevisitPages) {
    // A visit at this level or above already crawled everything below the page that this visit
    // could reach; only a smaller level reaches further.
    auto [seen, fresh] = ctx.best_level.try_emplace(page_url, ctx.level);
    if (!fresh) {
      if (seen->second <= ctx.level) return std::nullopt;
      seen->second = ctx.level;
    }
  }

  std::optional<LoadedPage> page = LoadPage(ctx, page_url);
  if (!page || page->bytes.empty()) return std::nullopt;

  FoundLinkList list;
  ScanPage(page->base, page->bytes.data(), page->bytes.size(), ScanRulesOf(ctx), list);
  if (s.DebugLog) DumpPageLinks(ctx.level, page_url, list);
  for (const FoundLink& link : list.records)
    if (link.kind == LinkTarget) QueueTarget(ctx, link.url);
  if (s.BrowsableCopy)
    SaveBrowsablePage(ctx, page_url, page->bytes.data(), page->bytes.size(), list);
  page.reset();  // sub-pages are crawled with this page's bytes released

  Frame frame{std::move(page_url), {}, {}, 0};
  for (const FoundLink& link : list.records)
    if (link.kind == LinkPage) frame.sub_pages.push_back(frame.text.Keep(link.url));
  PrefetchSubPages(ctx, frame.sub_pages, on_path);
  return frame;
}

}  // namespace

TransferOptions TransferFor(const CrawlContext& ctx) {
  const Settings& s = ctx.settings;
  TransferOptions o = ctx.transfer;
  // Copies of the masks: the options may go to another thread.
  o.allow_redirect = [include = s.include_list, exclude = s.exclude_list, ftp = s.FollowFtp != 0,
                      https = s.FollowHttps != 0](const std::string&, const std::string& to) {
    return RedirectAllowed(include, exclude, ftp, https, to);
  };
  return o;
}

void CrawlStartUrl(CrawlContext& ctx, const std::string& url) {
  if (ctx.Stopping()) return;
  SetCurrentUrl(url);
  SetStartError("");
  Settings& s = ctx.settings;
  if (s.Include && s.Include->empty()) AddDefaultScope(url, s.FollowHttps != 0, s.include_list);
  if (ClassifyLink(url, false, ClassifyRulesOf(ctx)) != LinkPage) {
    QueueTarget(ctx, url);
    return;
  }
  if (s.accept_ext_list.empty()) {
    platform::ShowMessageBox("No file extensions defined for download!");
    return;
  }
  CrawlPage(ctx, url);
}

void CrawlPage(CrawlContext& ctx, const std::string& url) {
  // Depth first over an explicit path instead of the call stack, so that no depth of links can
  // overflow the stack. The level is the path's length while a page is visited.
  std::vector<Frame> path;
  std::unordered_set<std::string> on_path;
  std::string next = url;
  for (;;) {
    if (ctx.Stopping()) {
      ctx.level -= static_cast<uint32_t>(path.size());
      if (ctx.prefetch) ctx.prefetch->Clear();
      return;
    }
    ++ctx.level;
    std::optional<Frame> frame = VisitPage(ctx, next, on_path);
    if (frame) {
      on_path.insert(frame->page_url);
      path.push_back(std::move(*frame));
    } else {
      --ctx.level;
    }
    while (!path.empty() && path.back().next == path.back().sub_pages.size()) {
      on_path.erase(path.back().page_url);
      path.pop_back();
      --ctx.level;
    }
    if (path.empty()) {
      if (ctx.prefetch) ctx.prefetch->Clear();  // pages fetched ahead and never reached go
      return;
    }
    Frame& top = path.back();
    next = std::string(top.sub_pages[top.next++]);
  }
}

namespace {

// By its path: a query ("site.css?v=3", the usual cache-buster of documentation themes) does not
// keep a sheet from being scanned.
bool IsStyleSheet(const std::string& url) {
  const std::string_view path = WithoutFragment(url);
  return common::EndsWithNoCase(path.substr(0, path.find('?')), ".css");
}

// Fetches (or reads from the cache) the style sheet that will be saved at `path`, hands over its
// links, and saves it, rewritten for the browsable copy.
void SaveStyleSheet(CrawlContext& ctx, const std::string& url, const std::string& path) {
  const Settings& s = ctx.settings;
  const std::string below = path.substr(s.OutDir.size());
  // The sheet as the server sent it is kept in the page cache: a saved copy may be rewritten.
  const std::string cache = PageCachePath(s.OutDir, url);
  std::string base = StripFragment(url);
  std::optional<std::string> bytes;
  bool updated = false;
  if (platform::IsExistingFile(cache)) {
    if (std::optional<LoadedPage> cached = ReadCachedPage(ctx, base, cache)) {
      bytes = std::move(cached->bytes);
      base = std::move(cached->base);
    }
    if (std::optional<LoadedPage> fresh = RefreshCache(ctx, url, base, cache)) {
      PrintLog("Updated: %s\n", path.c_str());
      bytes = std::move(fresh->bytes);
      updated = true;
    }
  } else if (platform::IsExistingFile(path) && !s.BrowsableCopy) {
    bytes = platform::ReadWholeFile(path, static_cast<size_t>(s.MaxPageSize));
  } else {
    HumanWait(ctx);
    // A cache file that cannot be written does not keep the sheet from being saved.
    CacheFetch f = FetchToCache(ctx, url, base, cache, ctx.transfer);
    if (f.result != 0) {
      if (f.result == kRedirectRefused)
        PrintLog("Redirect refused: %s -> %s\n", base.c_str(), f.report.refused_location.c_str());
      PrintError("%s\n", base.c_str());
      ++g_download_counts.failed;
      return;
    }
    base = f.report.final_url;
    g_download_counts.bytes += f.bytes.size();
    bytes = std::move(f.bytes);
  }
  if (!bytes) return;

  const ScanRules rules = ScanRulesOf(ctx);
  FoundLinkList list;
  ScanStyleSheet(base, *bytes, 0, rules, list);
  ClassifyFoundLinks(list, rules);
  for (const FoundLink& link : list.records)
    if (link.kind == LinkTarget) QueueTarget(ctx, link.url);

  if (platform::IsExistingFile(path) && !updated) {
    ++g_download_counts.existing;
    return;
  }
  if (s.BrowsableCopy) {
    RewriteLinks(
        *bytes, list,
        [&](const FoundLink& link, bool outside) {
          return BrowsableLinkText(ctx, url, below, link, outside);
        },
        /*only_markup=*/false);
  }
  platform::CreatePathFolders(path);
  if (platform::WriteFileAtomic(path, *bytes, /*durable=*/false)) {
    ++g_download_counts.saved;
    if (s.BrowsableCopy) ctx.copies.push_back(SavedCopy{url, below, true});
  } else {
    PrintError("%s\n", base.c_str());
    ++g_download_counts.failed;
  }
}

// Works through the style sheets handed over, and those they import, one after the other.
void SavePendingStyleSheets(CrawlContext& ctx) {
  if (ctx.saving_sheets) return;
  ctx.saving_sheets = true;
  while (!ctx.pending_sheets.empty()) {
    const auto [url, path] = std::move(ctx.pending_sheets.front());
    ctx.pending_sheets.pop_front();
    SaveStyleSheet(ctx, url, path);
  }
  ctx.saving_sheets = false;
}

}  // namespace

void QueueTarget(CrawlContext& ctx, std::string_view link) {
  if (ctx.Stopping()) return;
  const uint32_t checksum = UrlChecksum(link);  // one checksum per link: every target passes here
  if (!QueuedTargets.InsertChecksum(checksum, static_cast<int32_t>(checksum))) return;
  const std::string url(link);  // copied only once it is new
  ++ctx.targets_queued;
  PrintLog("-> %s\n", url.c_str());
  switch (ctx.settings.DownloadType) {
    case DownloadMode::kListFile:
      WriteListLine(url);
      break;
    case DownloadMode::kExternal:
      StartDownload(ctx, url, ExternalDownloadJob);
      break;
    default:
      // A style sheet is fetched here, on the crawling thread, because its own links (imports,
      // fonts, images) are handed over like a page's.
      if (IsStyleSheet(url) && !common::StartsWithNoCase(url, "ftp://")) {
        // Its place is known now, so that a sheet saved before it (the one importing it) links
        // to it.
        const std::optional<std::string> path = TargetLocalPath(ctx, url);
        const std::string& out_dir = ctx.settings.OutDir;
        if (!path || path->compare(0, out_dir.size(), out_dir) != 0) break;
        ctx.target_paths.emplace(url, path->substr(out_dir.size()));
        ctx.pending_sheets.emplace_back(url, *path);
        SavePendingStyleSheets(ctx);
      } else {
        StartDownload(ctx, url, DirectDownloadJob);
      }
      break;
  }
}

}  // namespace trawlex

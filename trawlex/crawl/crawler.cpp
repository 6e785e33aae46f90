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
#include "trawlex/links/classify.h"
#include "trawlex/links/registry.h"
#include "trawlex/links/url.h"
#include "trawlex/output/output.h"
#include "trawlex/scan/entities.h"
#include "trawlex/scan/scanner.h"
#include "trawlex/transfer/transfer.h"

namespace trawlex {

namespace {

// What the page check says of a page.
enum class PageVerdict { kFetch, kSkip, kUnanswered };

// Whether the page is to be processed: checked once per process, remembered in CheckedPages. A
// page whose server did not answer the check in time is not asked again in this visit.
PageVerdict CheckPage(const CrawlContext& ctx, const std::string& page_url) {
  switch (CheckedPages.Lookup(page_url)) {
    case kPageFetch:
      return PageVerdict::kFetch;
    case kPageNotPage:
      return PageVerdict::kSkip;
    default:
      break;
  }
  // A cached page is read from the disk: nothing to ask the server, so a cached site can be
  // scanned again offline.
  if (platform::IsExistingFile(PageCachePath(ctx.settings.OutDir, page_url))) {
    CheckedPages.Insert(page_url, kPageFetch);
    return PageVerdict::kFetch;
  }
  TransferReport report;
  if (!PageCheck(page_url, ctx.transfer, &report)) {
    CheckedPages.Insert(page_url, kPageNotPage);
    return PageVerdict::kSkip;
  }
  if (report.timed_out) return PageVerdict::kUnanswered;
  CheckedPages.Insert(page_url, kPageFetch);
  platform::SleepMs(100);
  return PageVerdict::kFetch;
}

// The fetch error of a page: the end of its HREF line in the log, and the URL in errors.txt.
void LogPageError(const std::string& page_url, int result) {
  PrintLog("  ERROR: %s %08X", page_url.c_str(), static_cast<unsigned>(result));
  PrintError("%s\n", page_url.c_str());
}

// A fetched page and the URL its links are resolved against: where it came from after
// redirections.
struct LoadedPage {
  std::string bytes;
  std::string base;
};

// The URL a cached page was redirected to is kept beside it; no such file: no redirection.
std::string BaseFilePath(const std::string& cache) { return cache + ".url"; }

// The page from the cache, or fetched and cached. None when the fetch failed or the cache file
// cannot be read.
std::optional<LoadedPage> LoadPage(const CrawlContext& ctx, const std::string& page_url) {
  const std::string cache = PageCachePath(ctx.settings.OutDir, page_url);
  const size_t cap = static_cast<size_t>(ctx.settings.MaxPageSize);
  if (platform::IsExistingFile(cache)) {
    std::optional<std::string> bytes = platform::ReadWholeFile(cache, cap);
    if (!bytes) return std::nullopt;
    std::string base = platform::ReadWholeFile(BaseFilePath(cache), 4096).value_or(page_url);
    if (base.empty()) base = page_url;
    return LoadedPage{std::move(*bytes), std::move(base)};
  }
  PrintLog("\n\nHREF: %s", page_url.c_str());
  std::string data;
  std::optional<LoadedPage> page;
  TransferReport report;
  const int result = DownloadToMemory(page_url, data, TransferFor(ctx), &report);
  if (result != 0) {
    LogPageError(page_url, result);
  } else {
    if (report.cut) PrintLog("  CUT at %zu bytes", cap);
    // A cache file that cannot be written does not keep the page from being scanned.
    (void)platform::WriteFileAtomic(cache, data, /*durable=*/false);
    if (report.final_url != page_url)
      (void)platform::WriteFileAtomic(BaseFilePath(cache), report.final_url, false);
    page = LoadedPage{std::move(data), report.final_url};
  }
  PrintLog("\n");
  if (result == kRedirectRefused)
    PrintLog("Redirect refused: %s -> %s\n", page_url.c_str(), report.refused_location.c_str());
  return page;
}

// One page on the current path: its URL and the sub-pages still to crawl.
struct Frame {
  std::string page_url;
  std::vector<std::string> sub_pages;
  size_t next = 0;
};

// Processes the page at the context's level: fetch or cache, scan, targets, browsable copy. None
// when it is beyond the depth, already on the current path, not a page or not fetched.
std::optional<Frame> VisitPage(CrawlContext& ctx, const std::string& url,
                               const std::unordered_set<std::string>& on_path) {
  const Settings& s = ctx.settings;
  if (ctx.level > static_cast<uint32_t>(s.RecursionDepth)) return std::nullopt;
  std::string page_url = StripFragment(url);
  DecodeEntities(page_url);
  // A page that links back to one of the pages above it would add nothing but the same visits
  // again, for ever with an unlimited depth.
  if (on_path.count(page_url)) return std::nullopt;
  switch (CheckPage(ctx, page_url)) {
    case PageVerdict::kSkip:
      return std::nullopt;
    case PageVerdict::kUnanswered:
      PrintLog("\n\nHREF: %s", page_url.c_str());
      LogPageError(page_url, kTransferTimedOut);
      PrintLog("\n");
      return std::nullopt;
    case PageVerdict::kFetch:
      break;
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

  Frame frame{std::move(page_url), {}, 0};
  for (FoundLink& link : list.records)
    if (link.kind == LinkPage) frame.sub_pages.push_back(std::move(link.url));
  return frame;
}

}  // namespace

std::string PageCachePath(const std::string& out_dir, const std::string& page_url) {
  return out_dir + common::Format("temp/%08X", UrlChecksum(page_url));
}

CrawlContext::CrawlContext(Settings s, PluginSlots p)
    : settings(std::move(s)), transfer(TransferOptionsOf(settings)), plugin(p) {
  transfer.allow_redirect = [this](const std::string&, const std::string& to) {
    return RedirectAllowed(settings.include_list, settings.exclude_list, settings.FollowFtp != 0,
                           settings.FollowHttps != 0, to);
  };
}

bool RedirectAllowed(const common::StringList& include, const common::StringList& exclude,
                     bool follow_ftp, bool follow_https, const std::string& to) {
  int32_t code = 0;
  if (CrawlSchemePrefix(to, follow_https, &code) == 0) return false;
  if (code == kSchemeFtp && !follow_ftp) return false;
  return IsInScope(to, include, exclude);
}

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

ClassifyRules ClassifyRulesOf(const CrawlContext& ctx) {
  const Settings& s = ctx.settings;
  return ClassifyRules{s.accept_ext_list, s.CgiIdentificationType, s.target_mime_types,
                       ctx.transfer, QueryUrlKinds};
}

ScanRules ScanRulesOf(const CrawlContext& ctx) {
  const Settings& s = ctx.settings;
  return ScanRules{
      s.AccurateLog != 0,
      s.ExtraScan != 0,
      s.BrowsableCopy != 0,
      s.accept_ext_list,
      s.include_list,
      s.exclude_list,
      [&ctx](std::string_view url) { return ClassifyLink(url, true, ClassifyRulesOf(ctx)); },
      ctx.plugin};
}

void CrawlStartUrl(CrawlContext& ctx, const std::string& url) {
  SetCurrentUrl(url);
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
    if (path.empty()) return;
    Frame& top = path.back();
    next = std::move(top.sub_pages[top.next++]);
  }
}

void QueueTarget(CrawlContext& ctx, const std::string& url) {
  if (QueuedTargets.Contains(url)) return;
  QueuedTargets.Insert(url, static_cast<int32_t>(UrlChecksum(url)));
  PrintLog("-> %s\n", url.c_str());
  switch (ctx.settings.DownloadType) {
    case DownloadMode::kListFile:
      WriteListLine(url);
      break;
    case DownloadMode::kExternal:
      StartDownload(ctx, url, ExternalDownloadJob);
      break;
    default:
      StartDownload(ctx, url, DirectDownloadJob);
      break;
  }
}

}  // namespace trawlex

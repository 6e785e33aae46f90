#include "trawlex/crawl/crawler.h"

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

// Raises the crawl level for one CrawlPage call and lowers it on every way out.
struct LevelGuard {
  explicit LevelGuard(uint32_t& level) : level_(level) { ++level_; }
  ~LevelGuard() { --level_; }
  uint32_t& level_;
};

// True when the page is to be processed: checked once per process, remembered in CheckedPages.
bool PassesPageCheck(const CrawlContext& ctx, const std::string& page_url) {
  switch (CheckedPages.Lookup(page_url)) {
    case kPageFetch:
      return true;
    case kPageNotPage:
      return false;
    default:
      break;
  }
  if (!PageCheck(page_url, ctx.transfer)) {
    CheckedPages.Insert(page_url, kPageNotPage);
    return false;
  }
  CheckedPages.Insert(page_url, kPageFetch);
  platform::SleepMs(100);
  return true;
}

// The page from the cache, or fetched and cached. None when the fetch failed or the cache file
// cannot be read.
std::optional<std::string> LoadPage(const CrawlContext& ctx, const std::string& page_url) {
  const std::string cache = PageCachePath(ctx.settings.OutDir, page_url);
  if (platform::IsExistingFile(cache)) return platform::ReadWholeFile(cache);
  PrintLog("\n\nHREF: %s", page_url.c_str());
  std::string data;
  std::optional<std::string> page;
  const int result = DownloadToMemory(page_url, data, ctx.transfer);
  if (result != 0) {
    PrintLog("  ERROR: %s %08X", page_url.c_str(), static_cast<unsigned>(result));
    PrintError("%s\n", page_url.c_str());
  } else {
    // A cache file that cannot be written does not keep the page from being scanned.
    (void)platform::WriteFileAtomic(cache, data, /*durable=*/false);
    page = std::move(data);
  }
  PrintLog("\n");
  return page;
}

}  // namespace

std::string PageCachePath(const std::string& out_dir, const std::string& page_url) {
  return out_dir + common::Format("temp/%08X", UrlChecksum(page_url));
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
  LevelGuard level(ctx.level);
  const Settings& s = ctx.settings;
  if (ctx.level > static_cast<uint32_t>(s.RecursionDepth)) return;
  std::string page_url = StripFragment(url);
  DecodeEntities(page_url);
  if (!PassesPageCheck(ctx, page_url)) return;

  std::string page = LoadPage(ctx, page_url).value_or(std::string());
  if (page.empty()) return;

  FoundLinkList list;
  ScanPage(page_url, page.data(), page.size(), ScanRulesOf(ctx), list);
  if (s.DebugLog) DumpPageLinks(ctx.level, page_url, list);
  for (const FoundLink& link : list.records)
    if (link.kind == LinkTarget) QueueTarget(ctx, link.url);
  if (s.BrowsableCopy) SaveBrowsablePage(ctx, page_url, page.data(), page.size(), list);
  std::string().swap(page);  // sub-pages are crawled with this page's bytes released

  std::vector<std::string> sub_pages;
  for (FoundLink& link : list.records)
    if (link.kind == LinkPage) sub_pages.push_back(std::move(link.url));
  list = FoundLinkList();
  for (const std::string& sub_page : sub_pages) CrawlPage(ctx, sub_page);
}

void QueueTarget(CrawlContext& ctx, const std::string& url) {
  if (QueuedTargets.Lookup(url) != -1) return;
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

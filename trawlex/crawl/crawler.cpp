#include "trawlex/crawl/crawler.h"

#include <vector>

#include "common/strings.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/message_box.h"
#include "trawlex/config/settings.h"
#include "trawlex/crawl/classify.h"
#include "trawlex/crawl/downloader.h"
#include "trawlex/crawl/local_files.h"
#include "trawlex/crawl/registry.h"
#include "trawlex/crawl/url.h"
#include "trawlex/run/output.h"
#include "trawlex/run/run_state.h"
#include "trawlex/scan/entities.h"
#include "trawlex/scan/scanner.h"
#include "trawlex/transfer/transfer.h"

namespace trawlex {

uint32_t g_crawl_level = 0;

namespace {

// Raises the crawl level for one CrawlPage call and lowers it on every way out.
struct LevelGuard {
  LevelGuard() { ++g_crawl_level; }
  ~LevelGuard() { --g_crawl_level; }
};

// True when the page is to be processed: checked once per process, remembered in CheckedPages.
bool PassesPageCheck(const std::string& page_url) {
  switch (CheckedPages.Lookup(page_url)) {
    case 1:
      return true;
    case 2:
      return false;
    default:
      break;
  }
  if (!PageCheck(page_url)) {
    CheckedPages.Insert(page_url, 2);
    return false;
  }
  CheckedPages.Insert(page_url, 1);
  platform::SleepMs(100);
  return true;
}

// The page from the cache, or fetched and cached. None when the fetch failed or the cache file
// cannot be read.
std::optional<std::string> LoadPage(const std::string& page_url) {
  const std::string cache = PageCachePath(page_url);
  if (platform::IsExistingFile(cache)) return platform::ReadWholeFile(cache);
  PrintLog("\n\nHREF: %s", page_url.c_str());
  std::string data;
  std::optional<std::string> page;
  const int result = DownloadToMemory(page_url, data);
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

std::string PageCachePath(const std::string& page_url) {
  return g_settings.OutDir + common::Format("temp/%08X", UrlChecksum(page_url));
}

void CrawlStartUrl(const std::string& url) {
  SetCurrentUrl(url);
  if (g_settings.Include && g_settings.Include->empty()) AddDefaultScope(url);
  if (ClassifyLink(url, false) != LinkPage) {
    QueueTarget(url);
    return;
  }
  if (g_settings.accept_ext_list.empty()) {
    platform::ShowMessageBox("No file extensions defined for download!");
    return;
  }
  CrawlPage(url);
}

void CrawlPage(const std::string& url) {
  LevelGuard level;
  if (g_crawl_level > static_cast<uint32_t>(g_settings.RecursionDepth)) return;
  std::string page_url = StripFragment(url);
  DecodeEntities(page_url);
  if (!PassesPageCheck(page_url)) return;

  std::optional<std::string> page = LoadPage(page_url);
  if (!page || page->empty()) return;

  FoundLinkList list;
  ScanPage(page_url, page->data(), page->size(), list);
  if (g_settings.DebugLog) DumpPageLinks(g_crawl_level, page_url, list);
  for (const FoundLink& link : list.records)
    if (link.kind == LinkTarget) QueueTarget(link.url);
  if (g_settings.BrowsableCopy) SaveBrowsablePage(page_url, page->data(), page->size(), list);
  page.reset();  // sub-pages are crawled with this page's bytes released

  std::vector<std::string> sub_pages;
  for (FoundLink& link : list.records)
    if (link.kind == LinkPage) sub_pages.push_back(std::move(link.url));
  list = FoundLinkList();
  for (const std::string& sub_page : sub_pages) CrawlPage(sub_page);
}

void QueueTarget(const std::string& url) {
  if (QueuedTargets.Lookup(url) != -1) return;
  QueuedTargets.Insert(url, static_cast<int32_t>(UrlChecksum(url)));
  PrintLog("-> %s\n", url.c_str());
  switch (g_settings.DownloadType) {
    case 1:
      WriteListLine(url);
      break;
    case 2:
      StartDownload(url, ExternalDownloadJob);
      break;
    default:
      StartDownload(url, DirectDownloadJob);
      break;
  }
}

}  // namespace trawlex

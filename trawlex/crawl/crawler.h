// The page crawl driver: start URLs, pages (cached, fetched, scanned, saved, followed depth
// first) and the hand-over of targets to the download stage.
#pragma once

#include <cstdint>
#include <string>

namespace trawlex {

// Depth of the page being crawled (the start page is 1); 0 between crawls.
extern uint32_t g_crawl_level;

// Crawls the URL as a page or hands it to the download stage.
void CrawlStartUrl(const std::string& url);

// Processes the page and, recursively, its sub-pages within RecursionDepth.
void CrawlPage(const std::string& url);

// Hands the URL to the download stage unless it was handed over before in this process.
void QueueTarget(const std::string& url);

// The page-cache file of a page URL: OutDir + "temp/" + 8 hexadecimal digits of its checksum.
std::string PageCachePath(const std::string& page_url);

}  // namespace trawlex

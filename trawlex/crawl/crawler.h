// The page crawl driver: start URLs, pages (cached, fetched, scanned, saved, followed depth
// first) and the hand-over of targets to the download stage.
#pragma once

#include <string>
#include <string_view>

#include "trawlex/crawl/crawl_context.h"
#include "trawlex/scan/scan_rules.h"

namespace trawlex {

// Crawls the URL as a page or hands it to the download stage.
void CrawlStartUrl(CrawlContext& ctx, const std::string& url);

// Processes the page and, recursively, its sub-pages within RecursionDepth.
void CrawlPage(CrawlContext& ctx, const std::string& url);

// Hands the URL to the download stage unless it was handed over before in this process.
void QueueTarget(CrawlContext& ctx, std::string_view link);

// The context's transfer options for a request made now: a redirection is followed only to a
// location in the current scope with a scheme the settings follow.
TransferOptions TransferFor(const CrawlContext& ctx);

}  // namespace trawlex

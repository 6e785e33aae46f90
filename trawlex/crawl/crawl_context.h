// What one crawl works with, handed down from the top of the run instead of read from globals.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "trawlex/config/settings.h"
#include "trawlex/links/classify.h"
#include "trawlex/scan/scan_rules.h"
#include "trawlex/transfer/transfer.h"

namespace trawlex {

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
};

// True when a redirection to `to` stays inside the masks, with a scheme the crawl follows (ftp
// only with `follow_ftp`, https only with `follow_https`).
bool RedirectAllowed(const common::StringList& include, const common::StringList& exclude,
                     bool follow_ftp, bool follow_https, const std::string& to);

// The classification rules of the context (the registry is the process's QueryUrlKinds).
ClassifyRules ClassifyRulesOf(const CrawlContext& ctx);

}  // namespace trawlex

// What one crawl works with, handed down from the top of the run instead of read from globals.
#pragma once

#include <cstdint>
#include <optional>

#include "trawlex/config/settings.h"
#include "trawlex/links/classify.h"
#include "trawlex/scan/scan_rules.h"
#include "trawlex/transfer/transfer.h"

namespace trawlex {

// Used by the crawling thread only. Download jobs get copies of what they need, so replacing the
// context's settings between crawls never changes a running download.
struct CrawlContext {
  CrawlContext(Settings s, PluginSlots p)
      : settings(std::move(s)), transfer(TransferOptionsOf(settings)), plugin(p) {}

  // The crawl's own settings record: start URLs add their default scope masks to its Include list
  // and each wait advances its seed.
  Settings settings;
  TransferOptions transfer;  // from `settings`
  PluginSlots plugin;
  // With SplitUrlListToFolders in URL-list mode: the list line whose "listNN/" folder takes the
  // targets.
  std::optional<uint32_t> split_folder;
  uint32_t level = 0;  // depth of the page being crawled (the start page is 1); 0 between crawls
};

// The classification rules of the context (the registry is the process's QueryUrlKinds).
ClassifyRules ClassifyRulesOf(const CrawlContext& ctx);

}  // namespace trawlex

// What a page scan takes from the run: switches, accepted extensions, scope masks, the classifier
// and the plugin's entry points. Built by the crawl for each page; the lists outlive the scan.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "common/strings.h"
#include "trawlex/links/classify.h"

namespace trawlex {

using PluginInitFn = const char* (*)(int32_t);
using PluginGetUrlFn = const char* (*)(const char*, const unsigned char*, uint32_t, int32_t*);
using PluginFreeUrlFn = void (*)(const char*);

// The bound entry points of the link plugin; all null without one.
struct PluginSlots {
  PluginInitFn init = nullptr;
  PluginGetUrlFn get_url = nullptr;
  PluginFreeUrlFn free_url = nullptr;
};

struct ScanRules {
  bool accurate_log;    // the "LOG2: " dump of the attribute scans
  bool extra_scan;      // quoted names that end with an accepted extension
  bool browsable_copy;  // style-rule links
  const common::StringList& accept_ext;
  const common::StringList& include;
  const common::StringList& exclude;
  std::function<LinkKind(std::string_view url)> classify;  // the kind of a found link
  PluginSlots plugin;
};

}  // namespace trawlex

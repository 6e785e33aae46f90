// Link extraction from page bytes: "src" and "href" values, quoted names with an accepted
// extension, style-rule links, srcset, data and poster values, inline style sheets and plugin
// links, resolved, decoded, scoped and classified.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "trawlex/scan/attributes.h"
#include "trawlex/scan/found_links.h"
#include "trawlex/scan/scan_rules.h"

namespace trawlex {

// Fills `list` with the page's links in the designed order. The page needs no terminator and may
// hold any bytes. Never removes or reorders records.
void ScanPage(const std::string& page_url, const char* bytes, size_t count, const ScanRules& rules,
              FoundLinkList& list);

// Every value of the attribute `name` (case ignored; one of those `names` found) in the rules'
// scope.
void ExtractAttributeLinks(const PageBase& page, const AttributeNames& names, std::string_view name,
                           const char* bytes, size_t count, const ScanRules& rules,
                           FoundLinkList& list);

// Every quoted text that ends with `extension` (the ExtraScan feature), in the rules' scope.
void ScanQuotedExtension(const PageBase& page, std::string_view extension, const char* bytes,
                         size_t count, const ScanRules& rules, FoundLinkList& list);

// Sets every record's kind with the rules' classifier, in list order.
void ClassifyFoundLinks(FoundLinkList& list, const ScanRules& rules);

// The "LOG2: " block of the attribute scans and the "LOG1: " block of a page's page and target
// links at crawl level `level`.
void DumpScannedLinks(const std::string& page_url, const FoundLinkList& list);
void DumpPageLinks(uint32_t level, const std::string& page_url, const FoundLinkList& list);

}  // namespace trawlex

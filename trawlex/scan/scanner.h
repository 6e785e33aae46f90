// Link extraction from page bytes: "src" and "href" values, quoted names with an accepted
// extension, style-rule links, srcset, data and poster values, inline style sheets and plugin
// links, resolved, decoded, scoped and classified.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "trawlex/scan/found_links.h"
#include "trawlex/scan/scan_rules.h"

namespace trawlex {

// Fills `list` with the page's links in the designed order. The page needs no terminator and may
// hold any bytes. Never removes or reorders records.
void ScanPage(const std::string& page_url, const char* bytes, size_t count, const ScanRules& rules,
              FoundLinkList& list);

// Resolves, decodes and scopes one attribute value at `start`; appends it (or, outside the scope,
// records it in list.outside) unless a record has its offset already.
void AddAttributeValue(const std::string& page_url, const char* bytes, size_t start, size_t length,
                       const ScanRules& rules, FoundLinkList& list);

// Where an attribute's value lies, given the end of its name: blanks, '=', blanks, then a value
// quoted up to its closing quote (or the end), or unquoted up to a blank, '<' or '>'. None
// without '=' or value.
struct ValueSpan {
  size_t start;
  size_t end;
  bool quoted;
};
std::optional<ValueSpan> AttributeValueAfter(const char* bytes, size_t count, size_t after);

// Every value of the attribute `name` (found anywhere, case ignored) in the rules' scope.
void ExtractAttributeLinks(const std::string& page_url, std::string_view name, const char* bytes,
                           size_t count, const ScanRules& rules, FoundLinkList& list);

// Every quoted text that ends with `extension` (the ExtraScan feature), in the rules' scope.
void ScanQuotedExtension(const std::string& page_url, std::string_view extension, const char* bytes,
                         size_t count, const ScanRules& rules, FoundLinkList& list);

// Sets every record's kind with the rules' classifier, in list order.
void ClassifyFoundLinks(FoundLinkList& list, const ScanRules& rules);

// The "LOG2: " block of the attribute scans and the "LOG1: " block of a page's page and target
// links at crawl level `level`.
void DumpScannedLinks(const std::string& page_url, const FoundLinkList& list);
void DumpPageLinks(uint32_t level, const std::string& page_url, const FoundLinkList& list);

// Copy of a link text as the scanner hands it to the resolver: cut at a 0 byte, as a C string
// would be.
std::string LinkText(const char* bytes, size_t length);

}  // namespace trawlex

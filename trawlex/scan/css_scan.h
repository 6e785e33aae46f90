// Links in style sheets: every url() of any property and every @import, in .css files, <style>
// blocks and style attributes; and the candidates of srcset attributes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "trawlex/scan/attributes.h"
#include "trawlex/scan/found_links.h"
#include "trawlex/scan/scan_rules.h"

namespace trawlex {

// One link text in a style sheet: where it is, and what it says once CSS escapes are undone.
struct CssLink {
  size_t offset;
  size_t length;
  std::string text;
};

// Every url() and @import of `css` in order, comments skipped, "data:" URLs and references to a
// fragment ("#id") left out, texts longer than a URL dropped. Linear in the text.
std::vector<CssLink> FindCssLinks(std::string_view css);

// Appends the style sheet's links, resolved against `base_url`, to `list` (those outside the
// rules' scope to list.outside); `at` is where `css` starts in the scanned bytes, so that offsets
// count from there. Links are not classified.
void ScanStyleSheet(const std::string& base_url, std::string_view css, size_t at,
                    const ScanRules& rules, FoundLinkList& list);

// The <style> blocks and style="..." attributes of a page, each scanned as a style sheet; `names`
// holds the page's "style" attribute names.
void ScanInlineStyles(const PageBase& base, const AttributeNames& names, const char* bytes,
                      size_t count, const ScanRules& rules, FoundLinkList& list);

// The candidate URLs of a srcset value: offset and length of each, descriptors dropped.
std::vector<std::pair<size_t, size_t>> SrcsetCandidates(std::string_view value);

// Every candidate of every srcset attribute of the page (`names` holds "srcset"), resolved,
// decoded and scoped.
void ScanSrcsets(const PageBase& page, const AttributeNames& names, const char* bytes, size_t count,
                 const ScanRules& rules, FoundLinkList& list);

}  // namespace trawlex

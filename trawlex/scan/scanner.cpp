/*
 * Runs the link scans over one page and fills its found-link list. ScanPage indexes the attribute
 * names once, then scans src and href, the optional extension and style passes, srcset, data,
 * poster and inline styles. After that it classifies the records, and last a plugin may add links.
 * All scans share one list, so a style sheet scan skips offsets already recorded.
 */
#include "trawlex/scan/scanner.h"

#include <cstring>
#include <optional>

#include "common/strings.h"
#include "trawlex/links/url.h"
#include "trawlex/output/output.h"
#include "trawlex/scan/css_scan.h"
#include "trawlex/scan/entities.h"
#include "trawlex/scan/style_scan.h"

namespace trawlex {

void ExtractAttributeLinks(const PageBase& page, const AttributeNames& names, std::string_view name,
                           const char* bytes, size_t count, const ScanRules& rules,
                           FoundLinkList& list) {
  size_t pos = 0;  // a value found skips the names that stand in its first bytes
  for (const uint32_t at : names.Positions(name)) {
    if (at < pos) continue;
    const size_t after = at + name.size();
    size_t step = 1;
    if (std::optional<ValueSpan> value = AttributeValueAfter(bytes, count, after)) {
      // For href="a.html" at 10: after is 14 and the value runs from 16 to 22, so pos becomes 14 +
      // 6 = 20; with no value or an empty one, pos is after + 1.
      const size_t length = value->end - value->start;
      if (length > 0) {
        step = length;
        AddAttributeValue(page, bytes, value->start, length, rules, list);
      }
    }
    pos = after + step;
  }
}

void ScanQuotedExtension(const PageBase& page, std::string_view extension, const char* bytes,
                         size_t count, const ScanRules& rules, FoundLinkList& list) {
  size_t pos = 0;
  while (pos < count) {
    std::optional<size_t> found = common::FindNoCase(bytes + pos, count - pos, extension);
    if (!found) return;
    const size_t q = pos + *found;
    const size_t after = q + extension.size();
    pos = after;
    // The extension must be followed by a quote and cannot start the page.
    if (q == 0 || after >= count || (bytes[after] != '"' && bytes[after] != '\'')) continue;
    const char quote = bytes[after];
    std::optional<size_t> open;
    // Looks back at most 302 bytes for the same quote, never at byte 0; a name further from its
    // quote is not taken.
    for (size_t j = q; j >= 1 && q - j <= 301; --j) {
      if (bytes[j] == quote) {
        open = j;
        break;
      }
    }
    if (!open) continue;
    // The span runs from just after the opening quote to the end of the extension.
    AddAttributeValue(page, bytes, *open + 1, after - (*open + 1), rules, list);
  }
}

void ClassifyFoundLinks(FoundLinkList& list, const ScanRules& rules) {
  // Without a classifier, records keep the kind they were appended with; set-aside links are never
  // classified.
  if (!rules.classify) return;
  for (FoundLink& link : list.records) link.kind = rules.classify(link.url);
}

// A dump goes to log.txt in one write instead of one per line; the console still gets it line by
// line.
void DumpScannedLinks(const std::string& page_url, const FoundLinkList& list) {
  std::string block = "LOG2: -------------------------------------------\nLOG2: SCANNED ";
  block.append(page_url).append("\n");
  for (const FoundLink& link : list.records) block.append("LOG2: ").append(link.url).append("\n");
  block.append("LOG2: -------------------------------------------\n\n");
  PrintLogLines(block);
}

void DumpPageLinks(uint32_t level, const std::string& page_url, const FoundLinkList& list) {
  std::string block = "LOG1: -------------------------------------------\n";
  block.append(common::Format("LOG1: REC: %d  HTML:  ", static_cast<int>(level)))
      .append(page_url)
      .append("\n");
  // Only LinkPage and LinkTarget links are listed.
  for (const FoundLink& link : list.records)
    if (link.kind == LinkPage) block.append("LOG1: ").append(link.url).append("\n");
  block.append("LOG1: RESOURCES:\n");
  for (const FoundLink& link : list.records)
    if (link.kind == LinkTarget) block.append("LOG1: ").append(link.url).append("\n");
  block.append("LOG1: -------------------------------------------\n\n");
  PrintLogLines(block);
}

void ScanPage(const std::string& page_url, const char* bytes, size_t count, const ScanRules& rules,
              FoundLinkList& list) {
  // Offsets are 32-bit; bytes past 4 GiB are not scanned.
  if (count > UINT32_MAX) count = UINT32_MAX;
  list.offsets.Reserve(count);  // links outside the scope are few: their set grows as needed
  const AttributeNames names(std::string_view(bytes, count),
                             {"src", "href", "srcset", "data", "poster", "style"});
  const PageBase page(page_url);
  ExtractAttributeLinks(page, names, "src", bytes, count, rules, list);
  ExtractAttributeLinks(page, names, "href", bytes, count, rules, list);
  // Runs right after the src and href scans, so the dump holds only their links.
  if (rules.accurate_log) DumpScannedLinks(page_url, list);
  if (rules.extra_scan)
    for (const std::string& ext : rules.accept_ext)
      ScanQuotedExtension(page, ext, bytes, count, rules, list);
  if (rules.browsable_copy) GrabStyle(page_url, bytes, count, list);
  // Beyond the designed sources: responsive images, embedded objects, video posters, and every
  // url() and @import of the page's own style rules.
  ScanSrcsets(page, names, bytes, count, rules, list);
  ExtractAttributeLinks(page, names, "data", bytes, count, rules, list);
  ExtractAttributeLinks(page, names, "poster", bytes, count, rules, list);
  ScanInlineStyles(page, names, bytes, count, rules, list);
  // Placed before the plugin, so plugin links keep the kind the plugin reports.
  ClassifyFoundLinks(list, rules);

  const PluginSlots& plugin = rules.plugin;
  if (!plugin.get_url || !plugin.free_url) return;
  const auto* unsigned_bytes = reinterpret_cast<const unsigned char*>(bytes);
  int32_t kind = 0;
  const char* url =
      plugin.get_url(page_url.c_str(), unsigned_bytes, static_cast<uint32_t>(count), &kind);
  while (url) {
    if (IsInScope(url, rules.include, rules.exclude))
      AppendLink(list, static_cast<LinkKind>(kind), url, 0, 0);
    // AppendLink has already copied the URL into the list's text, so freeing it leaves the record
    // intact.
    plugin.free_url(url);
    kind = 0;
    url = plugin.get_url(page_url.c_str(), unsigned_bytes, static_cast<uint32_t>(count), &kind);
  }
}

}  // namespace trawlex

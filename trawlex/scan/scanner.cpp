#include "trawlex/scan/scanner.h"

#include <cstring>
#include <optional>

#include "common/strings.h"
#include "trawlex/links/url.h"
#include "trawlex/output/output.h"
#include "trawlex/scan/entities.h"
#include "trawlex/scan/style_scan.h"

namespace trawlex {
namespace {

bool IsScanBlank(char c) { return c == ' ' || (c >= 9 && c <= 13); }

// Resolves, decodes and scopes one value; appends it unless a record has its offset already.
void AddValue(const std::string& page_url, const char* bytes, size_t start, size_t length,
              const ScanRules& rules, FoundLinkList& list) {
  if (HasLinkAt(static_cast<uint32_t>(start), list)) return;
  std::optional<std::string> url = ResolveLink(page_url, LinkText(bytes + start, length));
  if (!url) return;
  DecodeEntities(*url);
  if (!IsInScope(*url, rules.include, rules.exclude)) {
    if (list.outside_offsets.insert(static_cast<uint32_t>(start)).second)
      list.outside.push_back(FoundLink{LinkUnknown, std::move(*url), static_cast<uint32_t>(start),
                                       static_cast<uint32_t>(length)});
    return;
  }
  AppendLink(list, FoundLink{LinkUnknown, std::move(*url), static_cast<uint32_t>(start),
                             static_cast<uint32_t>(length)});
}

}  // namespace

std::string LinkText(const char* bytes, size_t length) {
  const void* nul = std::memchr(bytes, '\0', length);
  if (nul) length = static_cast<size_t>(static_cast<const char*>(nul) - bytes);
  return std::string(bytes, length);
}

void ExtractAttributeLinks(const std::string& page_url, std::string_view name, const char* bytes,
                           size_t count, const ScanRules& rules, FoundLinkList& list) {
  size_t pos = 0;
  while (pos < count) {
    std::optional<size_t> found = common::FindNoCase(bytes + pos, count - pos, name);
    if (!found) return;
    const size_t after = pos + *found + name.size();  // P
    size_t step = 1;
    size_t i = after;
    while (i < count && IsScanBlank(bytes[i])) ++i;
    if (i < count && bytes[i] == '=') {
      ++i;
      while (i < count && IsScanBlank(bytes[i])) ++i;
      if (i < count) {
        size_t start = i, end;
        if (bytes[i] == '"' || bytes[i] == '\'') {
          start = i + 1;
          const void* close = std::memchr(bytes + start, bytes[i], count - start);
          end = close ? static_cast<size_t>(static_cast<const char*>(close) - bytes) : count;
        } else {
          end = start;
          while (end < count && bytes[end] != ' ' && bytes[end] != '<' && bytes[end] != '>') ++end;
        }
        const size_t length = end - start;
        if (length > 0) {
          step = length;
          AddValue(page_url, bytes, start, length, rules, list);
        }
      }
    }
    pos = after + step;
  }
}

void ScanQuotedExtension(const std::string& page_url, std::string_view extension, const char* bytes,
                         size_t count, const ScanRules& rules, FoundLinkList& list) {
  size_t pos = 0;
  while (pos < count) {
    std::optional<size_t> found = common::FindNoCase(bytes + pos, count - pos, extension);
    if (!found) return;
    const size_t q = pos + *found;
    const size_t after = q + extension.size();
    pos = after;
    if (q == 0 || after >= count || (bytes[after] != '"' && bytes[after] != '\'')) continue;
    const char quote = bytes[after];
    std::optional<size_t> open;
    for (size_t j = q; j >= 1 && q - j <= 301; --j) {
      if (bytes[j] == quote) {
        open = j;
        break;
      }
    }
    if (!open) continue;
    AddValue(page_url, bytes, *open + 1, after - (*open + 1), rules, list);
  }
}

void ClassifyFoundLinks(FoundLinkList& list, const ScanRules& rules) {
  if (!rules.classify) return;
  for (FoundLink& link : list.records) link.kind = rules.classify(link.url);
}

void DumpScannedLinks(const std::string& page_url, const FoundLinkList& list) {
  PrintLog("LOG2: -------------------------------------------\n");
  PrintLog("LOG2: SCANNED %s\n", page_url.c_str());
  for (const FoundLink& link : list.records) PrintLog("LOG2: %s\n", link.url.c_str());
  PrintLog("LOG2: -------------------------------------------\n\n");
}

void DumpPageLinks(uint32_t level, const std::string& page_url, const FoundLinkList& list) {
  PrintLog("LOG1: -------------------------------------------\n");
  PrintLog("LOG1: REC: %d  HTML:  %s\n", static_cast<int>(level), page_url.c_str());
  for (const FoundLink& link : list.records)
    if (link.kind == LinkPage) PrintLog("LOG1: %s\n", link.url.c_str());
  PrintLog("LOG1: RESOURCES:\n");
  for (const FoundLink& link : list.records)
    if (link.kind == LinkTarget) PrintLog("LOG1: %s\n", link.url.c_str());
  PrintLog("LOG1: -------------------------------------------\n\n");
}

void ScanPage(const std::string& page_url, const char* bytes, size_t count, const ScanRules& rules,
              FoundLinkList& list) {
  // Offsets are 32-bit; bytes past 4 GiB are not scanned.
  if (count > UINT32_MAX) count = UINT32_MAX;
  ExtractAttributeLinks(page_url, "src", bytes, count, rules, list);
  ExtractAttributeLinks(page_url, "href", bytes, count, rules, list);
  if (rules.accurate_log) DumpScannedLinks(page_url, list);
  if (rules.extra_scan)
    for (const std::string& ext : rules.accept_ext)
      ScanQuotedExtension(page_url, ext, bytes, count, rules, list);
  if (rules.browsable_copy) GrabStyle(page_url, bytes, count, list);
  ClassifyFoundLinks(list, rules);

  const PluginSlots& plugin = rules.plugin;
  if (!plugin.get_url || !plugin.free_url) return;
  const auto* page = reinterpret_cast<const unsigned char*>(bytes);
  int32_t kind = 0;
  const char* url = plugin.get_url(page_url.c_str(), page, static_cast<uint32_t>(count), &kind);
  while (url) {
    if (IsInScope(url, rules.include, rules.exclude))
      AppendLink(list, FoundLink{static_cast<LinkKind>(kind), url, 0, 0});
    plugin.free_url(url);
    kind = 0;
    url = plugin.get_url(page_url.c_str(), page, static_cast<uint32_t>(count), &kind);
  }
}

}  // namespace trawlex

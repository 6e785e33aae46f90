/*
 * Sorts a link into page, target, another known file type or unknown, using the accepted
 * extensions, the URL's ending, the media-type table and, for URLs with a query, the
 * CgiIdentificationType setting. In the media-type mode, a query URL's kind is first looked up in
 * the process-wide QueryUrlKinds registry. Otherwise the server is asked for the content type, and
 * a successful answer is stored in the registry. PageCheck uses the same server query to decide
 * whether a URL is HTML.
 */
#include "trawlex/crawl/classify.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>

#include "common/strings.h"
#include "trawlex/config/settings.h"
#include "trawlex/crawl/mime_table.h"
#include "trawlex/crawl/registry.h"
#include "trawlex/transfer/transfer.h"

namespace trawlex {
namespace {

bool IsHtmlType(const std::string& type) {
  // The search is a case-insensitive substring match, so "Text/HTML; charset=utf-8" counts as
  // HTML.
  return common::FindNoCase(type.data(), type.size(), "text/html").has_value();
}

}  // namespace

bool HasAcceptedExtension(std::string_view url) {
  // This reads the global settings' list. An empty list accepts nothing.
  for (const std::string& ext : g_settings.accept_ext_list)
    if (common::EndsWithNoCase(url, ext)) return true;
  return false;
}

bool IsHtmlPageName(std::string_view url) {
  for (const char* ending : {".htm", ".html", ".stm", ".shtm", ".asp", ".aspx"})
    if (common::EndsWithNoCase(url, ending)) return true;
  return false;
}

bool IsKnownOtherType(std::string_view url) {
  if (IsHtmlPageName(url)) return false;
  // Every table extension is a dot and dot-free letters, so a URL ends with one exactly when the
  // text from its last dot is one: a set lookup instead of 260 comparisons per link.
  static const std::unordered_set<std::string> kExtensions = [] {
    std::unordered_set<std::string> set;
    for (const MimeRow& row : kMimeTable) set.insert(row.extension);
    return set;
  }();
  static const size_t kLongest = [] {
    size_t n = 0;
    for (const MimeRow& row : kMimeTable) n = std::max(n, std::strlen(row.extension));
    return n;
  }();
  const size_t dot = url.rfind('.');
  // There is no dot, or the text from the last dot is longer than any table extension, which rules
  // out most host-name dots such as ".com/page".
  if (dot == std::string_view::npos || url.size() - dot > kLongest) return false;
  std::string ending(url.substr(dot));
  for (char& c : ending)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return kExtensions.count(ending) != 0;
}

LinkKind ClassifyLink(std::string_view url, bool found_link) {
  // Without a query, the order decides. An accepted extension wins, then a trailing slash makes a
  // page, then a table type makes other. Anything left is a page, so "a/b.zip" with zip accepted
  // is a target and "a/b.gif" otherwise is other.
  if (url.find('?') == std::string_view::npos) {
    if (HasAcceptedExtension(url)) return LinkTarget;
    if (!url.empty() && url.back() == '/') return LinkPage;
    if (IsKnownOtherType(url)) return LinkOther;
    return LinkPage;
  }
  switch (g_settings.CgiIdentificationType) {
    case 2:
      return LinkPage;
    case 3:
      // A query URL counts as a target if it has an accepted extension or found_link is set.
      return (HasAcceptedExtension(url) || found_link) ? LinkTarget : LinkPage;
    case 1: {
      // The registry codes match the Insert calls below: 1 page, 2 target, 3 unknown.
      switch (QueryUrlKinds.Lookup(url)) {
        case 1:
          return LinkPage;
        case 2:
          return LinkTarget;
        case 3:
          return LinkUnknown;
        default:
          break;
      }
      std::string type;
      // A failed query stores nothing, so the same URL is asked again next time.
      if (QueryContentType(std::string(url), type) != 0) return LinkUnknown;
      if (IsHtmlType(type)) {
        QueryUrlKinds.Insert(url, 1);
        return LinkPage;
      }
      if (IsTargetMime(type)) {
        QueryUrlKinds.Insert(url, 2);
        return LinkTarget;
      }
      QueryUrlKinds.Insert(url, 3);
      return LinkUnknown;
    }
    default:
      return LinkPage;
  }
}

bool PageCheck(std::string_view url) {
  std::string type;
  // If the query fails, the URL is still treated as a page.
  if (QueryContentType(std::string(url), type) != 0) return true;
  return IsHtmlType(type);
}

}  // namespace trawlex

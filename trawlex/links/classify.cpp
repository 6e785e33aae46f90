#include "trawlex/links/classify.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>

#include "common/strings.h"
#include "trawlex/links/mime_table.h"
#include "trawlex/links/url.h"

namespace trawlex {
bool IsHtmlType(std::string_view type) {
  return common::FindNoCase(type.data(), type.size(), "text/html").has_value();
}

bool IsGenericType(std::string_view type) {
  type = type.substr(0, type.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  return type.empty() || common::EqualsNoCase(type, "application/octet-stream") ||
         common::EqualsNoCase(type, "binary/octet-stream");
}

bool HasAcceptedExtension(std::string_view url, const common::StringList& accept_ext) {
  for (const std::string& ext : accept_ext)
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
  static const std::unordered_set<std::string_view> kExtensions = [] {
    std::unordered_set<std::string_view> set;
    for (const MimeRow& row : kMimeTable) set.insert(row.extension);
    return set;
  }();
  static const size_t kLongest = [] {
    size_t n = 0;
    for (const MimeRow& row : kMimeTable) n = std::max(n, std::strlen(row.extension));
    return n;
  }();
  const size_t dot = url.rfind('.');
  if (dot == std::string_view::npos || url.size() - dot > kLongest) return false;
  char ending[32];
  const size_t length = url.size() - dot;
  if (length > sizeof ending) return false;
  for (size_t i = 0; i < length; ++i) {
    const char c = url[dot + i];
    ending[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  }
  return kExtensions.count(std::string_view(ending, length)) != 0;
}

LinkKind ClassifyLink(std::string_view link, bool found_link, const ClassifyRules& rules) {
  // A fragment names a place in the resource, never its kind.
  const std::string_view url = WithoutFragment(link);
  if (url.find('?') == std::string_view::npos) {
    if (HasAcceptedExtension(url, rules.accept_ext)) return LinkTarget;
    if (!url.empty() && url.back() == '/') return LinkPage;
    if (IsKnownOtherType(url)) return LinkOther;
    return LinkPage;
  }
  switch (rules.cgi) {
    case CgiIdentification::kAsPage:
      return LinkPage;
    case CgiIdentification::kAsTarget:
      return (HasAcceptedExtension(url, rules.accept_ext) || found_link) ? LinkTarget : LinkPage;
    case CgiIdentification::kQueryMime: {
      switch (rules.query_kinds.Lookup(url)) {
        case kQueryHtml:
          return LinkPage;
        case kQueryTarget:
          return LinkTarget;
        case kQueryOther:
          return LinkUnknown;
        default:
          break;
      }
      const std::optional<std::string> answered =
          rules.query_type ? rules.query_type(url) : std::nullopt;
      // A type that says nothing (a server's default for fonts and the like) does not overrule
      // an accepted extension of the path.
      if ((!answered || IsGenericType(*answered)) &&
          HasAcceptedExtension(url.substr(0, url.find('?')), rules.accept_ext)) {
        rules.query_kinds.Insert(url, kQueryTarget);
        return LinkTarget;
      }
      if (!answered) return LinkUnknown;
      const std::string& type = *answered;
      if (IsHtmlType(type)) {
        rules.query_kinds.Insert(url, kQueryHtml);
        return LinkPage;
      }
      if (IsTargetMime(type, rules.target_mime_types)) {
        rules.query_kinds.Insert(url, kQueryTarget);
        return LinkTarget;
      }
      rules.query_kinds.Insert(url, kQueryOther);
      if (rules.dropped) rules.dropped(url, type);
      return LinkUnknown;
    }
    default:
      return LinkPage;
  }
}

}  // namespace trawlex

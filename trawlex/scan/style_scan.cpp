/*
 * Finds style-sheet links in page bytes by searching for each "@import" and "background-image"
 * keyword, then cutting out the token that follows near it. NextOccurrence remembers the follow-up
 * search for ".css" or "url", so repeated keywords do not repeat a long search. Each token is
 * resolved against the page URL and appended with its byte offset and length; an offset already in
 * the list is not added again. GrabStyle runs the import scan before the background scan.
 */
#include "trawlex/scan/style_scan.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "common/strings.h"
#include "trawlex/links/url.h"
#include "trawlex/output/output.h"
#include "trawlex/scan/attributes.h"

namespace trawlex {
namespace {

// What may stand between "url" and the start of its token.
bool IsUrlOpening(char c) {
  // Bytes 9 to 13 are tab, line feed, vertical tab, form feed and carriage return.
  return c == '(' || c == '"' || c == '\'' || c == ' ' || (c >= 9 && c <= 13);
}

bool IsImportDelimiter(char c) {
  return c == ' ' || c == '"' || c == '\'' || c == '(' || c == '<' || c == '=' || c == '>';
}

// FindNoCase from `from`, remembering the last answer: when the next search starts at or before
// the occurrence already known, that occurrence is still the first one. This keeps a page with
// many rules and one far keyword from costing a full search per rule.
class NextOccurrence {
 public:
  NextOccurrence(const char* bytes, size_t count, std::string_view needle)
      : bytes_(bytes), count_(count), needle_(needle) {}
  std::optional<size_t> From(size_t from) {
    // An empty answer from an earlier start stays empty for any later start, and a hit at or after
    // `from` is still the first one.
    if (known_ && (!*known_ || **known_ >= from) && from >= known_from_) return *known_;
    std::optional<size_t> hit;
    if (from < count_) {
      hit = common::FindNoCase(bytes_ + from, count_ - from, needle_);
      if (hit) *hit += from;
    }
    known_ = hit;
    known_from_ = from;
    return hit;
  }

 private:
  const char* bytes_;
  size_t count_;
  std::string_view needle_;
  // Outer optional: whether a search has run at all; inner: its result, empty when nothing was
  // found.
  std::optional<std::optional<size_t>> known_;
  size_t known_from_ = 0;
};

// A token longer than a URL may be is no link; it is dropped before it is copied.
void AddResolved(const std::string& page_url, const char* bytes, size_t start, size_t length,
                 FoundLinkList& list) {
  // This also drops tokens that UrlTokenLength capped at kUrlPartMax + 1.
  if (length > kUrlPartMax) return;
  std::optional<std::string> url = ResolveLink(page_url, LinkText(bytes + start, length));
  if (!url) return;
  AppendLink(list, LinkUnknown, *url, static_cast<uint32_t>(start), static_cast<uint32_t>(length));
}

}  // namespace

std::optional<CssToken> CssTokenBefore(const char* bytes, size_t dot) {
  // Byte 0 is never tested. Example: in `@import "a.css"` the dot is at 10, the quote at 8 stops
  // the walk, giving start 9 and length 10 + 4 - 9 = 5, "a.css".
  for (size_t j = dot; j >= 1 && dot - j <= 301; --j)
    if (IsImportDelimiter(bytes[j])) return CssToken{j + 1, dot + 4 - (j + 1)};
  return std::nullopt;
}

size_t UrlTokenLength(const char* bytes, size_t left) {
  left = std::min(left, kUrlPartMax + 1);
  for (size_t i = 0; i < left; ++i) {
    char c = bytes[i];
    if (c == ' ' || c == '>' || c == ')' || c == '(' || c == '"' || c == '\'') return i;
  }
  return left;
}

void ScanImportRules(const std::string& page_url, const char* bytes, size_t count,
                     FoundLinkList& list) {
  NextOccurrence css(bytes, count, ".css");
  size_t cursor = 0;
  while (cursor < count) {
    std::optional<size_t> at = common::FindNoCase(bytes + cursor, count - cursor, "@import");
    if (!at) return;
    const size_t rule = cursor + *at;
    cursor = rule + 1;
    std::optional<size_t> dot = css.From(rule);
    // With no ".css" at or after this rule, no later rule has one either, so the scan ends.
    if (!dot) return;
    // The ".css" must start within 80 bytes of the "@import"; otherwise the next rule is tried.
    if (*dot - rule >= 80) continue;
    std::optional<CssToken> token = CssTokenBefore(bytes, *dot);
    if (!token) continue;
    // A token already recorded at this offset ends the whole import scan, not just this rule.
    if (HasLinkAt(static_cast<uint32_t>(token->start), list)) return;
    AddResolved(page_url, bytes, token->start, token->length, list);
  }
}

void ScanBackgroundImages(const std::string& page_url, const char* bytes, size_t count,
                          FoundLinkList& list) {
  NextOccurrence url(bytes, count, "url");
  size_t cursor = 0;
  while (cursor < count) {
    std::optional<size_t> at =
        common::FindNoCase(bytes + cursor, count - cursor, "background-image");
    if (!at) return;
    const size_t decl = cursor + *at;
    cursor = decl + 1;
    std::optional<size_t> u = url.From(decl);
    if (!u) return;
    // "url" must begin within 80 bytes of the declaration and leave at least one byte after it.
    if (*u + 3 >= count || *u - decl > 80) continue;
    size_t start = *u + 3;
    while (start < count && IsUrlOpening(bytes[start]) && start - (*u + 3) <= 80) ++start;
    // More than 80 opening bytes, or openings running to the end of the page, abandon this
    // declaration.
    if (start - (*u + 3) > 80 || start >= count) continue;
    if (HasLinkAt(static_cast<uint32_t>(start), list)) continue;
    AddResolved(page_url, bytes, start, UrlTokenLength(bytes + start, count - start), list);
  }
}

void GrabStyle(const std::string& page_url, const char* bytes, size_t count, FoundLinkList& list) {
  try {
    ScanImportRules(page_url, bytes, count, list);
    ScanBackgroundImages(page_url, bytes, count, list);
  } catch (...) {
    PrintLog("Bug in GrabStyle\n");
  }
}

}  // namespace trawlex

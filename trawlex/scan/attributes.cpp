#include "trawlex/scan/attributes.h"

#include <cstring>

#include "common/strings.h"
#include "trawlex/links/url.h"
#include "trawlex/scan/entities.h"

namespace trawlex {
namespace {

bool IsScanBlank(char c) { return c == ' ' || (c >= 9 && c <= 13); }

// The blanks a tag's end rule skips before a quote.
bool IsTagBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

void AddAttributeValue(const std::string& page_url, const char* bytes, size_t start, size_t length,
                       const ScanRules& rules, FoundLinkList& list) {
  if (HasLinkAt(static_cast<uint32_t>(start), list)) return;
  std::optional<std::string> url = ResolveLink(page_url, LinkText(bytes + start, length));
  if (!url) return;
  // Control bytes are escaped once, where the link is recorded (AppendLink) or set aside here.
  DecodeEntities(*url);
  if (!IsInScope(*url, rules.include, rules.exclude)) {
    SetAside(list, std::move(*url), static_cast<uint32_t>(start), static_cast<uint32_t>(length));
    return;
  }
  AppendLink(list, LinkUnknown, std::move(*url), static_cast<uint32_t>(start),
             static_cast<uint32_t>(length));
}

std::optional<ValueSpan> AttributeValueAfter(const char* bytes, size_t count, size_t after) {
  size_t i = after;
  while (i < count && IsScanBlank(bytes[i])) ++i;
  if (i >= count || bytes[i] != '=') return std::nullopt;
  ++i;
  while (i < count && IsScanBlank(bytes[i])) ++i;
  if (i >= count) return std::nullopt;
  if (bytes[i] == '"' || bytes[i] == '\'') {
    const size_t start = i + 1;
    const void* close = std::memchr(bytes + start, bytes[i], count - start);
    return ValueSpan{
        start, close ? static_cast<size_t>(static_cast<const char*>(close) - bytes) : count, true};
  }
  size_t end = i;
  while (end < count && bytes[end] != ' ' && bytes[end] != '<' && bytes[end] != '>') ++end;
  return ValueSpan{i, end, false};
}

size_t TagEnd(std::string_view page, size_t lt) {
  // From one '>' or quote to the next: a quote opens a value only right after '=' (blanks
  // between), and the value is passed whole.
  const size_t n = page.size();
  size_t j = lt + 1;
  while (j < n) {
    const size_t k = j + common::FindAnyOf3(page.data() + j, n - j, '>', '"', '\'');
    if (k >= n) return n;
    if (page[k] == '>') return k + 1;
    size_t before = k;
    while (before > lt + 1 && IsTagBlank(page[before - 1])) --before;
    if (before > lt + 1 && page[before - 1] == '=') {
      const void* close = std::memchr(page.data() + k + 1, page[k], n - k - 1);
      if (!close) return n;
      j = static_cast<size_t>(static_cast<const char*>(close) - page.data()) + 1;
    } else {
      j = k + 1;
    }
  }
  return n;
}

bool TagWalker::Inside(size_t at) {
  while (end_ <= at && next_ < page_.size()) {
    const void* lt = std::memchr(page_.data() + next_, '<', page_.size() - next_);
    if (!lt) {
      next_ = page_.size();
      break;
    }
    const size_t i = static_cast<size_t>(static_cast<const char*>(lt) - page_.data());
    const char c = i + 1 < page_.size() ? page_[i + 1] : 0;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      start_ = i;
      end_ = TagEnd(page_, i);
      next_ = end_;
    } else {
      next_ = i + 1;
    }
  }
  return start_ < at && at < end_;
}

bool IsAttributeName(TagWalker& tags, const char* bytes, size_t at) {
  if (at == 0) return false;
  const char before = bytes[at - 1];
  // '-' keeps the lazy loaders' "data-src" and "data-lazy-src", which hold the real image.
  if (!IsScanBlank(before) && before != '"' && before != '\'' && before != '/' && before != '-')
    return false;
  return tags.Inside(at);
}

std::string_view LinkText(const char* bytes, size_t length) {
  const void* nul = std::memchr(bytes, '\0', length);
  if (nul) length = static_cast<size_t>(static_cast<const char*>(nul) - bytes);
  return std::string_view(bytes, length);
}

}  // namespace trawlex

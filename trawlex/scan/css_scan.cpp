/*
 * Finds link texts in CSS and in srcset values, and adds them, resolved, to a page's found-link
 * list. FindCssLinks walks a sheet once, skipping comments and stray strings. It hands each url()
 * or @import text to Keep, which undoes escapes and drops empty, fragment, data: and over-long
 * texts; offsets stay those of the raw bytes. ScanStyleSheet shifts those offsets to page offsets
 * and sorts each link by scope. ScanInlineStyles feeds it the page's <style> blocks and style
 * attributes in page order.
 */
#include "trawlex/scan/css_scan.h"

#include <cstring>
#include <optional>

#include "common/strings.h"
#include "trawlex/links/url.h"
#include "trawlex/scan/attributes.h"
#include "trawlex/scan/entities.h"

namespace trawlex {
namespace {

bool IsCssBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool IsIdentChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

bool StartsNoCase(std::string_view text, size_t at, std::string_view word) {
  return at + word.size() <= text.size() &&
         common::EqualsNoCase(text.substr(at, word.size()), word);
}

// The text with CSS escapes undone: "\" and up to six hex digits (and one blank after them) is
// that character when it fits a byte; "\" and any other character is that character.
std::string CssUnescape(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    // A backslash that is the last byte has nothing to escape and is kept as written.
    if (raw[i] != '\\' || i + 1 >= raw.size()) {
      out += raw[i];
      continue;
    }
    size_t j = i + 1;
    unsigned value = 0;
    // At most six hex digits are read: "\41 b" gives 0x41, drops the blank and yields "Ab", while
    // "\41b" reads 0x41b, which does not fit a byte.
    while (j < raw.size() && j < i + 7 && common::HexDigitValue(raw[j]) >= 0)
      value = value * 16 + static_cast<unsigned>(common::HexDigitValue(raw[j++]));
    if (j == i + 1) {
      out += raw[++i];
      continue;
    }
    if (j < raw.size() && IsCssBlank(raw[j])) ++j;
    // A value of 0 or above 255 writes nothing, but its digits are still consumed.
    if (value > 0 && value < 256) out += static_cast<char>(value);
    i = j - 1;
  }
  return out;
}

// The position after the escape whose backslash is at `at`: up to six hex digits and one blank
// after them, or one character.
size_t SkipEscape(std::string_view css, size_t at) {
  size_t j = at + 1;
  while (j < css.size() && j < at + 7 && common::HexDigitValue(css[j]) >= 0) ++j;
  // A backslash without a hex digit escapes one character; at the end of the text it only passes
  // itself.
  if (j == at + 1) return std::min(at + 2, css.size());
  if (j < css.size() && IsCssBlank(css[j])) ++j;
  return j;
}

// The end of a quoted string that starts at `open` (past its closing quote), escapes skipped.
size_t QuotedEnd(std::string_view css, size_t open) {
  const char quote = css[open];
  size_t i = open + 1;
  // A newline or the end of the text also ends the string; an escaped quote does not.
  while (i < css.size() && css[i] != quote && css[i] != '\n')
    i = css[i] == '\\' ? SkipEscape(css, i) : i + 1;
  return std::min(i + 1, css.size());
}

void Keep(std::vector<CssLink>& links, std::string_view css, size_t start, size_t end) {
  if (end <= start || end - start > kUrlPartMax) return;  // no link is longer than a URL
  std::string text = CssUnescape(css.substr(start, end - start));
  while (!text.empty() && IsCssBlank(text.back())) text.pop_back();
  // Checked after unescaping, so "\64 ata:" is dropped as "data:" too.
  if (text.empty() || text[0] == '#' || common::StartsWithNoCase(text, "data:")) return;
  // Offset and length are those of the raw span, escapes included; only the text is unescaped and
  // trimmed.
  links.push_back(CssLink{start, end - start, std::move(text)});
}

bool IsQuote(std::string_view css, size_t at) {
  return at < css.size() && (css[at] == '"' || css[at] == '\'');
}

// Keeps the text of the quoted string at `open`; returns the position past it.
size_t KeepQuoted(std::vector<CssLink>& links, std::string_view css, size_t open) {
  const size_t end = QuotedEnd(css, open);
  // Without a closing quote the span runs to where QuotedEnd stopped.
  Keep(links, css, open + 1, end > open + 1 && css[end - 1] == css[open] ? end - 1 : end);
  return end;
}

}  // namespace

std::vector<CssLink> FindCssLinks(std::string_view css) {
  std::vector<CssLink> links;
  const size_t n = css.size();
  size_t i = 0;
  while (i < n) {
    const char c = css[i];
    if (c == '/' && i + 1 < n && css[i + 1] == '*') {
      // An unclosed comment hides the rest of the sheet.
      const size_t close = css.find("*/", i + 2);
      i = close == std::string_view::npos ? n : close + 2;
    } else if (c == '"' || c == '\'') {
      i = QuotedEnd(css, i);  // a string that no url() or @import holds
    } else if (c == '@' && StartsNoCase(css, i, "@import")) {
      size_t j = i + 7;
      while (j < n && IsCssBlank(css[j])) ++j;
      i = IsQuote(css, j) ? KeepQuoted(links, css, j) : j;  // else url( ... ) follows, or nothing
    } else if ((c == 'u' || c == 'U') && StartsNoCase(css, i, "url(") &&
               (i == 0 || !IsIdentChar(css[i - 1]))) {
      // Reached only when "url(" does not continue an identifier, so "myurl(" is passed byte by
      // byte.
      size_t j = i + 4;
      while (j < n && IsCssBlank(css[j])) ++j;
      if (IsQuote(css, j)) {
        i = KeepQuoted(links, css, j);
      } else {
        size_t end = j;
        // An unquoted URL stops at ')', a blank, a quote or '('; an escaped one such as "\)" is
        // stepped over by SkipEscape and stays in the URL.
        while (end < n && css[end] != ')' && !IsCssBlank(css[end]) && css[end] != '"' &&
               css[end] != '\'' && css[end] != '(')
          end = css[end] == '\\' ? SkipEscape(css, end) : end + 1;
        Keep(links, css, j, std::min(end, n));
        // Stops on the ending byte rather than past it; the last branch then passes it.
        i = std::min(end, n);
      }
    } else {
      ++i;
    }
  }
  return links;
}

void ScanStyleSheet(const std::string& base_url, std::string_view css, size_t at,
                    const ScanRules& rules, FoundLinkList& list) {
  for (CssLink& link : FindCssLinks(css)) {
    const auto offset = static_cast<uint32_t>(at + link.offset);
    // A link already recorded at this page offset is not added again; SetAside keeps its own set
    // of offsets.
    if (HasLinkAt(offset, list)) continue;
    std::optional<std::string> url = ResolveLink(base_url, link.text);
    if (!url) continue;
    const auto length = static_cast<uint32_t>(link.length);
    if (IsInScope(*url, rules.include, rules.exclude))
      AppendLink(list, LinkUnknown, *url, offset, length);
    else
      SetAside(list, *url, offset, length);
  }
}

void ScanInlineStyles(const PageBase& base, const AttributeNames& names, const char* bytes,
                      size_t count, const ScanRules& rules, FoundLinkList& list) {
  const std::string_view page(bytes, count);
  // Both lists are walked forward in step, so each must be in ascending order; an opening is the
  // position of the '<' of "<style".
  const std::vector<uint32_t>& attributes = names.Positions("style");
  const std::vector<uint32_t>& openings = names.StyleOpenings();
  size_t next_attribute = 0, next_opening = 0;
  size_t pos = 0;
  while (pos < count) {
    while (next_attribute < attributes.size() && attributes[next_attribute] < pos) ++next_attribute;
    // The "style" of a "<style" counts from `pos` on, its '<' may stand just before.
    while (next_opening < openings.size() && openings[next_opening] + 1 < pos) ++next_opening;
    const std::optional<size_t> block = next_opening < openings.size()
                                            ? std::optional<size_t>(openings[next_opening])
                                            : std::nullopt;
    const bool has_attribute = next_attribute < attributes.size();
    if (!block && !has_attribute) return;
    // The block goes first when its "style", one byte after the '<', comes before the next
    // attribute.
    if (block && (!has_attribute || *block + 1 < attributes[next_attribute])) {
      const size_t open_end = page.find('>', *block + 6);  // a <style> block: up to its end tag
      // A "<style" never closed by '>' ends the whole scan, later attributes included.
      if (open_end == std::string_view::npos) return;
      std::optional<size_t> close =
          common::FindNoCase(bytes + open_end + 1, count - open_end - 1, "</style");
      // Without an end tag the block runs to the end of the page.
      const size_t end = close ? open_end + 1 + *close : count;
      ScanStyleSheet(base.url.text(), page.substr(open_end + 1, end - open_end - 1), open_end + 1,
                     rules, list);
      pos = end;
      continue;
    }
    const size_t at = attributes[next_attribute];
    pos = at + 5;
    std::optional<ValueSpan> value = AttributeValueAfter(bytes, count, pos);
    // Only quoted style values are scanned; `pos` has already moved past the name, so the loop
    // advances.
    if (!value || !value->quoted) continue;
    ScanStyleSheet(base.url.text(), page.substr(value->start, value->end - value->start),
                   value->start, rules, list);
    pos = value->end;
  }
}

std::vector<std::pair<size_t, size_t>> SrcsetCandidates(std::string_view value) {
  std::vector<std::pair<size_t, size_t>> out;
  size_t i = 0;
  const size_t n = value.size();
  while (i < n) {
    while (i < n && (IsCssBlank(value[i]) || value[i] == ',')) ++i;
    if (i >= n) break;
    const size_t start = i;
    while (i < n && !IsCssBlank(value[i])) ++i;
    // The URL runs to the next blank, so "a.jpg,b.jpg" is one candidate of 11 bytes.
    size_t end = i;
    if (value[end - 1] == ',') {  // no descriptors: the commas end the candidate
      while (end > start && value[end - 1] == ',') --end;
    } else {
      int depth = 0;  // descriptors run to the next comma outside parentheses
      // For "a.jpg 1x, b.jpg 2x" this gives (0, 5) and (10, 5): " 1x" runs to the comma at 8,
      // which the next turn skips.
      while (i < n && (value[i] != ',' || depth > 0)) {
        depth += value[i] == '(' ? 1 : value[i] == ')' ? -1 : 0;
        ++i;
      }
    }
    if (end > start) out.emplace_back(start, end - start);
  }
  return out;
}

void ScanSrcsets(const PageBase& page, const AttributeNames& names, const char* bytes, size_t count,
                 const ScanRules& rules, FoundLinkList& list) {
  size_t pos = 0;
  for (const uint32_t at : names.Positions("srcset")) {
    if (at < pos) continue;
    pos = at + 6;
    std::optional<ValueSpan> value = AttributeValueAfter(bytes, count, pos);
    // Unlike style values, unquoted srcset values are scanned too.
    if (!value) continue;
    const size_t start = value->start, end = value->end;
    for (const auto& [offset, length] :
         SrcsetCandidates(std::string_view(bytes + start, end - start)))
      AddAttributeValue(page, bytes, start + offset, length, rules, list);
    pos = end;
  }
}

}  // namespace trawlex

// What every scan of a page shares: where an attribute's value lies, the link text as the
// resolver gets it, and one found value resolved, decoded, scoped and recorded.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trawlex/links/url.h"
#include "trawlex/scan/found_links.h"
#include "trawlex/scan/scan_rules.h"

namespace trawlex {

// The page whose links a scan resolves: its URL taken apart once, and whether that URL holds '&'
// (which may start a reference that the found URLs are decoded for).
struct PageBase {
  explicit PageBase(std::string_view page_url)
      : url(page_url), has_ampersand(page_url.find('&') != std::string_view::npos) {}
  BaseUrl url;
  bool has_ampersand;
};

// Resolves, decodes and scopes one attribute value at `start`; appends it (or, outside the scope,
// records it in list.outside) unless a record has its offset already.
void AddAttributeValue(const PageBase& page, const char* bytes, size_t start, size_t length,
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

// Where a tag that starts at `lt` ('<' and a letter) ends: just past the first '>' outside a value
// quoted right after its '=', or the end of the bytes.
size_t TagEnd(std::string_view page, size_t lt);

// The tags of a page walked forward, so that asking whether each of many positions lies inside a
// tag costs one pass over the page in all. The positions asked must not decrease.
class TagWalker {
 public:
  explicit TagWalker(std::string_view page) : page_(page) {}
  // True when `at` lies after the '<' of a tag and before its end.
  bool Inside(size_t at);

 private:
  std::string_view page_;
  size_t start_ = 0, end_ = 0;  // the last tag found; none yet while both are 0
  size_t next_ = 0;             // where the search for the next tag goes on
};

// True when an attribute name found at `at` stands as one: a whole word (after a blank, a quote,
// '/' or the '-' of "data-src") inside a tag. Text, code samples with escaped markup and longer
// names that end in it ("metadata" for "data") are no attribute.
bool IsAttributeName(TagWalker& tags, const char* bytes, size_t at);

// How a walk over a page reads its blocks of 64 bytes: sixteen bytes at a time, or all 64 at once
// where the processor has AVX-512BW (kWidest takes the widest it has). Both find the same; the tests
// hold each against the plain search.
enum class BlockReading { kWidest, kSixteen, kSixtyFour };
bool CanReadBlocks(BlockReading reading);

// Where each of a few attribute names stands as one (IsAttributeName) with '=' after it (blanks
// between), found in one walk over the page's tags instead of one search of the whole page per
// name. A name without '=' has no value, so leaving it out changes no scan. Names are letters only.
class AttributeNames {
 public:
  static constexpr size_t kMaxNames = 8;
  AttributeNames(std::string_view page, std::initializer_list<std::string_view> names,
                 BlockReading reading = BlockReading::kWidest);
  // The positions of `name` (one of those given) in page order.
  const std::vector<uint32_t>& Positions(std::string_view name) const;
  // Where "<style" stands (case ignored), anywhere in the page: the '<' of each.
  const std::vector<uint32_t>& StyleOpenings() const { return style_openings_; }

 private:
  std::array<std::string_view, kMaxNames> names_{};
  std::array<std::vector<uint32_t>, kMaxNames> positions_;
  size_t count_ = 0;
  std::vector<uint32_t> style_openings_;
};

// The same positions found by searching the whole page for the name, one match after another, and
// asking a TagWalker about each that '=' follows, and every "<style" found the same way: the plain
// references that AttributeNames is held against.
std::vector<uint32_t> AttributeNamePositions(std::string_view page, std::string_view name);
std::vector<uint32_t> StyleOpeningPositions(std::string_view page);

// A link text as the scanner hands it to the resolver: cut at a 0 byte, as a C string would be.
std::string_view LinkText(const char* bytes, size_t length);

}  // namespace trawlex

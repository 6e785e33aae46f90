// What every scan of a page shares: where an attribute's value lies, the link text as the
// resolver gets it, and one found value resolved, decoded, scoped and recorded.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "trawlex/scan/found_links.h"
#include "trawlex/scan/scan_rules.h"

namespace trawlex {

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

// A link text as the scanner hands it to the resolver: cut at a 0 byte, as a C string would be.
std::string_view LinkText(const char* bytes, size_t length);

}  // namespace trawlex

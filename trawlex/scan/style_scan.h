// Style-rule links for the browsable copy: "@import" rules and "background-image" urls.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "trawlex/scan/found_links.h"

namespace trawlex {

// Runs ScanImportRules, then ScanBackgroundImages, under one guard; a failure inside logs
// "Bug in GrabStyle" and keeps what was found so far. Links are resolved only: not decoded and
// not tested against the scope.
void GrabStyle(const std::string& page_url, const char* bytes, size_t count, FoundLinkList& list);

void ScanImportRules(const std::string& page_url, const char* bytes, size_t count,
                     FoundLinkList& list);
void ScanBackgroundImages(const std::string& page_url, const char* bytes, size_t count,
                          FoundLinkList& list);

// The token that ends with the ".css" at `dot`: the bytes after the nearest import delimiter at
// most 301 bytes back. None when there is no delimiter.
struct CssToken {
  size_t start;
  size_t length;
};
std::optional<CssToken> CssTokenBefore(const char* bytes, size_t dot);

// Bytes before the first token terminator (blank, '>', ')', '(', quotes), or all of them; never
// more than kUrlPartMax + 1, so that a token without an end costs no more than a URL's length.
size_t UrlTokenLength(const char* bytes, size_t left);

}  // namespace trawlex

// Link classification: page, target or other, by the URL's ending, the accepted extensions and,
// for URLs with a query, the CgiIdentificationType rule.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/strings.h"
#include "trawlex/config/settings.h"
#include "trawlex/links/registry.h"

namespace trawlex {

enum LinkKind : int32_t { LinkUnknown = 0, LinkPage = 1, LinkTarget = 2, LinkOther = 3 };

// The "Query MIME" request: the media type a header-only request for the URL answers, or
// nothing when it fails. Classification asks it; the crawl gives it its transfer.
using QueryTypeFn = std::function<std::optional<std::string>(std::string_view url)>;

// What classification takes from the settings and the run; the referenced lists outlive it.
struct ClassifyRules {
  const common::StringList& accept_ext;
  CgiIdentification cgi;
  const common::StringList& target_mime_types;
  QueryTypeFn query_type;    // for the "Query MIME" request
  UrlRegistry& query_kinds;  // its remembered verdicts
  // Told once of each URL that the "Query MIME" answer drops (its type neither a page nor a
  // target), so that the log says why it was not saved.
  std::function<void(std::string_view url, std::string_view type)> dropped = {};
};

// The kind of the URL without its fragment. `found_link` is true for a link found in a page, false
// for a start URL. Under "Query MIME" a URL with a query costs one header-only request the first
// time; the verdict is remembered.
LinkKind ClassifyLink(std::string_view url, bool found_link, const ClassifyRules& rules);

// The URL ends with one of the extensions (ASCII case ignored).
bool HasAcceptedExtension(std::string_view url, const common::StringList& accept_ext);
// The URL ends with .htm, .html, .stm, .shtm, .asp or .aspx.
bool IsHtmlPageName(std::string_view url);
// Not an HTML page name, but ends with the extension of a media-type table row.
bool IsKnownOtherType(std::string_view url);

// The media type says nothing of the content: application/octet-stream, binary/octet-stream or
// none (ASCII case ignored, parameters allowed).
bool IsGenericType(std::string_view type);

// The media type names text/html (ASCII case ignored, parameters allowed).
bool IsHtmlType(std::string_view type);

}  // namespace trawlex

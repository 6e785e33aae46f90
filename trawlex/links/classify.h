// Link classification: page, target or other, by the URL's ending, the accepted extensions and,
// for URLs with a query, the CgiIdentificationType rule.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/strings.h"
#include "trawlex/config/settings.h"
#include "trawlex/links/registry.h"
#include "trawlex/transfer/transfer.h"

namespace trawlex {

enum LinkKind : int32_t { LinkUnknown = 0, LinkPage = 1, LinkTarget = 2, LinkOther = 3 };

// What classification takes from the settings and the run; the referenced lists outlive it.
struct ClassifyRules {
  const common::StringList& accept_ext;
  CgiIdentification cgi;
  const common::StringList& target_mime_types;
  const TransferOptions& transfer;  // for the "Query MIME" request
  UrlRegistry& query_kinds;         // its remembered verdicts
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

// The media type names text/html (ASCII case ignored, parameters allowed).
bool IsHtmlType(std::string_view type);

// Asked once per page URL: true to fetch it. The page is fetched unless its server names another
// media type than text/html; a failed query lets the fetch report its own error.
// `report` learns whether the server did not answer in time.
bool PageCheck(std::string_view url, const TransferOptions& transfer,
               TransferReport* report = nullptr);

}  // namespace trawlex

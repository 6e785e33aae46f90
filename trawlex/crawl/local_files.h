// Local file naming below the output folder, and the browsable (offline) copy of a page.
#pragma once

#include <string>
#include <string_view>

#include "trawlex/crawl/crawl_context.h"
#include "trawlex/scan/found_links.h"

namespace trawlex {

inline constexpr size_t kLocalPathMax = 259;
inline constexpr size_t kLocalNameMin = 64;  // URL characters kept below a very long base

// Replaces, from index `from` on, every byte a file name cannot hold (0 to 32, 127 to 255 and
// : * ? < > | ' ") by '_', after cutting the path to `max_length` characters.
void SanitizePath(std::string& path, size_t from = 2, size_t max_length = kLocalPathMax);

// `base` followed by the URL without its scheme prefix (https only with `follow_https`), '\'
// turned into '/', every path segment made only of dots replaced by as many '_', and the URL's
// part sanitised. Never leaves `base`.
std::string MakeLocalPath(std::string_view base, std::string_view url, bool follow_https);

// Where a page is saved, in URL form: "index.htm" for a folder or bare host, and with
// `force_htm` an ".htm" ending unless it ends in .htm or .html.
std::string PageLocalName(std::string_view url, bool force_htm, bool follow_https);

// The link text from the saved copy of `page_url` to the local copy of `name`.
std::string RelativeLink(std::string_view page_url, std::string_view name, bool follow_https);

// Rewrites every record's span of `page` into its relative link. Sorts `list` by offset (stable),
// as the crawl then follows that order.
void RewriteLinks(std::string_view page_url, std::string& page, FoundLinkList& list,
                  bool follow_https);

// True when MakeLocalPath(out_dir, name) is an existing entry that is not a folder.
bool OutputFileExists(std::string_view out_dir, std::string_view name, bool follow_https);

// Saves the rewritten page below the context's OutDir unless its file exists (a saved page is
// never overwritten).
void SaveBrowsablePage(const CrawlContext& ctx, const std::string& page_url, const char* bytes,
                       size_t count, FoundLinkList& list);

}  // namespace trawlex

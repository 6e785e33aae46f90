// Local file naming below the output folder, and the browsable (offline) copy of a page.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "trawlex/crawl/crawl_context.h"
#include "trawlex/scan/found_links.h"

namespace trawlex {

inline constexpr size_t kLocalPathMax = 259;
inline constexpr size_t kLocalNameMin = 64;      // URL characters kept below a very long base
inline constexpr size_t kKeptExtensionMax = 16;  // a longer "extension" is no extension

// Replaces, from index `from` on, every byte a file name cannot hold (0 to 32, 127 to 255 and
// : * ? < > | ' ") by '_', after cutting the path to `max_length` characters.
void SanitizePath(std::string& path, size_t from = 2, size_t max_length = kLocalPathMax);

// `base` followed by the URL without its scheme prefix (https only with `follow_https`), '\'
// turned into '/', every path segment made only of dots replaced by as many '_', and the URL's
// part sanitised. Never leaves `base`. A path too long is cut before "~" and eight hex digits of
// the URL's checksum and its extension, so distinct URLs keep distinct files.
std::string MakeLocalPath(std::string_view base, std::string_view url, bool follow_https);

// Where a page is saved, in URL form: "index.htm" for a folder or bare host, and with
// `force_htm` an ".htm" ending unless it ends in .htm or .html.
std::string PageLocalName(std::string_view url, bool force_htm, bool follow_https);

// Where MakeLocalPath(out_dir, name) writes, below `out_dir`: the path links between saved files
// are built from, so that they name exactly the files written (cut and all).
std::string LocalPathBelow(std::string_view out_dir, std::string_view name, bool follow_https);

// `path` with every byte a browser would read differently in a link ('%', '#', '?', '&', quotes,
// parentheses, blanks, bytes outside printable ASCII) written as %XX.
std::string EncodeLinkPath(std::string_view path);

// The link text from one saved file to another, both given as paths below the output folder,
// encoded. Within one host folder (the first folder of both) the shortest way: up to the folder
// both lie in, then down, so that the host folder can be moved, renamed or served on its own.
// Across host folders: up to the output folder and down through the other host folder.
std::string RelativeLink(std::string_view from, std::string_view to);

// A URL as a link text that leaves the offline copy: blanks, quotes, angle brackets,
// parentheses and bytes outside printable ASCII percent-encoded, so that it fits any attribute
// or url().
std::string AbsoluteLink(std::string_view url);

// The byte ranges of `page` that are markup rather than visible text: tags (quoted attribute
// values included), comments, and the contents of style and script elements. Sorted, disjoint.
std::vector<std::pair<size_t, size_t>> MarkupSpans(std::string_view page);

// The same ranges one after the other, as a rewrite walks the page: nothing is stored for them.
class MarkupWalker {
 public:
  explicit MarkupWalker(std::string_view page);
  // The next range, or none after the last.
  std::optional<std::pair<size_t, size_t>> Next();
  // True when `offset` lies in a range; the offsets asked must not decrease.
  bool Contains(size_t offset);

 private:
  std::string_view page_;
  size_t at_ = 0;
  bool started_ = false;
  std::optional<std::pair<size_t, size_t>> span_;
};

// The text a link is rewritten to, or none to leave it as written. `outside` marks a link that the
// scan dropped as outside the scope.
using LinkTextFn = std::function<std::optional<std::string>(const FoundLink& link, bool outside)>;

// Rewrites the span of every record (and of every outside link) into the text `text_for` gives,
// one after the other in offset order, each span moved by what the earlier ones changed. In a page
// (`only_markup`) a span in visible text is never touched; a style sheet is all rules. Sorts
// list.records by offset (stable), as the crawl then follows that order.
void RewriteLinks(std::string& page, FoundLinkList& list, const LinkTextFn& text_for,
                  bool only_markup = true);
// The same, handing the rewritten text to `put` piece by piece instead of building it.
void RewriteLinksTo(std::string_view page, FoundLinkList& list, const LinkTextFn& text_for,
                    bool only_markup, const std::function<void(std::string_view)>& put);

// The text of one link in the offline copy of the file at `from_path` (below the output folder),
// which was fetched from `from_url`: the file the run saves for it, relative and encoded, or its
// absolute URL when the run saves none. During the crawl a page link within the depth counts as
// saved; `at_end` (all files written) takes only the files that are there.
std::optional<std::string> BrowsableLinkText(const CrawlContext& ctx, const std::string& from_url,
                                             const std::string& from_path, const FoundLink& link,
                                             bool outside, bool at_end = false);

// True when MakeLocalPath(out_dir, name) is an existing entry that is not a folder.
bool OutputFileExists(std::string_view out_dir, std::string_view name, bool follow_https);

// The file a browsable copy of the page at `page_url` is saved as (whether or not it was).
std::string BrowsableCopyFile(const Settings& s, const std::string& page_url);

// Saves the page below the context's OutDir unless its file exists (a saved page is never
// overwritten), each link rewritten to the file the run saves for it, or to its absolute URL when
// the run saves none: a page link within the depth (or already saved), a target being downloaded
// here, and nothing else, is local.
void SaveBrowsablePage(CrawlContext& ctx, const std::string& page_url, const char* bytes,
                       size_t count, FoundLinkList& list);

// Once every file of a run is written: rewrites each page and style sheet of the browsable copy
// saved since the last call from its cached original, each link naming the file that is now there
// or, when there is none, its absolute URL. A page reached again at a smaller level, after its
// copy was written, links the pages saved below it; a link to a page that failed leaves the copy.
void RewriteBrowsableCopies(CrawlContext& ctx);

}  // namespace trawlex

#include "trawlex/crawl/local_files.h"

#include <algorithm>
#include <cerrno>

#include "common/strings.h"
#include "platform/files.h"
#include "trawlex/links/url.h"
#include "trawlex/output/output.h"

namespace trawlex {
namespace {

bool IsUnsafeByte(unsigned char c) {
  if (c <= 32 || c >= 127) return true;
  return std::string_view(":*?<>|'\"").find(static_cast<char>(c)) != std::string_view::npos;
}

// Byte-for-byte what the designed sequence of span replacements gives, also when spans overlap
// or run past the end (records from a plugin or overlapping style tokens).
void ReplaceSpansOneByOne(std::string& page, const std::vector<std::string>& texts,
                          const FoundLinkList& list) {
  long long shift = 0;
  for (size_t i = 0; i < list.records.size(); ++i) {
    const FoundLink& link = list.records[i];
    long long at = static_cast<long long>(link.offset) + shift;
    size_t pos =
        static_cast<size_t>(std::clamp<long long>(at, 0, static_cast<long long>(page.size())));
    size_t len = std::min<size_t>(link.length, page.size() - pos);
    page.replace(pos, len, texts[i]);
    shift += static_cast<long long>(texts[i].size()) - static_cast<long long>(link.length);
  }
}

}  // namespace

void SanitizePath(std::string& path, size_t from, size_t max_length) {
  if (path.size() > max_length) path.resize(max_length);
  for (size_t i = from; i < path.size(); ++i)
    if (IsUnsafeByte(static_cast<unsigned char>(path[i]))) path[i] = '_';
}

std::string MakeLocalPath(std::string_view base, std::string_view url, bool follow_https) {
  std::string rest(url.substr(CrawlSchemePrefix(url, follow_https)));
  std::replace(rest.begin(), rest.end(), '\\', '/');
  // A segment of dots would climb out of the output folder.
  for (size_t start = 0; start <= rest.size();) {
    size_t end = rest.find('/', start);
    if (end == std::string::npos) end = rest.size();
    if (end > start && rest.find_first_not_of('.', start) >= end)
      std::fill(rest.begin() + static_cast<long>(start), rest.begin() + static_cast<long>(end),
                '_');
    start = end + 1;
  }
  std::string path = std::string(base) + rest;
  // A long output folder keeps room for the URL: a cut inside the folder's own name would put
  // every file outside it.
  SanitizePath(path, base.empty() ? 2 : base.size(),
               std::max(kLocalPathMax, base.size() + kLocalNameMin));
  return path;
}

std::string PageLocalName(std::string_view url, bool force_htm, bool follow_https) {
  UrlParts parts;
  const bool parsed = ParseUrl(url, parts, follow_https);
  std::string name = StripFragment(url);
  if (parsed && !parts.path.empty()) {
    if (name.back() == '/') name += "index.htm";
  } else {
    name += "/index.htm";
  }
  if (force_htm && !common::EndsWithNoCase(name, ".html") && !common::EndsWithNoCase(name, ".htm"))
    name += ".htm";
  return name;
}

std::string RelativeLink(std::string_view page_url, std::string_view name, bool follow_https) {
  const std::string page = MakeLocalPath("", page_url, follow_https);
  const std::string target = MakeLocalPath("", name, follow_https);
  UrlParts parts;
  size_t count = (ParseUrl(page_url, parts, follow_https) && !parts.path.empty()) ? 1 : 2;
  count += static_cast<size_t>(std::count(page.begin(), page.end(), '/'));
  std::string out;
  out.reserve(3 * (count - 1) + target.size());
  for (size_t i = 1; i < count; ++i) out += "../";
  out += target;
  return out;
}

void RewriteLinks(std::string_view page_url, std::string& page, FoundLinkList& list,
                  bool follow_https) {
  std::stable_sort(list.records.begin(), list.records.end(),
                   [](const FoundLink& a, const FoundLink& b) { return a.offset < b.offset; });
  std::vector<std::string> texts;
  texts.reserve(list.records.size());
  bool disjoint = true;
  size_t end = 0, total = page.size();
  for (const FoundLink& link : list.records) {
    const std::string name =
        HasFragment(link.url) ? link.url : PageLocalName(link.url, false, follow_https);
    texts.push_back(RelativeLink(page_url, name, follow_https));
    if (link.offset < end || static_cast<size_t>(link.offset) + link.length > page.size())
      disjoint = false;
    end = static_cast<size_t>(link.offset) + link.length;
    total += texts.back().size();
  }
  if (!disjoint) {
    ReplaceSpansOneByOne(page, texts, list);
    return;
  }
  // Disjoint spans in offset order: one copy of the page instead of one per link.
  std::string out;
  out.reserve(total);
  size_t copied = 0;
  for (size_t i = 0; i < list.records.size(); ++i) {
    const FoundLink& link = list.records[i];
    out.append(page, copied, link.offset - copied);
    out += texts[i];
    copied = static_cast<size_t>(link.offset) + link.length;
  }
  out.append(page, copied, std::string::npos);
  page = std::move(out);
}

bool OutputFileExists(std::string_view out_dir, std::string_view name, bool follow_https) {
  return platform::IsExistingFile(MakeLocalPath(out_dir, name, follow_https));
}

void SaveBrowsablePage(const CrawlContext& ctx, const std::string& page_url, const char* bytes,
                       size_t count, FoundLinkList& list) {
  const bool https = ctx.settings.FollowHttps != 0;
  const std::string& out_dir = ctx.settings.OutDir;
  const std::string name = PageLocalName(page_url, true, https);
  if (OutputFileExists(out_dir, name, https)) return;
  std::string page(bytes, count);
  RewriteLinks(page_url, page, list, https);
  const std::string path = MakeLocalPath(out_dir, name, https);
  platform::CreatePathFolders(path);
  PrintLog("Page saving : %s ", name.c_str());
  errno = 0;
  if (platform::WriteFileAtomic(path, page, /*durable=*/false)) {
    PrintLog(" OK\n");
  } else {
    PrintLog(" ERROR: %08X\n", static_cast<unsigned>(errno));
  }
}

}  // namespace trawlex

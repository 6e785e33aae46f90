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

// Replaces each record's span in offset order, one after the other: a span starts at its offset
// moved by what the earlier replacements added or removed, and is clamped to the page. Overlapping
// spans and spans past the end (plugin records, overlapping style tokens) therefore give exactly
// the sequential result. The page sits in a gap buffer (the bytes before the edit point, and
// those after it in reverse), so each edit costs only the distance from the previous one: linear
// in the page and the replaced text, however the spans lie.
std::string ReplaceSpans(const std::string& page, const std::vector<std::string>& texts,
                         const FoundLinkList& list) {
  std::string before;
  std::string after(page.rbegin(), page.rend());
  before.reserve(page.size());
  long long shift = 0;
  for (size_t i = 0; i < list.records.size(); ++i) {
    const FoundLink& link = list.records[i];
    const size_t size = before.size() + after.size();
    const long long at = static_cast<long long>(link.offset) + shift;
    const size_t pos =
        static_cast<size_t>(std::clamp<long long>(at, 0, static_cast<long long>(size)));
    if (before.size() > pos) {  // move the gap back
      after.append(before.rbegin(), before.rbegin() + static_cast<long>(before.size() - pos));
      before.resize(pos);
    } else if (before.size() < pos) {  // move it forward
      const size_t n = pos - before.size();
      before.append(after.rbegin(), after.rbegin() + static_cast<long>(n));
      after.resize(after.size() - n);
    }
    const size_t len = std::min<size_t>(link.length, after.size());
    after.resize(after.size() - len);
    before += texts[i];
    shift += static_cast<long long>(texts[i].size()) - static_cast<long long>(link.length);
  }
  before.append(after.rbegin(), after.rend());
  return before;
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
  for (const FoundLink& link : list.records) {
    const std::string name =
        HasFragment(link.url) ? link.url : PageLocalName(link.url, false, follow_https);
    texts.push_back(RelativeLink(page_url, name, follow_https));
  }
  page = ReplaceSpans(page, texts, list);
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

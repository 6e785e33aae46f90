#include "trawlex/crawl/local_files.h"

#include <algorithm>
#include <cerrno>
#include <numeric>

#include "common/strings.h"
#include "platform/files.h"
#include "trawlex/links/registry.h"
#include "trawlex/links/url.h"
#include "trawlex/output/output.h"
#include "trawlex/scan/attributes.h"
#include "trawlex/scan/css_scan.h"
#include "trawlex/scan/entities.h"
#include "trawlex/scan/scanner.h"

namespace trawlex {
namespace {

bool IsUnsafeByte(unsigned char c) {
  if (c <= 32 || c >= 127) return true;
  return std::string_view(":*?<>|'\"").find(static_cast<char>(c)) != std::string_view::npos;
}

// One span of the page and its new text.
struct Edit {
  uint32_t offset;
  uint32_t length;
  std::string text;
};

// Replaces each span in offset order, one after the other: a span starts at its offset moved by
// what the earlier replacements added or removed, and is clamped to the page. Overlapping spans
// and spans past the end (plugin records, overlapping style tokens) therefore give exactly the
// sequential result. The page sits in a gap buffer (the bytes before the edit point, and those
// after it in reverse), so each edit costs only the distance from the previous one: linear in the
// page and the replaced text, however the spans lie.
std::string ReplaceSpans(std::string_view page, const std::vector<Edit>& edits) {
  std::string before;
  std::string after(page.rbegin(), page.rend());
  before.reserve(page.size());
  long long shift = 0;
  for (const Edit& edit : edits) {
    const size_t size = before.size() + after.size();
    const long long at = static_cast<long long>(edit.offset) + shift;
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
    const size_t len = std::min<size_t>(edit.length, after.size());
    after.resize(after.size() - len);
    before += edit.text;
    shift += static_cast<long long>(edit.text.size()) - static_cast<long long>(edit.length);
  }
  before.append(after.rbegin(), after.rend());
  return before;
}

// The position of the first case-insensitive `needle` at or after `from`, or the end.
size_t FindFrom(std::string_view page, size_t from, std::string_view needle) {
  if (from >= page.size()) return page.size();
  std::optional<size_t> at = common::FindNoCase(page.data() + from, page.size() - from, needle);
  return at ? from + *at : page.size();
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
  const size_t max_length = std::max(kLocalPathMax, base.size() + kLocalNameMin);
  if (path.size() > max_length) {
    // A name that must be cut keeps its extension, and a checksum of the whole URL before it
    // keeps two URLs that differ only past the cut in two files.
    const size_t last_slash = rest.rfind('/');
    const size_t dot = rest.rfind('.');
    std::string extension;
    if (dot != std::string::npos && (last_slash == std::string::npos || dot > last_slash) &&
        rest.size() - dot <= kKeptExtensionMax)
      extension = rest.substr(dot);
    const std::string tag = common::Format("~%08x", UrlChecksum(url));
    path.resize(max_length - tag.size() - extension.size());
    path += tag + extension;
  }
  SanitizePath(path, base.empty() ? 2 : base.size(), max_length);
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

std::string LocalPathBelow(std::string_view out_dir, std::string_view name, bool follow_https) {
  return MakeLocalPath(out_dir, name, follow_https).substr(out_dir.size());
}

std::string EncodeLinkPath(std::string_view path) {
  return common::PercentEncode(path, "%#?&\"'()<>");
}

std::string RelativeLink(std::string_view from, std::string_view to) {
  // The folders both paths share, when they share their host folder.
  size_t shared = 0;
  const size_t host = from.find('/');
  if (host != std::string_view::npos && to.substr(0, host + 1) == from.substr(0, host + 1)) {
    for (size_t i = 0; i < from.size() && i < to.size() && from[i] == to[i]; ++i)
      if (from[i] == '/') shared = i + 1;
  }
  const std::string_view rest = from.substr(shared);
  const auto folders = static_cast<size_t>(std::count(rest.begin(), rest.end(), '/'));
  std::string out;
  out.reserve(3 * folders + to.size());
  for (size_t i = 0; i < folders; ++i) out += "../";
  out += EncodeLinkPath(to.substr(shared));
  return out;
}

std::string AbsoluteLink(std::string_view url) { return common::PercentEncode(url, "\"'()<>"); }

MarkupWalker::MarkupWalker(std::string_view page) : page_(page) {}

std::optional<std::pair<size_t, size_t>> MarkupWalker::Next() {
  const std::string_view page = page_;
  const size_t n = page.size();
  auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  for (size_t i = at_; i < n;) {
    if (page[i] != '<' || i + 1 >= n) {
      ++i;
      continue;
    }
    const char next = page[i + 1];
    size_t end;
    if (page.substr(i, 4) == "<!--") {
      end = std::min(n, FindFrom(page, i + 4, "-->") + 3);
    } else if (is_letter(next) || next == '/' || next == '!' || next == '?') {
      end = TagEnd(page, i);
      size_t name_end = i + 1;
      while (name_end < end && is_letter(page[name_end])) ++name_end;
      const std::string_view name = page.substr(i + 1, name_end - i - 1);
      // The contents of style and script are markup too, up to their end tag.
      if (common::EqualsNoCase(name, "style"))
        end = FindFrom(page, end, "</style");
      else if (common::EqualsNoCase(name, "script"))
        end = FindFrom(page, end, "</script");
    } else {
      ++i;
      continue;
    }
    at_ = end;
    return std::make_pair(i, end);
  }
  at_ = n;
  return std::nullopt;
}

bool MarkupWalker::Contains(size_t offset) {
  if (!started_) {
    started_ = true;
    span_ = Next();
  }
  while (span_ && span_->second <= offset) span_ = Next();
  return span_ && span_->first <= offset;
}

std::vector<std::pair<size_t, size_t>> MarkupSpans(std::string_view page) {
  std::vector<std::pair<size_t, size_t>> spans;
  MarkupWalker walker(page);
  while (std::optional<std::pair<size_t, size_t>> span = walker.Next()) spans.push_back(*span);
  return spans;
}

namespace {

// Puts the records in offset order, stable, in place: sorting indices and then moving each record
// once costs four bytes per record instead of a buffer of half the records.
void SortByOffset(std::deque<FoundLink>& records) {
  const auto before = [](const FoundLink& a, const FoundLink& b) { return a.offset < b.offset; };
  if (std::is_sorted(records.begin(), records.end(), before)) return;
  std::vector<uint32_t> order(records.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return records[a].offset < records[b].offset; });
  // order[i] names the record that belongs at i; follow each cycle once.
  for (size_t i = 0; i < order.size(); ++i) {
    if (order[i] == i) continue;
    const FoundLink held = records[i];
    size_t j = i;
    for (;;) {
      const size_t from = order[j];
      order[j] = static_cast<uint32_t>(j);
      if (from == i) {
        records[j] = held;
        break;
      }
      records[j] = records[from];
      j = from;
    }
  }
}

// Visits the records and the outside links together in offset order (records first at equal
// offsets), those in visible text left out when `only_markup`.
template <typename Visit>
void ForEachSpan(std::string_view page, const FoundLinkList& list, bool only_markup,
                 Visit&& visit) {
  std::vector<uint32_t> outside(list.outside.size());
  std::iota(outside.begin(), outside.end(), 0u);
  std::stable_sort(outside.begin(), outside.end(), [&](uint32_t a, uint32_t b) {
    return list.outside[a].offset < list.outside[b].offset;
  });
  MarkupWalker markup(page);
  size_t r = 0, o = 0;
  while (r < list.records.size() || o < outside.size()) {
    const bool record =
        o == outside.size() ||
        (r < list.records.size() && list.records[r].offset <= list.outside[outside[o]].offset);
    const FoundLink& link = record ? list.records[r++] : list.outside[outside[o++]];
    if (only_markup && !markup.Contains(link.offset)) continue;  // visible text stays as written
    visit(link, !record);
  }
}

}  // namespace

void RewriteLinksTo(std::string_view page, FoundLinkList& list, const LinkTextFn& text_for,
                    bool only_markup, const std::function<void(std::string_view)>& put) {
  SortByOffset(list.records);
  // Spans in order, apart and inside the page (every page the scanner reads): the copy streams
  // out piece by piece. Others (overlapping style tokens, plugin records) take the sequential
  // edit, which needs the whole page in memory.
  bool apart = true;
  size_t end = 0;
  ForEachSpan(page, list, only_markup, [&](const FoundLink& link, bool) {
    apart = apart && link.offset >= end && link.offset + size_t{link.length} <= page.size();
    end = link.offset + size_t{link.length};
  });
  if (apart) {
    size_t done = 0;
    ForEachSpan(page, list, only_markup, [&](const FoundLink& link, bool outside) {
      std::optional<std::string> text = text_for(link, outside);
      if (!text) return;
      put(page.substr(done, link.offset - done));
      put(*text);
      done = link.offset + size_t{link.length};
    });
    put(page.substr(done));
    return;
  }
  std::vector<Edit> edits;
  ForEachSpan(page, list, only_markup, [&](const FoundLink& link, bool outside) {
    std::optional<std::string> text = text_for(link, outside);
    if (text) edits.push_back(Edit{link.offset, link.length, std::move(*text)});
  });
  put(ReplaceSpans(page, edits));
}

void RewriteLinks(std::string& page, FoundLinkList& list, const LinkTextFn& text_for,
                  bool only_markup) {
  std::string out;
  out.reserve(page.size());
  RewriteLinksTo(page, list, text_for, only_markup,
                 [&out](std::string_view piece) { out.append(piece); });
  page = std::move(out);
}

bool OutputFileExists(std::string_view out_dir, std::string_view name, bool follow_https) {
  return platform::IsExistingFile(MakeLocalPath(out_dir, name, follow_https));
}

std::optional<std::string> BrowsableLinkText(const CrawlContext& ctx, const std::string& page_url,
                                             const std::string& page_path, const FoundLink& link,
                                             bool outside, bool at_end) {
  const Settings& s = ctx.settings;
  const bool https = s.FollowHttps != 0;
  if (outside) return AbsoluteLink(link.url);
  const std::string url = StripFragment(link.url);
  const std::string fragment(link.url.substr(url.size()));  // with its '#', or empty
  // A link to a place in the same file is its fragment alone.
  auto local = [&](const std::string& path) {
    if (path == page_path && !fragment.empty()) return AbsoluteLink(fragment);
    return RelativeLink(page_path, path) + AbsoluteLink(fragment);
  };
  switch (link.kind) {
    case LinkPage: {
      std::string page = url;
      DecodeLinkEntities(page);  // as the crawl names the page
      const std::string name = PageLocalName(page, true, https);
      // Sub-pages are visited at the next level; one known not to be a page is never saved.
      const bool saved = page == page_url || OutputFileExists(s.OutDir, name, https) ||
                         (!at_end && ctx.level < static_cast<uint32_t>(s.RecursionDepth) &&
                          CheckedPages.Lookup(page) != kPageNotPage);
      if (!saved) break;
      return local(LocalPathBelow(s.OutDir, name, https));
    }
    case LinkTarget: {
      auto it = ctx.target_paths.find(std::string(link.url));
      if (it == ctx.target_paths.end()) break;
      if (at_end && !platform::IsExistingFile(s.OutDir + it->second)) break;
      return local(it->second);
    }
    default:
      break;
  }
  return AbsoluteLink(link.url);
}

std::string BrowsableCopyFile(const Settings& s, const std::string& page_url) {
  const bool https = s.FollowHttps != 0;
  return s.OutDir + LocalPathBelow(s.OutDir, PageLocalName(page_url, true, https), https);
}

void SaveBrowsablePage(CrawlContext& ctx, const std::string& page_url, const char* bytes,
                       size_t count, FoundLinkList& list) {
  const bool https = ctx.settings.FollowHttps != 0;
  const std::string& out_dir = ctx.settings.OutDir;
  const std::string name = PageLocalName(page_url, true, https);
  // A saved page is never overwritten, unless a refresh brought a new version of it.
  if (OutputFileExists(out_dir, name, https) && !ctx.updated_pages.count(page_url)) return;
  const std::string page_path = LocalPathBelow(out_dir, name, https);
  const std::string path = out_dir + page_path;
  platform::CreatePathFolders(path);
  PrintLog("Page saving : %s ", name.c_str());
  errno = 0;
  // Streamed to the file: a large page is never held twice.
  platform::AtomicFileWriter file(path);
  RewriteLinksTo(
      std::string_view(bytes, count), list,
      [&](const FoundLink& link, bool outside) {
        return BrowsableLinkText(ctx, page_url, page_path, link, outside);
      },
      /*only_markup=*/true, [&file](std::string_view piece) { file.Write(piece); });
  if (file.Commit(/*durable=*/false)) {
    PrintLog(" OK\n");
    ctx.copies.push_back(SavedCopy{page_url, page_path, false});
  } else {
    PrintLog(" ERROR: %08X\n", static_cast<unsigned>(errno));
  }
}

void RewriteBrowsableCopies(CrawlContext& ctx) {
  const std::vector<SavedCopy> copies = std::move(ctx.copies);
  ctx.copies.clear();
  ScanRules rules = ScanRulesOf(ctx);
  rules.accurate_log = false;  // the links were dumped when the page was crawled
  const std::string& out_dir = ctx.settings.OutDir;
  for (const SavedCopy& copy : copies) {
    const std::optional<LoadedPage> original =
        ReadCachedPage(ctx, StripFragment(copy.url), PageCachePath(out_dir, copy.url));
    if (!original) continue;  // the copy as written stays
    FoundLinkList list;
    if (copy.sheet) {
      ScanStyleSheet(original->base, original->bytes, 0, rules, list);
      ClassifyFoundLinks(list, rules);
    } else {
      ScanPage(original->base, original->bytes.data(), original->bytes.size(), rules, list);
    }
    platform::AtomicFileWriter file(out_dir + copy.path);
    RewriteLinksTo(
        original->bytes, list,
        [&](const FoundLink& link, bool outside) {
          return BrowsableLinkText(ctx, copy.url, copy.path, link, outside, /*at_end=*/true);
        },
        /*only_markup=*/!copy.sheet, [&file](std::string_view piece) { file.Write(piece); });
    if (!file.Commit(/*durable=*/false)) PrintError("%s\n", (out_dir + copy.path).c_str());
  }
}

}  // namespace trawlex

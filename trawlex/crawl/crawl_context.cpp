/*
 * Gives a crawl what it builds from its context: page-cache paths under OutDir's temp folder, the
 * version data kept for conditional requests, the transfer's redirection rule, and the classify
 * and scan rules handed to page scanning. KeepVersion stores a response's file time and ETag, and
 * ConditionalOptions reads them back, so both use the same attribute name and fallback file.
 * StoreInCache and ReadCachedPage also pair up. The cache file holds the bytes, and a ".url" file
 * beside it holds the URL after redirections, which becomes the page's base.
 */
#include "trawlex/crawl/crawl_context.h"

#include "common/strings.h"
#include "platform/files.h"
#include "trawlex/links/registry.h"
#include "trawlex/links/url.h"
#include "trawlex/output/output.h"

namespace trawlex {

std::string PageCachePath(const std::string& out_dir, const std::string& page_url) {
  // out_dir is prefixed as is. For example, "out/" with checksum 0x1A2B gives "out/temp/00001A2B".
  return out_dir + common::Format("temp/%08X", UrlChecksum(page_url));
}

std::string EtagPath(const std::string& out_dir, const std::string& url) {
  return PageCachePath(out_dir, url) + ".etag";
}

namespace {

// A cached page keeps its ETag as an attribute of the cache file: one call instead of a second
// file per page, and it goes with the version it belongs to. File systems without attributes get
// the file beside it.
constexpr char kEtagAttribute[] = "user.trawlex.etag";

}  // namespace

void KeepVersion(const std::string& out_dir, const std::string& url, const std::string& file,
                 const TransferReport& report) {
  // A file time of zero or less leaves the file's time unchanged.
  if (report.file_time > 0) platform::SetFileTime(file, report.file_time);
  // The .etag file is written only when setting the attribute fails. An empty ETag writes neither.
  if (!report.etag.empty() && !platform::SetFileAttribute(file, kEtagAttribute, report.etag))
    (void)platform::WriteFileAtomic(EtagPath(out_dir, url), report.etag, /*durable=*/false);
}

TransferOptions ConditionalOptions(TransferOptions options, const std::string& out_dir,
                                   const std::string& url, const std::string& file) {
  // The file's time is the one KeepVersion set from the response, so the server compares against
  // its own date.
  options.if_modified_since = platform::FileTime(file);
  std::optional<std::string> etag = platform::FileAttribute(file, kEtagAttribute);
  // The attribute is tried first, then the fallback file, capped at 1024 bytes. If neither exists,
  // If-None-Match is left empty.
  if (!etag) etag = platform::ReadWholeFile(EtagPath(out_dir, url), 1024);
  options.if_none_match = etag.value_or("");
  return options;
}

CrawlContext::CrawlContext(Settings s, PluginSlots p)
    : settings(std::move(s)), transfer(TransferOptionsOf(settings)), plugin(p) {
  if (settings.PageThreads > 1)
    prefetch = std::make_unique<PagePrefetcher>(static_cast<size_t>(settings.PageThreads),
                                                kPrefetchByteCap);
  // The lambda reads the masks and follow flags at each redirection, so masks added to settings
  // later still apply.
  transfer.allow_redirect = [this](const std::string&, const std::string& to) {
    return RedirectAllowed(settings.include_list, settings.exclude_list, settings.FollowFtp != 0,
                           settings.FollowHttps != 0, to);
  };
}

bool RedirectAllowed(const common::StringList& include, const common::StringList& exclude,
                     bool follow_ftp, bool follow_https, const std::string& to) {
  int32_t code = 0;
  // A zero result refuses the redirection. Otherwise code names the scheme, and ftp also needs
  // follow_ftp.
  if (CrawlSchemePrefix(to, follow_https, &code) == 0) return false;
  if (code == kSchemeFtp && !follow_ftp) return false;
  return IsInScope(to, include, exclude);
}

ClassifyRules ClassifyRulesOf(const CrawlContext& ctx) {
  const Settings& s = ctx.settings;
  // The context's own transfer, by reference: the rules are made for every page scanned.
  QueryTypeFn query = [transfer =
                           &ctx.transfer](std::string_view url) -> std::optional<std::string> {
    std::string type;
    if (QueryContentType(std::string(url), type, *transfer) != 0) return std::nullopt;
    return type;
  };
  return ClassifyRules{s.accept_ext_list,
                       s.CgiIdentificationType,
                       s.target_mime_types,
                       std::move(query),
                       QueryUrlKinds,
                       [](std::string_view url, std::string_view type) {
                         PrintLog("Not saved (media type %s): %s\n", std::string(type).c_str(),
                                  std::string(url).c_str());
                       }};
}

ScanRules ScanRulesOf(const CrawlContext& ctx) {
  const Settings& s = ctx.settings;
  return ScanRules{s.AccurateLog != 0, s.ExtraScan != 0, s.BrowsableCopy != 0, s.accept_ext_list,
                   s.include_list, s.exclude_list,
                   // Made once for the page, not for each link it holds.
                   [classify = ClassifyRulesOf(ctx)](std::string_view url) {
                     return ClassifyLink(url, true, classify);
                   },
                   ctx.plugin};
}

namespace {

// The URL a cached page was redirected to is kept beside it; no such file: no redirection.
std::string BaseFilePath(const std::string& cache) { return cache + ".url"; }

}  // namespace

std::optional<LoadedPage> ReadCachedPage(const CrawlContext& ctx, const std::string& page_url,
                                         const std::string& cache) {
  // Reading is capped at MaxPageSize. An unreadable file gives no page, so the caller fetches it.
  std::optional<std::string> bytes =
      platform::ReadWholeFile(cache, static_cast<size_t>(ctx.settings.MaxPageSize));
  if (!bytes) return std::nullopt;
  // The base is read from the .url file, up to 4096 bytes. A missing or empty file falls back to
  // the URL asked for.
  std::string base = platform::ReadWholeFile(BaseFilePath(cache), 4096).value_or(page_url);
  if (base.empty()) base = page_url;
  return LoadedPage{std::move(*bytes), std::move(base)};
}

bool StoreInCache(const std::string& out_dir, const std::string& asked, const std::string& cache,
                  const std::string& bytes, const TransferReport& report) {
  // If the atomic write fails, no version data or .url file is written, and false is returned.
  if (!platform::WriteFileAtomic(cache, bytes, /*durable=*/false)) return false;
  KeepVersion(out_dir, asked, cache, report);
  // The version is stored under the asked URL, the same key ConditionalOptions is called with. A
  // .url file is written only when a redirection changed the URL.
  if (report.final_url != asked)
    (void)platform::WriteFileAtomic(BaseFilePath(cache), report.final_url, /*durable=*/false);
  return true;
}

}  // namespace trawlex

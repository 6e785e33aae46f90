#include "trawlex/crawl/crawl_context.h"

#include "common/strings.h"
#include "platform/files.h"
#include "trawlex/links/registry.h"
#include "trawlex/links/url.h"

namespace trawlex {

std::string PageCachePath(const std::string& out_dir, const std::string& page_url) {
  return out_dir + common::Format("temp/%08X", UrlChecksum(page_url));
}

std::string EtagPath(const std::string& out_dir, const std::string& url) {
  return PageCachePath(out_dir, url) + ".etag";
}

void KeepVersion(const std::string& out_dir, const std::string& url, const std::string& file,
                 const TransferReport& report) {
  if (report.file_time > 0) platform::SetFileTime(file, report.file_time);
  if (!report.etag.empty())
    (void)platform::WriteFileAtomic(EtagPath(out_dir, url), report.etag, /*durable=*/false);
}

TransferOptions ConditionalOptions(TransferOptions options, const std::string& out_dir,
                                   const std::string& url, const std::string& file) {
  options.if_modified_since = platform::FileTime(file);
  options.if_none_match = platform::ReadWholeFile(EtagPath(out_dir, url), 1024).value_or("");
  return options;
}

CrawlContext::CrawlContext(Settings s, PluginSlots p)
    : settings(std::move(s)), transfer(TransferOptionsOf(settings)), plugin(p) {
  if (settings.PageThreads > 1)
    prefetch = std::make_unique<PagePrefetcher>(static_cast<size_t>(settings.PageThreads),
                                                kPrefetchByteCap);
  transfer.allow_redirect = [this](const std::string&, const std::string& to) {
    return RedirectAllowed(settings.include_list, settings.exclude_list, settings.FollowFtp != 0,
                           settings.FollowHttps != 0, to);
  };
}

bool RedirectAllowed(const common::StringList& include, const common::StringList& exclude,
                     bool follow_ftp, bool follow_https, const std::string& to) {
  int32_t code = 0;
  if (CrawlSchemePrefix(to, follow_https, &code) == 0) return false;
  if (code == kSchemeFtp && !follow_ftp) return false;
  return IsInScope(to, include, exclude);
}

ClassifyRules ClassifyRulesOf(const CrawlContext& ctx) {
  const Settings& s = ctx.settings;
  // The context's own transfer, by reference: the rules are made for every link found.
  QueryTypeFn query = [transfer =
                           &ctx.transfer](std::string_view url) -> std::optional<std::string> {
    std::string type;
    if (QueryContentType(std::string(url), type, *transfer) != 0) return std::nullopt;
    return type;
  };
  return ClassifyRules{s.accept_ext_list, s.CgiIdentificationType, s.target_mime_types,
                       std::move(query), QueryUrlKinds};
}

}  // namespace trawlex

#include "trawlex/remote/jobs.h"

#include <algorithm>
#include <cstdio>

#include "common/strings.h"

namespace trawlex::remote {
namespace {

// The conversion of a range template: where it starts and ends, and its letter. Nothing unless
// there is exactly one, of the integer kinds.
struct Conversion {
  size_t start = 0;
  size_t end = 0;
  char letter = 0;
};

std::optional<Conversion> FindConversion(std::string_view url) {
  std::optional<Conversion> found;
  for (size_t i = 0; i < url.size(); ++i) {
    if (url[i] != '%') continue;
    if (i + 1 < url.size() && url[i + 1] == '%') {
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < url.size() && std::string_view("-+ #0").find(url[j]) != std::string_view::npos) ++j;
    const size_t width_start = j;
    while (j < url.size() && url[j] >= '0' && url[j] <= '9') ++j;
    if (j - width_start > 3) return std::nullopt;  // a width beyond 999 only pads past the cut
    if (j < url.size() && url[j] == '.') {
      const size_t precision_start = ++j;
      while (j < url.size() && url[j] >= '0' && url[j] <= '9') ++j;
      if (j - precision_start > 3) return std::nullopt;
    }
    if (j >= url.size() || std::string_view("diu").find(url[j]) == std::string_view::npos)
      return std::nullopt;
    if (found) return std::nullopt;
    found = Conversion{i, j + 1, url[j]};
    i = j;
  }
  return found;
}

// An absent text is no list at all.
common::StringList JobList(const std::optional<std::string>& text) {
  return text ? SplitJobList(*text) : common::StringList{};
}

}  // namespace

common::StringList SplitJobList(std::string_view text) { return common::SplitList(text, ",+ "); }

bool IsRangeTemplate(std::string_view url) { return FindConversion(url).has_value(); }

std::string FormatRangeUrl(std::string_view url, uint32_t number) {
  const std::optional<Conversion> c = FindConversion(url);
  if (!c) return std::string(url.substr(0, kRangeUrlMax));
  // The text around the conversion with "%%" made '%', and the conversion by printf itself.
  auto plain = [](std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      out += text[i];
      if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') ++i;
    }
    return out;
  };
  const std::string conversion(url.substr(c->start, c->end - c->start));
  std::string number_text = c->letter == 'u'
                                ? common::Format(conversion.c_str(), number)
                                : common::Format(conversion.c_str(), static_cast<int32_t>(number));
  std::string out = plain(url.substr(0, c->start)) + number_text + plain(url.substr(c->end));
  out.resize(std::min(out.size(), kRangeUrlMax));
  return out;
}

void ApplyJob(Settings& s, const RemoteJob& job) {
  s.accept_ext_list = SplitJobList(job.extensions);
  if (job.browsablecopy) common::AppendUnique(s.accept_ext_list, ".css");
  s.AcceptExt = job.extensions;
  s.Include = job.include;
  s.include_list = JobList(job.include);
  s.Exclude = job.exclude;
  s.exclude_list = JobList(job.exclude);
  s.ExtraScan = job.extrascan;
  // The clamps of the INI file hold for a form too.
  s.MinWait = std::clamp(job.minrand, 0, kMaxWaitMs);
  s.MaxWait = std::clamp(job.maxrand, s.MinWait, kMaxWaitMs);
  s.CgiIdentificationType = static_cast<CgiIdentification>(job.cgitreattype);
  s.RecursionDepth = job.recursion;
  s.BrowsableCopy = job.browsablecopy;
  s.RandomWait = job.randwait;
  if (job.externaldown) {
    if (*job.externaldown != 0)
      s.DownloadType = DownloadMode::kExternal;
    else if (s.DownloadType == DownloadMode::kExternal)
      s.DownloadType = DownloadMode::kDirect;
  }
}

}  // namespace trawlex::remote

#include "trawlex/config/setting_table.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "common/strings.h"
#include "platform/ini.h"
#include "trawlex/config/settings.h"

namespace trawlex {
namespace {

constexpr int64_t kIntMin = std::numeric_limits<int32_t>::min();
constexpr int64_t kIntMax = std::numeric_limits<int32_t>::max();
constexpr int64_t kWaitMax = kMaxWaitMs;

using K = SettingKind;

// The README's settings table in the same order; tests hold the two together.
const SettingInfo kSettings[] = {
    {"SplitUrlListToFolders", K::kNumber, "0", 0, 1,
     "URL list mode: save each line's targets below list00/, list01/, ..."},
    {"Last", K::kText, "http://", 0, 0, "The start string: a URL, a URL list file or a saved page"},
    {"RecursionDepth", K::kNumber, "1", kIntMin, kIntMax,
     "Deepest page level followed (start page 1); negative: unlimited"},
    {"FollowFtp", K::kNumber, "0", 0, 1, "Also download ftp:// targets"},
    {"FollowHttps", K::kNumber, "0", 0, 1, "Treat https:// URLs like http:// ones"},
    {"BrowsableCopy", K::kNumber, "0", 0, 1, "Save the pages with links rewritten for offline use"},
    {"ExtraScan", K::kNumber, "0", 0, 1, "Also take quoted names ending in an accepted extension"},
    {"DownloadType", K::kNumber, "0", 0, 2,
     "0 download, 1 list the URLs in list.txt, 2 run ExtDownloader"},
    {"OutDir", K::kText, "~/trawlexout", 0, 0, "Output folder"},
    {"ExtDownloader", K::kText, "", 0, 0, "External downloader command with one %s for the URL"},
    {"AcceptExt", K::kList, "", 0, 0, "Extensions to save: .jpg, .png"},
    {"Include", K::kList, "", 0, 0, "URL masks to follow (* and ?); empty: the start site"},
    {"Exclude", K::kList, "", 0, 0, "URL masks never followed"},
    {"EnableProxy", K::kNumber, "0", 0, 1, "Send every transfer through Proxy"},
    {"Proxy", K::kText, "  ", 0, 0, "HTTP proxy as host:port"},
    {"DebugLog", K::kNumber, "1", 0, 1, "List each page's links in the log (LOG1: lines)"},
    {"AccurateLog", K::kNumber, "1", 0, 1, "List every link the scans found (LOG2: lines)"},
    {"UserAgent", K::kText, "Trawlex", 0, 0, "User-Agent of HTTP requests"},
    {"RandomWait", K::kNumber, "0", 0, 1, "Wait a random time before each download"},
    {"MinWait", K::kNumber, "100", 0, kWaitMax, "Lower bound of that wait, ms"},
    {"MaxWait", K::kNumber, "200", 0, kWaitMax, "Upper bound of that wait, ms"},
    {"CgiIdentificationType", K::kNumber, "1", 1, 3,
     "URLs with ?: 1 ask the media type, 2 a page, 3 a file to save"},
    {"Threads", K::kNumber, "1", 1, 64, "Parallel downloads"},
    {"Quiet", K::kNumber, "0", 0, 1, "No console output (and no dialog without an argument)"},
    {"EnableRemoteControl", K::kNumber, "0", 0, 1,
     "Stay up as the remote-control web server after the run"},
    {"ServerBindIp", K::kText, "0.0.0.0", 0, 0, "The server's IPv4 address"},
    {"ServerBindPort", K::kNumber, "3333", 0, 65535, "The server's port"},
    {"UserLogin", K::kText, "user", 0, 0, "The server's login name"},
    {"UserPassword", K::kText, "mako", 0, 0, "The server's password"},
    {"JobQueue", K::kText, "", 0, 0,
     "redis://[user:password@]host:port[/db]: share one job queue; empty: this instance's own"},
    {"InstanceName", K::kText, "", 0, 0,
     "This instance's name in the shared queue; empty: host name and port or process id"},
    {"header0", K::kText, "", 0, 0,
     "Extra request header lines (Name: value), header0, header1, ..."},
    {"PagePause", K::kNumber, "100", 0, kWaitMax, "Pause before the first visit of a page, ms"},
    {"PageCheck", K::kNumber, "1", 0, 1, "Ask a page's media type before fetching it"},
    {"RevisitPages", K::kNumber, "1", 0, 1, "Scan a page again on every path within the depth"},
    {"PageThreads", K::kNumber, "1", 1, 64, "Connections that fetch pages ahead of the crawl"},
    {"Refresh", K::kNumber, "0", 0, 1,
     "Ask again for what an earlier run saved; keep what is current"},
    {"MaxFileSize", K::kNumber, "0", 0, std::numeric_limits<int64_t>::max(),
     "Bytes a saved target may have; 0: no limit"},
    {"MinFreeSpace", K::kNumber, "1024", 0, kIntMax, "MiB to keep free where targets are saved"},
    {"MaxPageSize", K::kNumber, "67108864", 1, kIntMax, "Bytes kept of a page"},
    {"URLListCRC", K::kText, "c0de", 0, 0, "Written by the URL list mode to resume a list"},
    {"LastURLListIdx", K::kNumber, "0", kIntMin, kIntMax,
     "Written by the URL list mode to resume a list"},
};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// "header" followed by digits only.
bool IsHeaderKey(std::string_view name) {
  if (name.size() <= 6 || !common::StartsWithNoCase(name, "header")) return false;
  return std::all_of(name.begin() + 6, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Edits (insert, delete, replace, swap of neighbours) from a to b, ASCII case ignored.
size_t Distance(std::string_view a, std::string_view b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cost = Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && Lower(a[i - 1]) == Lower(b[j - 2]) &&
          Lower(a[i - 2]) == Lower(b[j - 1]))
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// How far `name` is from `key`: the whole key, or one of its words of about the same length
// (one edit more), so that "Depht" finds "RecursionDepth".
size_t Closeness(std::string_view name, std::string_view key) {
  size_t best = Distance(name, key);
  if (name.size() < 4) return best;  // a word that short is in too many names
  for (size_t length = name.size() > 1 ? name.size() - 1 : 1; length <= name.size() + 1; ++length)
    for (size_t at = 0; at + length <= key.size(); ++at)
      best = std::min(best, 1 + Distance(name, key.substr(at, length)));
  return best;
}

}  // namespace

std::span<const SettingInfo> SettingTable() { return kSettings; }

bool IsSettingNumber(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string SettingValueProblem(const SettingInfo& setting, const std::string& value) {
  if (setting.kind != SettingKind::kNumber) return "";
  if (!IsSettingNumber(value)) return value + " is not a number";
  errno = 0;
  const long long n = std::strtoll(value.c_str(), nullptr, 10);
  if (errno == ERANGE || n < setting.min || n > setting.max)
    return value + " is out of range (" + std::to_string(setting.min) + " to " +
           std::to_string(setting.max) + ")";
  return "";
}

const SettingInfo* FindSetting(std::string_view name) {
  if (IsHeaderKey(name)) name = "header0";
  for (const SettingInfo& s : kSettings)
    if (common::EqualsNoCase(s.name, name)) return &s;
  return nullptr;
}

const SettingInfo& Setting(std::string_view name) {
  const SettingInfo* s = FindSetting(name);
  // A key read by the program and missing from the table is a programming error.
  if (!s) std::abort();
  return *s;
}

std::optional<std::string> ClosestSetting(std::string_view name) {
  const SettingInfo* best = nullptr;
  size_t best_score = 0;
  for (const SettingInfo& s : kSettings) {
    const size_t score = Closeness(name, s.name);
    if (!best || score < best_score) best = &s, best_score = score;
  }
  if (!best || best_score > std::max<size_t>(2, name.size() / 3)) return std::nullopt;
  return std::string(best->name);
}

std::vector<std::string> SettingWarnings(const std::string& ini_path, const std::string& label) {
  std::vector<std::string> lines;
  for (const auto& [key, value] : platform::IniReadSection(kOptionsSection, ini_path)) {
    const SettingInfo* s = FindSetting(key);
    if (!s) {
      std::string line = label + ": unknown setting " + key;
      if (std::optional<std::string> closest = ClosestSetting(key))
        line += " (did you mean " + *closest + "?)";
      lines.push_back(std::move(line));
    } else if (s->kind == SettingKind::kNumber && !IsSettingNumber(value)) {
      lines.push_back(label + ": " + key + "=" + value + " is not a number");
    }
  }
  return lines;
}

}  // namespace trawlex

/*
 * Loads the process-wide settings record from the INI file's Options section, through thin
 * wrappers around the platform INI calls. LoadSettings takes each key's default from the setting
 * table, so a missing key reads as its designed fallback. It then keeps waits, thread counts and
 * sizes within ranges, and derives the proxy mode and the extra header lines. ReadListSetting
 * turns a key of commas and blanks into a string list. g_settings and g_ini_path are the shared
 * record and path.
 */
#include "trawlex/config/settings.h"

#include <algorithm>
#include <cstdlib>

#include "platform/ini.h"
#include "trawlex/config/setting_table.h"

namespace trawlex {

Settings g_settings;
std::string g_ini_path;

// Assigning a default-constructed record returns every field, the derived lists and limits
// included, to its in-class initializer.
void ResetSettings() { g_settings = Settings(); }

std::string ReadIniString(const char* section, const char* key, const char* fallback,
                          const std::string& ini_path) {
  return platform::IniReadString(section, key, fallback, ini_path);
}

int32_t ReadIniInt(const char* section, const char* key, int32_t fallback,
                   const std::string& ini_path) {
  return platform::IniReadInt(section, key, fallback, ini_path);
}

bool WriteIniInt(const char* section, const char* key, int32_t value, const std::string& ini_path) {
  // std::to_string gives plain decimal text with a leading '-' for negatives, the form
  // IsSettingNumber accepts back.
  return platform::IniWriteString(section, key, std::to_string(value), ini_path);
}

bool WriteIniString(const char* section, const char* key, const std::string& value,
                    const std::string& ini_path) {
  return platform::IniWriteString(section, key, value, ini_path);
}

ProxyMode ProxyModeOf(const std::string& proxy) {
  return (proxy.size() >= 2 && (proxy[1] == ':' || proxy[1] == '\\')) ? ProxyMode::kFilePath
                                                                      : ProxyMode::kAddress;
}

void LoadSettings(Settings& s, const std::string& ini) {
  const char* sec = kOptionsSection;
  // Every default comes from the table of settings.
  auto str = [&](const char* key) { return ReadIniString(sec, key, Setting(key).fallback, ini); };
  auto num = [&](const char* key) {
    // The table keeps its fallbacks as text, the way the INI would hold them, so they go through
    // the same integer parsing as a value read from the file.
    return ReadIniInt(sec, key, platform::ParseIniInt(Setting(key).fallback), ini);
  };

  s.SplitUrlListToFolders = num("SplitUrlListToFolders");
  s.Last = str("Last");
  s.RecursionDepth = num("RecursionDepth");
  s.FollowFtp = num("FollowFtp");
  s.BrowsableCopy = num("BrowsableCopy");
  s.ExtraScan = num("ExtraScan");
  s.DownloadType = static_cast<DownloadMode>(num("DownloadType"));
  s.OutDir = str("OutDir");
  if (s.OutDir.empty()) s.OutDir = Setting("OutDir").fallback;  // never the root folder
  s.ExtDownloader = str("ExtDownloader");
  s.AcceptExt = str("AcceptExt");
  s.Include = str("Include");
  s.Exclude = str("Exclude");
  s.EnableProxy = num("EnableProxy");
  s.Proxy = str("Proxy");
  // This is derived right after Proxy is read, so it always matches the loaded value.
  s.proxy_mode = ProxyModeOf(s.Proxy);
  s.DebugLog = num("DebugLog");
  s.AccurateLog = num("AccurateLog");
  s.UserAgent = str("UserAgent");
  s.RandomWait = num("RandomWait");
  // A negative wait would sleep for weeks, and bounds the wrong way round for seconds: waits stay
  // within an hour, and the upper bound is never below the lower one.
  s.MinWait = std::clamp(num("MinWait"), 0, kMaxWaitMs);
  // MaxWait is clamped against the already clamped MinWait, so the order of these two lines
  // matters. For example, MinWait=500 and MaxWait=100 load as 500 and 500, and MinWait=-5 loads as
  // 0.
  s.MaxWait = std::clamp(num("MaxWait"), s.MinWait, kMaxWaitMs);
  s.CgiIdentificationType = static_cast<CgiIdentification>(num("CgiIdentificationType"));
  // More than 64 slots were never possible, and fewer than one would stall every download.
  s.Threads = std::clamp(num("Threads"), 1, 64);
  s.Quiet = num("Quiet");
  s.EnableRemoteControl = num("EnableRemoteControl");
  s.ServerBindIp = str("ServerBindIp");
  s.ServerBindPort = num("ServerBindPort");
  s.UserLogin = str("UserLogin");
  s.UserPassword = str("UserPassword");
  s.JobQueue = str("JobQueue");
  s.InstanceName = str("InstanceName");
  s.FollowHttps = num("FollowHttps");
  s.MaxPageSize = num("MaxPageSize");
  // Zero or a negative size falls back to 64 MiB. Larger values are kept as read.
  if (s.MaxPageSize <= 0) s.MaxPageSize = kDefaultMaxPageSize;
  s.PagePause = std::clamp(num("PagePause"), 0, kMaxWaitMs);
  s.PageCheck = num("PageCheck");
  s.RevisitPages = num("RevisitPages");
  // PageThreads has the same 1 to 64 range as Threads. A value of 1 means CrawlContext creates no
  // prefetcher.
  s.PageThreads = std::clamp(num("PageThreads"), 1, 64);
  s.Refresh = num("Refresh");
  // Bytes beyond 2 GiB: read as a 64-bit number; anything but a positive one is no limit.
  s.MaxFileSize = std::max<int64_t>(0, std::strtoll(str("MaxFileSize").c_str(), nullptr, 10));
  // A negative MinFreeSpace becomes 0, which means no floor.
  s.MinFreeSpace = std::max(0, num("MinFreeSpace"));

  // The list is cleared first so that loading again does not keep the lines of an earlier load.
  // AppendUnique then drops repeated lines.
  s.extra_headers.clear();
  for (int n = 0;; ++n) {
    std::string key = "header" + std::to_string(n);
    std::string line = ReadIniString(sec, key.c_str(), "", ini);
    // The scan stops at the first missing or empty key. With header0 and header2 present but no
    // header1, only header0 is read.
    if (line.empty()) break;
    common::AppendUnique(s.extra_headers, line);
  }
}

void ReadListSetting(common::StringList& list, const char* section, const char* key,
                     const std::string& ini_path) {
  std::string value = ReadIniString(section, key, "", ini_path);
  // An empty or missing key clears the list.
  if (value.empty()) {
    list.clear();
    return;
  }
  common::StringList tokens = common::SplitList(value, ", ");
  // If the value splits into no tokens (for example " , ,"), the previous list is kept.
  if (!tokens.empty()) list = std::move(tokens);
}

}  // namespace trawlex

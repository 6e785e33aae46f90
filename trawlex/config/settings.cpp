#include "trawlex/config/settings.h"

#include <algorithm>
#include <cstdlib>

#include "platform/ini.h"

namespace trawlex {

Settings g_settings;
std::string g_ini_path;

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
  auto str = [&](const char* key, const char* fallback) {
    return ReadIniString(sec, key, fallback, ini);
  };
  auto num = [&](const char* key, int32_t fallback) { return ReadIniInt(sec, key, fallback, ini); };

  s.SplitUrlListToFolders = num("SplitUrlListToFolders", 0);
  s.Last = str("Last", "http://");
  s.RecursionDepth = num("RecursionDepth", 1);
  s.FollowFtp = num("FollowFtp", 0);
  s.BrowsableCopy = num("BrowsableCopy", 0);
  s.ExtraScan = num("ExtraScan", 0);
  s.DownloadType = static_cast<DownloadMode>(num("DownloadType", 0));
  s.OutDir = str("OutDir", "~/trawlexout");
  if (s.OutDir.empty()) s.OutDir = "~/trawlexout";  // "OutDir=" must not mean the root folder
  s.ExtDownloader = str("ExtDownloader", "");
  s.AcceptExt = str("AcceptExt", "");
  s.Include = str("Include", "");
  s.Exclude = str("Exclude", "");
  s.EnableProxy = num("EnableProxy", 0);
  s.Proxy = str("Proxy", "  ");
  s.proxy_mode = ProxyModeOf(s.Proxy);
  s.DebugLog = num("DebugLog", 1);
  s.AccurateLog = num("AccurateLog", 1);
  s.UserAgent = str("UserAgent", "Trawlex");
  s.RandomWait = num("RandomWait", 0);
  // A negative wait would sleep for weeks, and bounds the wrong way round for seconds: waits stay
  // within an hour, and the upper bound is never below the lower one.
  s.MinWait = std::clamp(num("MinWait", 100), 0, kMaxWaitMs);
  s.MaxWait = std::clamp(num("MaxWait", 200), s.MinWait, kMaxWaitMs);
  s.CgiIdentificationType = static_cast<CgiIdentification>(num("CgiIdentificationType", 1));
  // More than 64 slots were never possible, and fewer than one would stall every download.
  s.Threads = std::clamp(num("Threads", 1), 1, 64);
  s.Quiet = num("Quiet", 0);
  s.EnableRemoteControl = num("EnableRemoteControl", 0);
  s.ServerBindIp = str("ServerBindIp", "0.0.0.0");
  s.ServerBindPort = num("ServerBindPort", 3333);
  s.UserLogin = str("UserLogin", "user");
  s.UserPassword = str("UserPassword", "mako");
  s.FollowHttps = num("FollowHttps", 0);
  s.MaxPageSize = num("MaxPageSize", kDefaultMaxPageSize);
  if (s.MaxPageSize <= 0) s.MaxPageSize = kDefaultMaxPageSize;
  s.PagePause = std::clamp(num("PagePause", 100), 0, kMaxWaitMs);
  s.PageCheck = num("PageCheck", 1);
  s.RevisitPages = num("RevisitPages", 1);
  s.PageThreads = std::clamp(num("PageThreads", 1), 1, 64);
  s.Refresh = num("Refresh", 0);
  // Bytes beyond 2 GiB: read as a 64-bit number; anything but a positive one is no limit.
  s.MaxFileSize = std::max<int64_t>(0, std::strtoll(str("MaxFileSize", "0").c_str(), nullptr, 10));
  s.MinFreeSpace = std::max(0, num("MinFreeSpace", kDefaultMinFreeSpaceMiB));

  s.extra_headers.clear();
  for (int n = 0;; ++n) {
    std::string key = "header" + std::to_string(n);
    std::string line = str(key.c_str(), "");
    if (line.empty()) break;
    common::AppendUnique(s.extra_headers, line);
  }
}

void ReadListSetting(common::StringList& list, const char* section, const char* key,
                     const std::string& ini_path) {
  std::string value = ReadIniString(section, key, "", ini_path);
  if (value.empty()) {
    list.clear();
    return;
  }
  common::StringList tokens = common::SplitList(value, ", ");
  if (!tokens.empty()) list = std::move(tokens);
}

}  // namespace trawlex

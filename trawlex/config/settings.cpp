#include "trawlex/config/settings.h"

#include <curl/curl.h>

#include <algorithm>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/message_box.h"
#include "trawlex/crawl/downloader.h"
#include "trawlex/crawl/mime_table.h"
#include "trawlex/run/run_state.h"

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

int ProxyModeOf(const std::string& proxy) {
  return (proxy.size() >= 2 && (proxy[1] == ':' || proxy[1] == '\\')) ? 2 : 1;
}

void LoadSettings() {
  Settings& s = g_settings;
  const std::string& ini = g_ini_path;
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
  s.DownloadType = num("DownloadType", 0);
  s.OutDir = str("OutDir", "~/trawlexout");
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
  s.MinWait = num("MinWait", 100);
  s.MaxWait = num("MaxWait", 200);
  s.CgiIdentificationType = num("CgiIdentificationType", 1);
  // More than 64 slots were never possible, and fewer than one would stall every download.
  s.Threads = std::clamp(num("Threads", 1), 1, 64);
  s.Quiet = num("Quiet", 0);
  s.EnableRemoteControl = num("EnableRemoteControl", 0);
  s.ServerBindIp = str("ServerBindIp", "0.0.0.0");
  s.ServerBindPort = num("ServerBindPort", 3333);
  s.UserLogin = str("UserLogin", "user");
  s.UserPassword = str("UserPassword", "mako");
  s.FollowHttps = num("FollowHttps", 0);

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

bool InitializeRun() {
  ResetRunState();
  curl_global_init(CURL_GLOBAL_ALL);
  g_settings.wait_seed = platform::TimeStampLow32();
  platform::ChangeFolder(platform::ProgramFolder());

  Settings& s = g_settings;
  LoadSettings();
  ReadListSetting(s.accept_ext_list, kOptionsSection, "AcceptExt", g_ini_path);
  ReadListSetting(s.include_list, kOptionsSection, "Include", g_ini_path);
  ReadListSetting(s.exclude_list, kOptionsSection, "Exclude", g_ini_path);
  InitDownloaderSlots(static_cast<size_t>(s.Threads));
  s.OutDir = platform::ExpandHome(s.OutDir) + "/";

  // Our reader always yields a text (the default at worst); the check stays for a record that
  // another caller may have left without one.
  if (!s.Last) {
    platform::ShowMessageBox("Where source?");
    return false;
  }

  // The command is run without a shell, so its format must be exactly what it says.
  if (s.DownloadType == 2 && !IsValidDownloaderFormat(s.ExtDownloader)) {
    platform::ShowMessageBox("ExtDownloader must hold exactly one %s and no other conversion");
    return false;
  }

  const bool no_extensions = s.accept_ext_list.empty();
  if (s.BrowsableCopy) common::AppendUnique(s.accept_ext_list, ".css");
  if (no_extensions) return true;
  if (s.CgiIdentificationType != 1 && !s.EnableRemoteControl) return true;

  s.target_mime_types.clear();
  for (const std::string& ext : s.accept_ext_list) {
    if (!CollectMimeTypes(ext)) {
      platform::ShowMessageBox("Not all target extensions have MIME");
      return false;
    }
  }
  return true;
}

}  // namespace trawlex

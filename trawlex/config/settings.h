// The process-wide settings record and its INI file, section "Options".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/strings.h"

namespace trawlex {

// Limits that keep a stalled server or a redirection loop from holding a transfer for good.
// Not INI keys: tests lower them to see a stall end quickly.
struct TransferLimits {
  long connect_timeout_s = 30;
  long request_time_s = 120;    // a page, header-only or media-type request in all, hops included
  long low_speed_time_s = 60;   // a transfer slower than its floor for this long ends
  long target_low_speed = 100;  // the floor of a target download, bytes/s (pages: 1)
  long max_redirections = 30;
};

// The INI numbers of DownloadType. Other numbers save directly, as 0 does.
enum class DownloadMode : int32_t { kDirect = 0, kListFile = 1, kExternal = 2 };

// The INI numbers of CgiIdentificationType: how a link with a query is classified. Other numbers
// make every such link a page.
enum class CgiIdentification : int32_t { kQueryMime = 1, kAsPage = 2, kAsTarget = 3 };

// How the Proxy value is read: an address, or (second character ':' or '\\') a file path, which
// gives transfers no address.
enum class ProxyMode : int { kAddress = 1, kFilePath = 2 };

inline constexpr int32_t kDefaultMaxPageSize = 64 << 20;  // 64 MiB
inline constexpr int32_t kDefaultMinFreeSpaceMiB = 1024;

// Waits are clamped to this, in ms (an hour).
inline constexpr int32_t kMaxWaitMs = 3600000;

// Field names are the INI keys; defaults are those of the loader.
struct Settings {
  int32_t SplitUrlListToFolders = 0;
  std::optional<std::string> Last = "http://";
  int32_t RecursionDepth = 1;
  int32_t FollowFtp = 0;
  int32_t BrowsableCopy = 0;
  int32_t ExtraScan = 0;
  DownloadMode DownloadType = DownloadMode::kDirect;
  std::string OutDir = "~/trawlexout";
  std::string ExtDownloader;
  std::optional<std::string> AcceptExt = "";
  std::optional<std::string> Include = "";  // missing (not empty) only for remote jobs
  std::optional<std::string> Exclude = "";
  int32_t EnableProxy = 0;
  std::string Proxy = "  ";
  int32_t DebugLog = 1;
  int32_t AccurateLog = 1;
  std::string UserAgent = "Trawlex";
  int32_t RandomWait = 0;
  int32_t MinWait = 100;
  int32_t MaxWait = 200;
  CgiIdentification CgiIdentificationType = CgiIdentification::kQueryMime;
  int32_t Threads = 1;
  int32_t Quiet = 0;
  int32_t EnableRemoteControl = 0;
  std::string ServerBindIp = "0.0.0.0";
  int32_t ServerBindPort = 3333;
  std::string UserLogin = "user";
  std::string UserPassword = "mako";
  std::string JobQueue;      // redis://...: the queue that several instances share; empty: our own
  std::string InstanceName;  // empty: host name and port (or process id)
  int32_t FollowHttps = 0;
  int32_t MaxPageSize = kDefaultMaxPageSize;  // bytes kept of a page; the largest start file
  int32_t PagePause = 100;                    // ms before the first visit of a page
  int32_t PageCheck = 1;                      // 0: no header request before a page; its GET decides
  int32_t RevisitPages = 1;  // 0: a page again only when reached at a smaller level
  int32_t PageThreads = 1;   // connections that fetch pages ahead of the crawl
  int32_t Refresh = 0;       // 1: re-validate cached pages and saved targets (conditional GET)
  int64_t MaxFileSize = 0;   // bytes a saved target may have; 0: no limit
  int32_t MinFreeSpace = kDefaultMinFreeSpaceMiB;  // MiB left free where targets go; 0: no floor

  // Derived at start-up.
  common::StringList accept_ext_list;  // empty = no list
  common::StringList include_list;
  common::StringList exclude_list;
  ProxyMode proxy_mode = ProxyMode::kAddress;
  common::StringList extra_headers;
  common::StringList target_mime_types;
  uint32_t wait_seed = 0;
  TransferLimits limits;
};

inline constexpr const char* kOptionsSection = "Options";

// The record and the INI path, for the whole process. Only the top of a run (start-up, later the
// job runner) reads them; everything below gets what it needs passed in.
extern Settings g_settings;
extern std::string g_ini_path;

// Restores the defaults (tests).
void ResetSettings();

// The key's value, of any length; `fallback` when missing.
std::string ReadIniString(const char* section, const char* key, const char* fallback,
                          const std::string& ini_path);
int32_t ReadIniInt(const char* section, const char* key, int32_t fallback,
                   const std::string& ini_path);
// Writes the value as signed decimal text. False when the file could not be written.
bool WriteIniInt(const char* section, const char* key, int32_t value, const std::string& ini_path);
bool WriteIniString(const char* section, const char* key, const std::string& value,
                    const std::string& ini_path);

// Reads every key of the Options section of `ini_path` into `s` in table order, then the proxy
// mode and the header lines header0, header1, ... up to the first missing or empty one.
void LoadSettings(Settings& s, const std::string& ini_path);

// Builds `list` from the key's value split at commas and blanks; an empty value clears it, a
// value made only of delimiters leaves it as it was.
void ReadListSetting(common::StringList& list, const char* section, const char* key,
                     const std::string& ini_path);

// Proxy mode of a Proxy value.
ProxyMode ProxyModeOf(const std::string& proxy);

}  // namespace trawlex

#include "trawlex/ui/dialog_models.h"

#include "common/strings.h"
#include "platform/ini.h"
#include "trawlex/config/settings.h"

namespace trawlex::ui {
namespace {

constexpr const char* kSection = kOptionsSection;

std::string Text(const std::string& ini, const char* key, const char* fallback) {
  return platform::IniReadString(kSection, key, fallback, ini);
}
int32_t Number(const std::string& ini, const char* key, int32_t fallback) {
  return platform::IniReadInt(kSection, key, fallback, ini);
}
void Write(const std::string& ini, const char* key, const std::string& value) {
  (void)platform::IniWriteString(kSection, key, value, ini);
}
void Write(const std::string& ini, const char* key, unsigned value) {
  Write(ini, key, std::to_string(value));
}

}  // namespace

const char* const kUserAgentPresets[2] = {
    "Opera/9.51 (Windows NT 5.1; U; ru)",
    "Mozilla/5.0 (Windows; U; Windows NT 5.1; ru; rv:1.9.1.2) Gecko/20090729 Firefox/3.5.2"};

unsigned ReadNumberField(const std::string& text) {
  size_t start = text.find_first_not_of(" \t");
  size_t end = text.find_last_not_of(" \t");
  if (start == std::string::npos) return 0;
  const std::string digits = text.substr(start, end - start + 1);
  if (digits.empty() || digits.size() > 10 ||
      digits.find_first_not_of("0123456789") != std::string::npos)
    return 0;
  const unsigned long long value = std::stoull(digits);
  return value > 0xFFFFFFFFull ? 0 : static_cast<unsigned>(value);
}

MainFields LoadMainFields(const std::string& ini) {
  MainFields f;
  f.last = Text(ini, "Last", "http://");
  f.include = Text(ini, "Include", "");
  f.exclude = Text(ini, "Exclude", "");
  f.accept_ext = Text(ini, "AcceptExt", ".jpg, .jpeg");
  f.out_dir = Text(ini, "OutDir", "~/outdir");
  f.browsable_copy = Number(ini, "BrowsableCopy", 0) != 0;
  f.depth = std::to_string(Number(ini, "RecursionDepth", 1));
  return f;
}

std::vector<std::string> SaveMainFields(const MainFields& f, const std::string& ini) {
  std::vector<std::string> warnings;
  Write(ini, "Last", f.last);
  Write(ini, "Include", f.include);
  for (const std::string& mask : common::SplitList(f.include, " ,"))
    if (mask.back() != '*')
      warnings.push_back(
          "Symbol * not found at end of include URL mask\nSubdirs not will "
          "included: " +
          mask);
  Write(ini, "Exclude", f.exclude);
  Write(ini, "AcceptExt", f.accept_ext);
  Write(ini, "OutDir", f.out_dir);
  Write(ini, "RecursionDepth", ReadNumberField(f.depth));
  Write(ini, "BrowsableCopy", f.browsable_copy ? 1u : 0u);
  return warnings;
}

OptionsFields LoadOptionsFields(const std::string& ini) {
  OptionsFields f;
  f.cgi_position = Number(ini, "CgiIdentificationType", 2) - 1;
  f.extra_scan = Number(ini, "ExtraScan", 0) != 0;
  f.split_url_list = Number(ini, "SplitUrlListToFolders", 0) != 0;
  f.download_position = Number(ini, "DownloadType", 0);
  f.threads = std::to_string(Number(ini, "Threads", 1));
  f.follow_ftp = Number(ini, "FollowFtp", 0) != 0;
  f.follow_https = Number(ini, "FollowHttps", 1) != 0;
  f.random_wait = Number(ini, "RandomWait", 0) != 0;
  f.min_wait = std::to_string(Number(ini, "MinWait", 1000));
  f.max_wait = std::to_string(Number(ini, "MaxWait", 2000));
  f.debug_log = Number(ini, "DebugLog", 0) != 0;
  f.accurate_log = Number(ini, "AccurateLog", 0) != 0;
  for (size_t i = 0; i < f.headers.size(); ++i)
    f.headers[i] = Text(ini, ("header" + std::to_string(i)).c_str(), "");
  f.enable_proxy = Number(ini, "EnableProxy", 0) != 0;
  f.proxy = Text(ini, "Proxy", "");
  f.user_agent = Text(ini, "UserAgent", "");
  f.ext_downloader = Text(ini, "ExtDownloader", "");
  f.remote_control = Number(ini, "EnableRemoteControl", 0) != 0;
  f.bind_ip = Text(ini, "ServerBindIp", "0.0.0.0");
  f.bind_port = std::to_string(Number(ini, "ServerBindPort", 80));
  f.login = Text(ini, "UserLogin", "");
  f.password = Text(ini, "UserPassword", "");
  f.page_pause = std::to_string(Number(ini, "PagePause", 100));
  f.page_check = Number(ini, "PageCheck", 1) != 0;
  f.revisit_pages = Number(ini, "RevisitPages", 1) != 0;
  f.page_threads = std::to_string(Number(ini, "PageThreads", 1));
  f.max_page_size = std::to_string(Number(ini, "MaxPageSize", kDefaultMaxPageSize));
  f.refresh = Number(ini, "Refresh", 0) != 0;
  return f;
}

std::vector<std::string> SaveOptionsFields(const OptionsFields& f, const std::string& ini) {
  std::vector<std::string> errors;
  auto flag = [](bool on) { return on ? 1u : 0u; };
  // Main
  Write(ini, "CgiIdentificationType", static_cast<unsigned>(f.cgi_position + 1));
  Write(ini, "ExtraScan", flag(f.extra_scan));
  Write(ini, "SplitUrlListToFolders", flag(f.split_url_list));
  Write(ini, "DownloadType", static_cast<unsigned>(f.download_position));
  Write(ini, "Threads", ReadNumberField(f.threads));
  Write(ini, "FollowFtp", flag(f.follow_ftp));
  Write(ini, "FollowHttps", flag(f.follow_https));
  Write(ini, "RandomWait", flag(f.random_wait));
  Write(ini, "MinWait", ReadNumberField(f.min_wait));
  Write(ini, "MaxWait", ReadNumberField(f.max_wait));
  Write(ini, "DebugLog", flag(f.debug_log));
  Write(ini, "AccurateLog", flag(f.accurate_log));
  // Headers: all five, then the gap check (the loader stops at the first empty one).
  bool gap = false, empty_seen = false;
  for (size_t i = 0; i < f.headers.size(); ++i) {
    Write(ini, ("header" + std::to_string(i)).c_str(), f.headers[i]);
    if (f.headers[i].empty())
      empty_seen = true;
    else if (empty_seen)
      gap = true;
  }
  if (gap) errors.push_back("Headers must follow without break");
  // Proxy
  if (!f.proxy.empty()) Write(ini, "Proxy", f.proxy);
  Write(ini, "EnableProxy", flag(f.enable_proxy));
  // Other
  Write(ini, "EnableRemoteControl", flag(f.remote_control));
  if (!f.user_agent.empty()) Write(ini, "UserAgent", f.user_agent);
  if (!f.ext_downloader.empty()) Write(ini, "ExtDownloader", f.ext_downloader);
  if (!f.bind_ip.empty()) Write(ini, "ServerBindIp", f.bind_ip);
  Write(ini, "ServerBindPort", ReadNumberField(f.bind_port));
  if (!f.login.empty())
    Write(ini, "UserLogin", f.login);
  else
    errors.push_back("Empty user name");
  if (!f.password.empty())
    Write(ini, "UserPassword", f.password);
  else
    errors.push_back("Empty user password");
  // Advanced
  Write(ini, "PagePause", ReadNumberField(f.page_pause));
  Write(ini, "PageCheck", flag(f.page_check));
  Write(ini, "RevisitPages", flag(f.revisit_pages));
  Write(ini, "PageThreads", ReadNumberField(f.page_threads));
  Write(ini, "MaxPageSize", ReadNumberField(f.max_page_size));
  Write(ini, "Refresh", flag(f.refresh));
  return errors;
}

std::array<PickerRow, 4> PickerRows() {
  return {PickerRow{"Graphics", false, ".jpg, .jpeg, .png, .gif"},
          PickerRow{"Archives", false, ".zip, .rar, .7z"},
          PickerRow{"Media", false, ".flv, .mp3, .avi, .swf"}, PickerRow{"User", false, ""}};
}

std::string ComposeExtensions(const std::array<PickerRow, 4>& rows) {
  std::string out;
  bool taken = false;
  for (const PickerRow& row : rows) {
    if (!row.checked) continue;
    if (taken) out += ", ";
    out += row.text;
    taken = true;
  }
  return out;
}

}  // namespace trawlex::ui

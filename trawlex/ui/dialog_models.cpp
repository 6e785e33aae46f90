/*
 * Turns one INI section (kOptionsSection) into the dialogs' field records and back. The Load
 * functions read each key with the dialog's default through Text and Number. The Save functions
 * write the keys in a fixed order through a single Writer and return the messages the dialog
 * should show. A Writer stops at its first failed write, so keys after that one keep their old
 * values in the file, and the caller learns of it through the failure text. ReadNumberField maps
 * malformed number text to 0; the extension picker's rows and the joining of the checked ones also
 * live here.
 */
#include "trawlex/ui/dialog_models.h"

#include "common/strings.h"
#include "platform/ini.h"
#include "trawlex/config/settings.h"

namespace trawlex::ui {
namespace {

// Every key of both dialogs lives in this one section.
constexpr const char* kSection = kOptionsSection;

// Both readers get the dialog's default as fallback, so a key the file lacks shows the designed
// value.
std::string Text(const std::string& ini, const char* key, const char* fallback) {
  return platform::IniReadString(kSection, key, fallback, ini);
}
int32_t Number(const std::string& ini, const char* key, int32_t fallback) {
  return platform::IniReadInt(kSection, key, fallback, ini);
}
// Writes keys one after another until one fails; then nothing more is written and `failure`
// holds the message.
class Writer {
 public:
  // The path is held by reference: the Writer must not outlive the string passed in, which in both
  // Save functions is their own ini parameter.
  Writer(const std::string& ini, std::string* failure) : ini_(ini), failure_(failure) {}
  // Once failed_ is set, every later call returns at once. Only the first failure's reason from
  // IniWriteString is turned into the message.
  void operator()(const char* key, const std::string& value) {
    if (failed_) return;
    std::string reason;
    if (platform::IniWriteString(kSection, key, value, ini_, &reason)) return;
    failed_ = true;
    if (failure_) *failure_ = SaveFailureText(ini_, reason);
  }
  // Numbers are written as decimal text, so 1000 becomes "1000".
  void operator()(const char* key, unsigned value) { (*this)(key, std::to_string(value)); }

 private:
  const std::string& ini_;
  std::string* failure_;
  bool failed_ = false;
};

// A changed depth: a whole signed number as it is (-1 is unlimited), else the number field.
std::string DepthValue(const std::string& text) {
  // Blank or tab-only text skips the signed test and goes to ReadNumberField, which gives 0.
  const size_t start = text.find_first_not_of(" \t");
  if (start != std::string::npos) {
    const std::string trimmed = text.substr(start, text.find_last_not_of(" \t") - start + 1);
    // An optional leading minus, then at most 9 digits, so stol cannot overflow. " -1 " gives "-1"
    // and "007" gives "7", while "-", "+5" or "25x" fail the test and become "0" through
    // ReadNumberField.
    const size_t digits = trimmed[0] == '-' ? 1 : 0;
    if (trimmed.size() > digits && trimmed.size() - digits <= 9 &&
        trimmed.find_first_not_of("0123456789", digits) == std::string::npos)
      return std::to_string(std::stol(trimmed));
  }
  return std::to_string(ReadNumberField(text));
}

}  // namespace

const char* const kUserAgentPresets[2] = {
    "Opera/9.51 (Windows NT 5.1; U; ru)",
    "Mozilla/5.0 (Windows; U; Windows NT 5.1; ru; rv:1.9.1.2) Gecko/20090729 Firefox/3.5.2"};

// Only blanks and tabs around the digits are trimmed. Up to 10 digits are read as a 64-bit number,
// and anything above 4294967295 gives 0, as do signs, inner blanks and letters: " 42 " is 42,
// "4294967296" is 0.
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

// depth and stored_depth start as the same stored text; SaveMainFields uses that equality to tell
// a depth field the user never changed.
MainFields LoadMainFields(const std::string& ini) {
  MainFields f;
  f.last = Text(ini, "Last", "http://");
  f.include = Text(ini, "Include", "");
  f.exclude = Text(ini, "Exclude", "");
  f.accept_ext = Text(ini, "AcceptExt", ".jpg, .jpeg");
  f.out_dir = Text(ini, "OutDir", "~/outdir");
  f.browsable_copy = Number(ini, "BrowsableCopy", 0) != 0;
  f.depth = f.stored_depth = Text(ini, "RecursionDepth", "1");
  return f;
}

std::string SaveFailureText(const std::string& ini, const std::string& reason) {
  return "The settings could not be saved to " + ini + ": " + reason;
}

std::vector<std::string> SaveMainFields(const MainFields& f, const std::string& ini,
                                        std::string* failure) {
  Writer Write(ini, failure);
  std::vector<std::string> warnings;
  Write("Last", f.last);
  Write("Include", f.include);
  for (const std::string& mask : common::SplitList(f.include, " ,"))
    if (mask.back() != '*')
      warnings.push_back(
          "Symbol * not found at end of include URL mask\nSubdirs not will "
          "included: " +
          mask);
  Write("Exclude", f.exclude);
  Write("AcceptExt", f.accept_ext);
  Write("OutDir", f.out_dir);
  // An unchanged depth goes back verbatim; edited text is normalized by DepthValue, so " 25 " is
  // stored as "25".
  Write("RecursionDepth", f.depth == f.stored_depth ? f.depth : DepthValue(f.depth));
  Write("BrowsableCopy", f.browsable_copy ? 1u : 0u);
  return warnings;
}

OptionsFields LoadOptionsFields(const std::string& ini) {
  OptionsFields f;
  // Stored types count from 1 and combo positions from 0: the default 2 becomes position 1, and
  // SaveOptionsFields adds the 1 back.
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
  // Keys header0 to header4, one for each slot of the five-entry array.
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
  f.max_file_size = Text(ini, "MaxFileSize", "0");
  f.min_free_space = std::to_string(Number(ini, "MinFreeSpace", kDefaultMinFreeSpaceMiB));
  f.job_queue = Text(ini, "JobQueue", "");
  f.instance_name = Text(ini, "InstanceName", "");
  return f;
}

std::vector<std::string> SaveOptionsFields(const OptionsFields& f, const std::string& ini,
                                           std::string* failure) {
  Writer Write(ini, failure);
  std::vector<std::string> errors;
  // Turns a check box state into the 1 or 0 the file stores.
  auto flag = [](bool on) { return on ? 1u : 0u; };
  // Main
  Write("CgiIdentificationType", static_cast<unsigned>(f.cgi_position + 1));
  Write("ExtraScan", flag(f.extra_scan));
  Write("SplitUrlListToFolders", flag(f.split_url_list));
  Write("DownloadType", static_cast<unsigned>(f.download_position));
  // Number fields pass through ReadNumberField, so text it cannot read is stored as 0.
  Write("Threads", ReadNumberField(f.threads));
  Write("FollowFtp", flag(f.follow_ftp));
  Write("FollowHttps", flag(f.follow_https));
  Write("RandomWait", flag(f.random_wait));
  Write("MinWait", ReadNumberField(f.min_wait));
  Write("MaxWait", ReadNumberField(f.max_wait));
  Write("DebugLog", flag(f.debug_log));
  Write("AccurateLog", flag(f.accurate_log));
  // Headers: all five, then the gap check (the loader stops at the first empty one).
  bool gap = false, empty_seen = false;
  // Each header is written even when empty. A non-empty header after an empty one sets gap ("a",
  // "", "b" does); the keys are still saved and only the error is added.
  for (size_t i = 0; i < f.headers.size(); ++i) {
    Write(("header" + std::to_string(i)).c_str(), f.headers[i]);
    if (f.headers[i].empty())
      empty_seen = true;
    else if (empty_seen)
      gap = true;
  }
  if (gap) errors.push_back("Headers must follow without break");
  // Proxy
  if (!f.proxy.empty()) Write("Proxy", f.proxy);
  Write("EnableProxy", flag(f.enable_proxy));
  // Other
  Write("EnableRemoteControl", flag(f.remote_control));
  if (!f.user_agent.empty()) Write("UserAgent", f.user_agent);
  if (!f.ext_downloader.empty()) Write("ExtDownloader", f.ext_downloader);
  if (!f.bind_ip.empty()) Write("ServerBindIp", f.bind_ip);
  Write("ServerBindPort", ReadNumberField(f.bind_port));
  // An empty login or password is not written and adds an error box, but saving goes on with the
  // keys after it.
  if (!f.login.empty())
    Write("UserLogin", f.login);
  else
    errors.push_back("Empty user name");
  if (!f.password.empty())
    Write("UserPassword", f.password);
  else
    errors.push_back("Empty user password");
  // Advanced
  Write("PagePause", ReadNumberField(f.page_pause));
  Write("PageCheck", flag(f.page_check));
  Write("RevisitPages", flag(f.revisit_pages));
  Write("PageThreads", ReadNumberField(f.page_threads));
  Write("MaxPageSize", ReadNumberField(f.max_page_size));
  Write("Refresh", flag(f.refresh));
  // A file size may pass 4 GiB: its digits as they are, anything else no limit.
  const bool digits = !f.max_file_size.empty() && f.max_file_size.size() <= 18 &&
                      f.max_file_size.find_first_not_of("0123456789") == std::string::npos;
  Write("MaxFileSize", digits ? f.max_file_size : std::string("0"));
  Write("MinFreeSpace", ReadNumberField(f.min_free_space));
  // Many machines: a queue is a redis:// URL or nothing.
  if (f.job_queue.empty() || common::StartsWithNoCase(f.job_queue, "redis://"))
    Write("JobQueue", f.job_queue);
  else
    errors.push_back("The job queue must be a redis:// URL");
  Write("InstanceName", f.instance_name);
  return errors;
}

// The designed rows, all unchecked; ExtensionPicker shows them and replaces each row's checked
// flag and text from its widgets.
std::array<PickerRow, 4> PickerRows() {
  return {PickerRow{"Graphics", false, ".jpg, .jpeg, .png, .gif"},
          PickerRow{"Archives", false, ".zip, .rar, .7z"},
          PickerRow{"Media", false, ".flv, .mp3, .avi, .swf"}, PickerRow{"User", false, ""}};
}

std::string ComposeExtensions(const std::array<PickerRow, 4>& rows) {
  std::string out;
  bool taken = false;
  // Only checked rows are joined, with ", " between them. Graphics and Archives checked give
  // ".jpg, .jpeg, .png, .gif, .zip, .rar, .7z", and no checked row gives an empty string.
  for (const PickerRow& row : rows) {
    if (!row.checked) continue;
    if (taken) out += ", ";
    out += row.text;
    taken = true;
  }
  return out;
}

}  // namespace trawlex::ui

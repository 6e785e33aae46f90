#include "trawlex/remote/remote_control.h"

#include <algorithm>

#include "common/strings.h"
#include "platform/files.h"
#include "platform/net.h"
#include "trawlex/config/run_state.h"
#include "trawlex/links/url.h"

namespace trawlex::remote {
namespace {

constexpr const char* kStatusHead =
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
    "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
    "<TITLE>Trawlex Remote Control</TITLE><style type=\"text/css\">html{padding-right: "
    "0px;padding-left: 0px;padding-bottom: 0px;padding-top: 0px;margin: 0px;width: 100%;height: "
    "100%;min-width: 100%;min-height: 100%;background-color: #ffffff;}body{padding-right: "
    "0px;padding-left: 0px;padding-bottom: 0px;padding-top: 0px;margin: 0px;width: 100%;height: "
    "100%;min-width: 100%;min-height: 100%;color: #000;background-color: "
    "#ffffff;}.font1{font-family: tahoma; font-size: 16px;}.font2{font-family: tahoma; "
    "font-size: 14px;}ADDRESS{font-family: tahoma; font-size: 12px;}</style></HEAD>\n<BODY>\n";
constexpr const char* kStatusFoot = "<HR>\n<ADDRESS>Trawlex Server</ADDRESS>\n</BODY>\n</HTML>";

std::string Row(const char* label, std::string_view value) {
  return "<tr><td class=\"font1\">" + std::string(label) + EscapeHtml(value) + "</td></tr>";
}

bool IsSet(const std::optional<std::string>& text) { return text && !text->empty(); }

// The session token of the request's cookie, if it has one.
std::optional<std::string> SessionToken(std::string_view raw) {
  const std::optional<std::string> cookies = HeaderValue(raw, "Cookie");
  return cookies ? CookieValue(*cookies, kSessionCookie) : std::nullopt;
}

}  // namespace

std::string SessionTable::Create() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char byte : platform::RandomBytes(16)) {
    token += kHex[byte >> 4];
    token += kHex[byte & 15];
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (tokens_.size() >= kMaxSessions) tokens_.pop_front();
  tokens_.push_back(token);
  return token;
}

bool SessionTable::IsLive(std::string_view token) {
  std::lock_guard<std::mutex> lock(mutex_);
  bool live = false;
  for (const std::string& t : tokens_) live |= EqualsConstantTime(t, token);
  return live;
}

void SessionTable::End(std::string_view token) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase(tokens_, std::string(token));
}

bool EqualsConstantTime(std::string_view a, std::string_view b) {
  const size_t n = std::max(a.size(), b.size());
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}

std::string EscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string StatusPageText(std::string_view current_url, bool working, const Settings& s) {
  std::string page = kStatusHead;
  page += "<table>";
  page += Row("URL: ", current_url);
  page += "<tr><td class=\"font1\">Downloader Status : ";
  page += working ? "<font color=\"FF000000\">Working</font> (downloading)"
                  : "<font color=\"FF000000\">Free</font> (Waiting a new url)";
  page += "</td></tr>";
  if (IsSet(s.AcceptExt)) page += Row("Extensions: ", *s.AcceptExt);
  if (IsSet(s.Include)) page += Row("Include : ", *s.Include);
  if (IsSet(s.Exclude)) page += Row("Exclude : ", *s.Exclude);
  page += Row("Recursion level: ", std::to_string(s.RecursionDepth));
  page +=
      Row("CGI Identification Type: ",
          s.CgiIdentificationType == CgiIdentification::kQueryMime ? "Query MIME" : "Force HTML");
  page += Row("Extra search: ", s.ExtraScan ? "Yes" : "No");
  page += Row("Browsable copy: ", s.BrowsableCopy ? "Yes" : "No");
  if (s.RandomWait) {
    page += Row("Random wait min: ", std::to_string(s.MinWait));
    page += Row("Random wait max: ", std::to_string(s.MaxWait));
  }
  page += "</table>";
  page += kStatusFoot;
  return page;
}

RemoteControl::RemoteControl(std::string pages_folder, std::string login, std::string password,
                             const Settings& live, JobQueue& queue)
    : pages_folder_(std::move(pages_folder)),
      login_(std::move(login)),
      password_(std::move(password)),
      live_(live),
      queue_(queue) {}

Reply RemoteControl::Page(std::string_view path, std::string_view extra_lines) const {
  return SendPage(pages_folder_, path, extra_lines);
}

bool RemoteControl::CredentialsMatch(std::string_view login, std::string_view password) const {
  // Both compared, whatever the first gives.
  const bool login_ok = EqualsConstantTime(login, login_);
  const bool password_ok = EqualsConstantTime(password, password_);
  return login_ok && password_ok;
}

bool RemoteControl::LoggedIn(std::string_view raw, bool* failed_credentials) {
  if (std::optional<std::string> token = SessionToken(raw); token && sessions_.IsLive(*token))
    return true;
  if (std::optional<std::string> auth = HeaderValue(raw, "Authorization")) {
    if (auto credentials = BasicCredentials(*auth)) {
      if (CredentialsMatch(credentials->first, credentials->second)) return true;
      *failed_credentials = true;
    }
  }
  return false;
}

Reply RemoteControl::DispatchRequest(std::string_view raw, const std::string& path,
                                     const ParamTable& params) {
  if (path == "/auth.php" || path == "/") return HandleLogin(params);
  if (path == "/logoff.php") {
    if (std::optional<std::string> token = SessionToken(raw)) sessions_.End(*token);
    return Page("/login.htm");
  }
  const bool gated =
      path == "/addurl.php" || path == "/cururl.php" || path == "/main.htm" || path == "/view.htm";
  if (gated) {
    bool failed = false;
    if (!LoggedIn(raw, &failed)) {
      Reply login = Page("/login.htm");
      if (failed) login.delay = kFailedLoginDelay;
      return login;
    }
  }
  if (path == "/addurl.php") return HandleAddUrl(params);
  if (path == "/cururl.php") return HandleStatusPage();
  return Page(path);
}

Reply RemoteControl::HandleLogin(const ParamTable& params) {
  std::string login;
  std::string password;
  if (!FindParameter("login", params, &login) || !FindParameter("pass", params, &password))
    return Page("/login.htm");
  if (!CredentialsMatch(login, password)) {
    Reply again = Page("/login.htm");
    again.delay = kFailedLoginDelay;
    return again;
  }
  const std::string cookie =
      common::Format("Set-Cookie: %s=%s; HttpOnly; SameSite=Strict; Path=/\n", kSessionCookie,
                     sessions_.Create().c_str());
  return Page("/main.htm", cookie);
}

Reply RemoteControl::HandleStatusPage() {
  std::string page;
  {
    std::lock_guard<std::mutex> lock(g_run.status_lock);
    page = StatusPageText(g_run.current_url, g_run.crawl_running, live_);
  }
  // Written whole and renamed into place: a reader never sees half of it.
  if (!platform::WriteFileAtomic(pages_folder_ + "view.htm", page, false)) {
    // No pages folder to write to: the page itself still answers.
    return {ResponseHeader(200, "text/html", page.size()) + page};
  }
  return Page("/view.htm");
}

Reply RemoteControl::HandleAddUrl(const ParamTable& params) {
  RemoteJob job;
  bool valid = FindParameter("urlstr", params, &job.url);
  if (valid) {
    UrlParts parts;
    bool https = false;
    {
      std::lock_guard<std::mutex> lock(g_run.status_lock);
      https = live_.FollowHttps != 0;
    }
    valid = ParseUrl(job.url, parts, https);
  }
  int32_t minrange = 0;
  int32_t maxrange = 0;
  FindParameter("minrange", params, &minrange);
  FindParameter("maxrage", params, &maxrange);
  job.minrange = static_cast<uint32_t>(minrange);
  job.maxrange = static_cast<uint32_t>(maxrange);
  FindParameter("browsablecopy", params, &job.browsablecopy);
  FindParameter("extrascan", params, &job.extrascan);
  FindParameter("externaldown", params, &job.externaldown);
  FindParameter("cgitreattype", params, &job.cgitreattype);
  FindParameter("randwait", params, &job.randwait);
  FindParameter("minrand", params, &job.minrand);
  FindParameter("maxrand", params, &job.maxrand);
  FindParameter("recursion", params, &job.recursion);
  // Extensions made only of separators would leave the job nothing to save.
  if (!FindParameter("extensions", params, &job.extensions) || SplitJobList(job.extensions).empty())
    valid = false;
  std::string text;
  if (FindParameter("include", params, &text)) job.include = text;
  if (FindParameter("exclude", params, &text)) job.exclude = text;
  // A range formats its URL: only a template with one integer conversion may be formatted.
  if ((job.minrange || job.maxrange) && !IsRangeTemplate(job.url)) valid = false;
  if (!valid) return Page("/invpar.htm");
  queue_.Push(std::move(job));
  return Page("/parok.htm");
}

}  // namespace trawlex::remote

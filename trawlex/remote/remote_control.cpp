/*
 * Answers the remote control's HTTP requests. DispatchRequest normalizes the target path, turns
 * away requests naming another host when bound to loopback, and turns away cross-site requests to
 * the acting paths. It then logs in, logs off, or checks a session cookie or Basic credentials
 * before the gated pages and the JSON API. Login attempts pass through a per-client FailedLogins
 * guard. Jobs from the add-URL form and from POST /api/jobs both go through JobFromForm and Queue,
 * which also carries forward whether the external downloader stays in force.
 */
#include "trawlex/remote/remote_control.h"

#include <algorithm>

#include "common/strings.h"
#include "platform/files.h"
#include "platform/net.h"
#include "trawlex/config/run_state.h"
#include "trawlex/crawl/downloader.h"
#include "trawlex/links/url.h"
#include "trawlex/output/output.h"
#include "trawlex/remote/job_json.h"

namespace trawlex::remote {
namespace {

// Start of the status page, up to and including the opening BODY tag; kStatusFoot closes it and
// StatusPageText puts its table between the two.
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

// The label is inserted as it is, so only literal labels belong there, while the value is escaped:
// Row("URL: ", "a<b") ends in URL: a&lt;b</td></tr>.
std::string Row(const char* label, std::string_view value) {
  return "<tr><td class=\"font1\">" + std::string(label) + EscapeHtml(value) + "</td></tr>";
}

// An unset and an empty option both count as not set, so the status page leaves out their rows.
bool IsSet(const std::optional<std::string>& text) { return text && !text->empty(); }

// The session token of the request's cookie, if it has one.
bool IsJobField(std::string_view name) {
  // The request parameters that make up a job; JobFromForm refuses a job when any of these holds a
  // control byte, and other parameters are not checked for them.
  static constexpr std::string_view kFields[] = {
      "urlstr",       "extensions", "include", "exclude",     "recursion",
      "randwait",     "minrand",    "maxrand", "extrascan",   "browsablecopy",
      "cgitreattype", "minrange",   "maxrage", "externaldown"};
  return std::find(std::begin(kFields), std::end(kFields), name) != std::end(kFields);
}

// A JSON answer (the fixed header says no-cache).
Reply JsonReply(int status, const std::string& body) {
  return {ResponseHeader(status, "application/json", body.size()) + body};
}

std::optional<std::string> SessionToken(std::string_view raw) {
  // A request without a Cookie header, or whose cookies lack kSessionCookie, gives no token.
  const std::optional<std::string> cookies = HeaderValue(raw, "Cookie");
  return cookies ? CookieValue(*cookies, kSessionCookie) : std::nullopt;
}

}  // namespace

std::string EscapeHtml(std::string_view text) {
  std::string out;
  // Reserving the input's size covers text with nothing to escape; each escaped character grows
  // the output further, e.g. "a&b" (3 bytes) becomes "a&amp;b" (7).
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
  // Any type other than kQueryMime is shown as Force HTML.
  page +=
      Row("CGI Identification Type: ",
          s.CgiIdentificationType == CgiIdentification::kQueryMime ? "Query MIME" : "Force HTML");
  page += Row("Extra search: ", s.ExtraScan ? "Yes" : "No");
  page += Row("Browsable copy: ", s.BrowsableCopy ? "Yes" : "No");
  // The wait bounds are shown only while random waiting is on.
  if (s.RandomWait) {
    page += Row("Random wait min: ", std::to_string(s.MinWait));
    page += Row("Random wait max: ", std::to_string(s.MaxWait));
  }
  page += "</table>";
  page += kStatusFoot;
  return page;
}

// `live` and `queue` are held by reference and must outlive this object. external_in_force_ starts
// from the settings published at construction, so a first job without an externaldown field
// inherits the configured download type.
RemoteControl::RemoteControl(std::string pages_folder, std::string login, std::string password,
                             const PublishedSettings& live, JobQueue& queue, SelfStatus self,
                             bool loopback_only, Now now)
    : pages_folder_(std::move(pages_folder)),
      login_(std::move(login)),
      password_(std::move(password)),
      live_(live),
      queue_(queue),
      self_(std::move(self)),
      loopback_only_(loopback_only),
      now_(std::move(now)),
      external_in_force_(live.Get()->DownloadType == DownloadMode::kExternal) {}

Reply RemoteControl::Page(std::string_view path, std::string_view extra_lines) const {
  return SendPage(pages_folder_, path, extra_lines);
}

// The login page again, carrying kFailedLoginDelay (one second) as the reply's delay.
Reply RemoteControl::FailedLogin() const {
  Reply again = Page("/login.htm");
  again.delay = kFailedLoginDelay;
  return again;
}

bool RemoteControl::CredentialsMatch(std::string_view login, std::string_view password) const {
  // Both compared, whatever the first gives.
  const bool login_ok = EqualsConstantTime(login, login_);
  const bool password_ok = EqualsConstantTime(password, password_);
  return login_ok && password_ok;
}

bool RemoteControl::CredentialsAccepted(std::string_view login, std::string_view password,
                                        const std::string& client) {
  const GuardClock::time_point now = now_();
  // Begin records the attempt and returns its number for this client; 0 means the client is
  // refused for now, and the credentials are then not compared at all, so even a right password is
  // rejected.
  const size_t attempt = failed_logins_.Begin(client, now);
  if (attempt == 0) return false;
  if (CredentialsMatch(login, password)) {
    // The success is reported to the guard for this client.
    failed_logins_.Succeeded(client, now);
    return true;
  }
  PrintError("Failed remote login from %s\n", client.c_str());
  // The refusal notice is logged once, on the attempt that reaches kLimit; refused attempts after
  // it return at the zero check above without logging.
  if (attempt == FailedLogins::kLimit)
    PrintError("Remote logins from %s refused for a minute after %d failures\n", client.c_str(),
               static_cast<int>(FailedLogins::kLimit));
  return false;
}

RemoteControl::Login RemoteControl::CheckLogin(std::string_view raw, const std::string& client) {
  // A live session cookie wins; an expired or unknown token falls through to the Authorization
  // header instead of failing.
  if (std::optional<std::string> token = SessionToken(raw);
      token && sessions_.IsLive(*token, now_()))
    return Login::kLoggedIn;
  if (std::optional<std::string> auth = HeaderValue(raw, "Authorization")) {
    // An Authorization header that BasicCredentials cannot read counts as no login (kNone), not as
    // a failed one.
    if (auto credentials = BasicCredentials(*auth))
      return CredentialsAccepted(credentials->first, credentials->second, client) ? Login::kLoggedIn
                                                                                  : Login::kFailed;
  }
  return Login::kNone;
}

Reply RemoteControl::DispatchRequest(std::string_view raw, const std::string& target,
                                     const ParamTable& params, const std::string& client) {
  // One name for the gate and the file alike, however the target spells it.
  const std::optional<std::string> normalized = NormalizePagePath(target);
  // A target that cannot be normalized gets the 404 page before any other check.
  if (!normalized) return SendNotFound(pages_folder_);
  const std::string& path = *normalized;
  // A page of another site that reaches us through a name resolving to 127.0.0.1 gets nothing.
  if (loopback_only_) {
    // A request without a Host header passes; only a Host that is not a loopback name is turned
    // away.
    if (std::optional<std::string> host = HeaderValue(raw, "Host"); host && !IsLoopbackHost(*host))
      return SendNotFound(pages_folder_);
  }
  // Forms and images of other sites may neither queue jobs nor end sessions.
  const bool acts = path == "/addurl.php" || path == "/logoff.php" || path == "/api/jobs";
  // Checked before any login, so a logged-in browser cannot be made to queue or log off from
  // another site; such a request just gets the login page.
  if (acts && IsCrossSiteRequest(raw)) return Page("/login.htm");
  // Without both the login and pass parameters this shows the login page, so a plain "/" is the
  // login screen.
  if (path == "/auth.php" || path == "/") return HandleLogin(params, client);
  if (path == "/logoff.php") {
    // The session ends only if the cookie carries a token; the login page is sent either way.
    if (std::optional<std::string> token = SessionToken(raw)) sessions_.End(*token);
    return Page("/login.htm");
  }
  const bool api = path == "/api/status" || path == "/api/jobs";
  const bool gated = api || path == "/addurl.php" || path == "/cururl.php" || path == "/main.htm" ||
                     path == "/view.htm" || path == "/jobs.htm";
  if (gated) {
    const Login login = CheckLogin(raw, client);
    // Wrong credentials get the delayed login page on every gated path, the API ones included, not
    // a JSON error.
    if (login == Login::kFailed) return FailedLogin();
    // A script gets a status it can read instead of the login page.
    if (login == Login::kNone) {
      if (!api) return Page("/login.htm");
      const char* why = "log in first (a session cookie or Basic)";
      // Both answer 401: /api/jobs in the shape of its queued reply, /api/status in the generic
      // error shape.
      return JsonReply(401, path == "/api/jobs" ? QueuedJson(false, why) : ErrorJson(why));
    }
  }
  if (path == "/addurl.php") return HandleAddUrl(params);
  if (path == "/cururl.php") return HandleStatusPage();
  if (path == "/api/status") return HandleStatusApi();
  if (path == "/api/jobs") return HandleJobApi(raw);
  // Every other path is sent as a file of the pages folder; paths outside the gated list need no
  // login.
  return Page(path);
}

Reply RemoteControl::HandleLogin(const ParamTable& params, const std::string& client) {
  std::string login;
  std::string password;
  if (!FindParameter("login", params, &login) || !FindParameter("pass", params, &password))
    return Page("/login.htm");
  if (!CredentialsAccepted(login, password, client)) return FailedLogin();
  // The cookie goes as an extra header line of main.htm; HttpOnly and SameSite=Strict keep scripts
  // and other sites' requests from using the token.
  const std::string cookie =
      common::Format("Set-Cookie: %s=%s; HttpOnly; SameSite=Strict; Path=/\n", kSessionCookie,
                     sessions_.Create(now_()).c_str());
  return Page("/main.htm", cookie);
}

Reply RemoteControl::HandleStatusPage() {
  std::string page;
  {
    // The current URL, the running flag and the settings are taken together under the status lock,
    // so the page shows one moment of the run.
    std::lock_guard<std::mutex> lock(g_run.status_lock);
    page = StatusPageText(g_run.current_url, g_run.crawl_running, *live_.Get());
  }
  // Written whole and renamed into place: a reader never sees half of it.
  if (!platform::WriteFileAtomic(pages_folder_ + "view.htm", page, false)) {
    // No pages folder to write to: the page itself still answers.
    return {ResponseHeader(200, "text/html", page.size()) + page};
  }
  return Page("/view.htm");
}

std::optional<RemoteJob> JobFromForm(const ParamTable& params, bool https, bool downloader_ok,
                                     std::string& reason) {
  RemoteJob job;
  // Only the first reason is kept, yet every check still runs; the reason reported is the first
  // failing check in this order.
  auto refuse = [&reason](const char* why) {
    if (reason.empty()) reason = why;
  };
  if (!FindParameter("urlstr", params, &job.url)) {
    refuse("urlstr is missing");
  } else if (UrlParts parts; !ParseUrl(job.url, parts, https)) {
    refuse(https ? "urlstr is no http://, https:// or ftp:// URL"
                 : "urlstr is no http:// or ftp:// URL (https:// needs FollowHttps=1)");
  }
  // A line break or other control character would forge lines in the logs.
  for (const RequestParam& p : params)
    if (IsJobField(p.name) && common::HasControlByte(p.value))
      refuse("a field holds a control character");
  int32_t minrange = 0;
  int32_t maxrange = 0;
  FindParameter("minrange", params, &minrange);
  // The upper bound comes from the parameter named maxrage, the same name IsJobField lists.
  FindParameter("maxrage", params, &maxrange);
  job.minrange = static_cast<uint32_t>(minrange);
  job.maxrange = static_cast<uint32_t>(maxrange);
  FindParameter("browsablecopy", params, &job.browsablecopy);
  FindParameter("extrascan", params, &job.extrascan);
  // externaldown is set on the job only when the parameter is present: an explicit 0 turns the
  // downloader off, while an absent field leaves Queue to carry forward the mode in force.
  if (int32_t externaldown = 0; FindParameter("externaldown", params, &externaldown)) {
    job.externaldown = externaldown;
    // Without a usable downloader the job, and every job after it, would save nothing.
    if (externaldown && !downloader_ok)
      refuse("externaldown needs ExtDownloader with one %s for the URL");
  }
  FindParameter("cgitreattype", params, &job.cgitreattype);
  FindParameter("randwait", params, &job.randwait);
  FindParameter("minrand", params, &job.minrand);
  FindParameter("maxrand", params, &job.maxrand);
  FindParameter("recursion", params, &job.recursion);
  // Extensions made only of separators would leave the job nothing to save.
  if (!FindParameter("extensions", params, &job.extensions) || SplitJobList(job.extensions).empty())
    refuse("extensions is missing or empty");
  std::string text;
  if (FindParameter("include", params, &text)) job.include = text;
  if (FindParameter("exclude", params, &text)) job.exclude = text;
  // A range formats its URL: only a template with one integer conversion may be formatted.
  if ((job.minrange || job.maxrange) && !IsRangeTemplate(job.url))
    refuse("a range needs urlstr with one %d, %i or %u");
  if (!reason.empty()) return std::nullopt;
  return job;
}

bool RemoteControl::Queue(const ParamTable& params, std::string& reason) {
  bool https = false;
  bool downloader_ok = false;
  {
    // The settings snapshot is held only long enough to read these two flags, before the form is
    // checked.
    const std::shared_ptr<const Settings> live = live_.Get();
    https = live->FollowHttps != 0;
    downloader_ok = IsValidDownloaderFormat(live->ExtDownloader);
  }
  std::optional<RemoteJob> job = JobFromForm(params, https, downloader_ok, reason);
  if (!job) return false;
  job->id = RandomToken();
  // Queued in the order they are resolved: what stays in force from one job to the next is that
  // of the jobs before it.
  std::lock_guard<std::mutex> lock(in_force_mutex_);
  bool external = external_in_force_;
  // Example: with external off in force, a job with externaldown=1 queues with 1 and turns it on;
  // a next job without the field also queues with 1; one with externaldown=0 queues with 0 and
  // turns it off.
  if (job->externaldown) external = *job->externaldown != 0;
  job->externaldown = external ? 1 : 0;
  // A failed push leaves external_in_force_ as it was, so a job that never queued changes nothing
  // for the next one.
  if (!queue_.Push(*job, reason)) return false;
  external_in_force_ = external;
  return true;
}

Reply RemoteControl::HandleAddUrl(const ParamTable& params) {
  std::string reason;
  if (Queue(params, reason)) return Page("/parok.htm");
  // The job was fine, the shared queue away: the form says so instead of blaming the fields.
  return reason == kQueueUnreachable ? Page("/noqueue.htm") : Page("/invpar.htm");
}

Reply RemoteControl::HandleStatusApi() {
  // Without a SelfStatus callback the status reports a default InstanceState.
  const InstanceState self = self_ ? self_() : InstanceState{};
  return JsonReply(200, StatusJson(self, queue_.View()));
}

Reply RemoteControl::HandleJobApi(std::string_view raw) {
  // Only a request starting with POST, in any letter case, may queue; any other method gets 405
  // with the reason.
  if (!common::StartsWithNoCase(raw, "POST "))
    return JsonReply(405, QueuedJson(false, "POST a JSON job to /api/jobs"));
  // The body is everything after the first blank line; a request without one is parsed as an empty
  // body.
  const size_t end = raw.find("\r\n\r\n");
  const std::string_view body =
      end == std::string_view::npos ? std::string_view() : raw.substr(end + 4);
  std::string reason;
  const std::optional<ParamTable> params = JsonParameters(body, reason);
  if (params && Queue(*params, reason)) return JsonReply(200, QueuedJson(true));
  // A JSON parse failure and a refused field both answer 400 with the reason; only an unreachable
  // shared queue answers 503.
  return JsonReply(reason == kQueueUnreachable ? 503 : 400, QueuedJson(false, reason));
}

}  // namespace trawlex::remote

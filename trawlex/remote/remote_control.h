// What each request path of the remote control does: login and sessions, the status page, the
// add-URL form; every answer is a file of the pages folder.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "trawlex/config/settings.h"
#include "trawlex/remote/http_request.h"
#include "trawlex/remote/job_queue.h"
#include "trawlex/remote/jobs.h"
#include "trawlex/remote/login_guard.h"
#include "trawlex/remote/page_files.h"

namespace trawlex::remote {

inline constexpr const char* kSessionCookie = "trawlex_session";
inline constexpr std::chrono::milliseconds kFailedLoginDelay{1000};

// Text with & < > " ' written as character references.
std::string EscapeHtml(std::string_view text);

// The status page for the current URL, the runner's state and the settings remote jobs change.
std::string StatusPageText(std::string_view current_url, bool working, const Settings& s);

// A job from the add-URL form's parameters (or the job API's, under the same names), checked as
// the form checks it: nothing, with the reason, when it is refused. `https`: https:// start URLs
// are accepted; `downloader_ok`: the external downloader may be asked for.
std::optional<RemoteJob> JobFromForm(const ParamTable& params, bool https, bool downloader_ok,
                                     std::string& reason);

// Answers the requests of the remote control. `live` holds the settings the job runner crawls
// with. `self` tells the status API what this instance does. With `loopback_only` (the server is
// bound to a loopback address) requests that name another host are not answered but with the
// 404 page.
class RemoteControl {
 public:
  using Now = std::function<GuardClock::time_point()>;
  using SelfStatus = std::function<InstanceState()>;
  RemoteControl(std::string pages_folder, std::string login, std::string password,
                const PublishedSettings& live, JobQueue& queue, SelfStatus self,
                bool loopback_only = false, Now now = GuardClock::now);

  // The one answer to a request: `raw` is what arrived, `target` its path as sent, `params` its
  // decoded parameters, `client` the address it came from.
  Reply DispatchRequest(std::string_view raw, const std::string& target, const ParamTable& params,
                        const std::string& client = {});

 private:
  enum class Login { kNone, kLoggedIn, kFailed };
  Login CheckLogin(std::string_view raw, const std::string& client);
  // Checks the credentials unless the client is refused for guessing; a failure is logged.
  bool CredentialsAccepted(std::string_view login, std::string_view password,
                           const std::string& client);
  bool CredentialsMatch(std::string_view login, std::string_view password) const;
  Reply FailedLogin() const;
  Reply HandleLogin(const ParamTable& params, const std::string& client);
  Reply HandleStatusPage();
  Reply HandleAddUrl(const ParamTable& params);
  Reply HandleStatusApi();
  Reply HandleJobApi(std::string_view raw);
  // Checks the job's fields, resolves what stays in force from earlier jobs and queues it.
  // False, with the reason, when it was refused or could not be queued.
  bool Queue(const ParamTable& params, std::string& reason);
  Reply Page(std::string_view path, std::string_view extra_lines = {}) const;

  std::string pages_folder_;
  std::string login_;
  std::string password_;
  const PublishedSettings& live_;
  JobQueue& queue_;
  SelfStatus self_;
  bool loopback_only_;
  Now now_;
  SessionTable sessions_;
  FailedLogins failed_logins_;
  // Whether the jobs accepted so far leave the external downloader in force: a queued job carries
  // it, so that any instance runs it as this one would.
  std::mutex in_force_mutex_;
  bool external_in_force_ = false;
};

}  // namespace trawlex::remote

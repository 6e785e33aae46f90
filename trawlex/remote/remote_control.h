// What each request path of the remote control does: login and sessions, the status page, the
// add-URL form; every answer is a file of the pages folder.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <string_view>

#include "trawlex/config/settings.h"
#include "trawlex/remote/http_request.h"
#include "trawlex/remote/jobs.h"
#include "trawlex/remote/page_files.h"

namespace trawlex::remote {

// Logged-in clients, each with its own random token; the oldest goes when a new one would make
// more than kMaxSessions.
class SessionTable {
 public:
  static constexpr size_t kMaxSessions = 64;
  std::string Create();
  bool IsLive(std::string_view token);
  void End(std::string_view token);

 private:
  std::mutex mutex_;
  std::deque<std::string> tokens_;  // oldest first
};

inline constexpr const char* kSessionCookie = "trawlex_session";
inline constexpr std::chrono::milliseconds kFailedLoginDelay{1000};

// True when the texts are equal; the time taken does not depend on where they differ.
bool EqualsConstantTime(std::string_view a, std::string_view b);

// Text with & < > " ' written as character references.
std::string EscapeHtml(std::string_view text);

// The status page for the current URL, the runner's state and the settings remote jobs change.
std::string StatusPageText(std::string_view current_url, bool working, const Settings& s);

// Answers the requests of the remote control. `live` is the settings record the job runner
// changes; it is read under the run's status lock.
class RemoteControl {
 public:
  RemoteControl(std::string pages_folder, std::string login, std::string password,
                const Settings& live, JobQueue& queue);

  // The one answer to a request: `raw` is what arrived, `path` its path, `params` its decoded
  // parameters.
  Reply DispatchRequest(std::string_view raw, const std::string& path, const ParamTable& params);

 private:
  bool LoggedIn(std::string_view raw, bool* failed_credentials);
  bool CredentialsMatch(std::string_view login, std::string_view password) const;
  Reply HandleLogin(const ParamTable& params);
  Reply HandleStatusPage();
  Reply HandleAddUrl(const ParamTable& params);
  Reply Page(std::string_view path, std::string_view extra_lines = {}) const;

  std::string pages_folder_;
  std::string login_;
  std::string password_;
  const Settings& live_;
  JobQueue& queue_;
  SessionTable sessions_;
};

}  // namespace trawlex::remote

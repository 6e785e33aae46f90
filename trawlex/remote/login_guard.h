// Who may use the remote control: the sessions of logged-in clients, and the count of failed
// logins per client address that stops password guessing.
#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace trawlex::remote {

using GuardClock = std::chrono::steady_clock;

// 32 hexadecimal digits from the system's random source: a session token, a job's id.
std::string RandomToken();

// Logged-in clients, each with its own random token. A session ends at log-off, after
// kSessionIdle without a request, or when it is the oldest and a new one would make more than
// kMaxSessions.
class SessionTable {
 public:
  static constexpr size_t kMaxSessions = 64;
  static constexpr std::chrono::hours kSessionIdle{8};

  std::string Create(GuardClock::time_point now);
  // True for a live session, whose idle time then starts again.
  bool IsLive(std::string_view token, GuardClock::time_point now);
  void End(std::string_view token);

 private:
  struct Session {
    std::string token;
    GuardClock::time_point last_used;
  };
  std::mutex mutex_;
  std::deque<Session> sessions_;  // oldest first
};

// Failed logins by client address. After kLimit failures within kWindow, an address's further
// attempts are refused unchecked until the oldest of them is kWindow old. An attempt counts as
// failed from the moment it is let in until it is known to have succeeded, so attempts checked
// at the same time can never add up to more than the limit.
class FailedLogins {
 public:
  static constexpr size_t kLimit = 10;
  static constexpr std::chrono::seconds kWindow{60};
  static constexpr size_t kMaxAddresses = 4096;  // a flood of addresses cannot exhaust memory

  // Lets one attempt at `now` be checked: its place among the address's failures in the window
  // (1 to kLimit), or 0 when the address is refused.
  size_t Begin(const std::string& client, GuardClock::time_point now);
  // The attempt begun at `now` succeeded: it is no failure.
  void Succeeded(const std::string& client, GuardClock::time_point now);

 private:
  void Expire(std::deque<GuardClock::time_point>& times, GuardClock::time_point now) const;
  std::mutex mutex_;
  std::unordered_map<std::string, std::deque<GuardClock::time_point>> failures_;
};

// True when the texts are equal; the time taken does not depend on where they differ.
bool EqualsConstantTime(std::string_view a, std::string_view b);

}  // namespace trawlex::remote

/*
 * Tokens from the system's random source name sessions in a bounded, oldest-first table that
 * purges idle entries on each check, and per-address failure times gate login attempts. Begin
 * records an attempt as a failure before the password is checked, and Succeeded must then get the
 * same time point to take it back. Each table guards its state with its own mutex.
 */
#include "trawlex/remote/login_guard.h"

#include <algorithm>
#include <iterator>

#include "platform/net.h"

namespace trawlex::remote {

std::string RandomToken() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  // Each byte gives two digits, high half first: 0x3c becomes "3c", so 16 bytes make 32
  // characters.
  for (unsigned char byte : platform::RandomBytes(16)) {
    token += kHex[byte >> 4];
    token += kHex[byte & 15];
  }
  return token;
}

std::string SessionTable::Create(GuardClock::time_point now) {
  const std::string token = RandomToken();
  std::lock_guard<std::mutex> lock(mutex_);
  if (sessions_.size() >= kMaxSessions) sessions_.pop_front();
  sessions_.push_back({token, now});
  return token;
}

bool SessionTable::IsLive(std::string_view token, GuardClock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(sessions_, [&](const Session& s) { return now - s.last_used >= kSessionIdle; });
  Session* live = nullptr;
  // Every session is compared, without stopping at a match, so the time taken does not show which
  // entry matched.
  for (Session& s : sessions_)
    if (EqualsConstantTime(s.token, token)) live = &s;
  if (live) live->last_used = now;
  return live != nullptr;
}

void SessionTable::End(std::string_view token) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(sessions_, [&](const Session& s) { return s.token == token; });
}

void FailedLogins::Expire(std::deque<GuardClock::time_point>& times,
                          GuardClock::time_point now) const {
  while (!times.empty() && now - times.front() >= kWindow) times.pop_front();
}

size_t FailedLogins::Begin(const std::string& client, GuardClock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only a new address meeting a full map triggers the sweep, which drops addresses whose failures
  // have all expired.
  if (failures_.size() >= kMaxAddresses && !failures_.count(client)) {
    for (auto it = failures_.begin(); it != failures_.end();) {
      Expire(it->second, now);
      it = it->second.empty() ? failures_.erase(it) : std::next(it);
    }
    // Still full of recent guessers: one of them (any) gives way.
    if (failures_.size() >= kMaxAddresses) failures_.erase(failures_.begin());
  }
  std::deque<GuardClock::time_point>& times = failures_[client];
  Expire(times, now);
  if (times.size() >= kLimit) return 0;
  times.push_back(now);
  // With kLimit 10, the tenth attempt in a window returns 10 and the eleventh returns 0 without
  // being recorded.
  return times.size();
}

void FailedLogins::Succeeded(const std::string& client, GuardClock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = failures_.find(client);
  if (found == failures_.end()) return;
  std::deque<GuardClock::time_point>& times = found->second;
  // The newest time equal to `now` is the one Begin pushed; std::next(it).base() turns the reverse
  // iterator into the forward one naming that same element.
  for (auto it = times.rbegin(); it != times.rend(); ++it) {
    if (*it == now) {
      times.erase(std::next(it).base());
      break;
    }
  }
  if (times.empty()) failures_.erase(found);
}

bool EqualsConstantTime(std::string_view a, std::string_view b) {
  const size_t n = std::max(a.size(), b.size());
  // Unequal lengths already count as a mismatch; the shorter text reads as zeros, so the loop
  // length depends only on the longer text.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}

}  // namespace trawlex::remote

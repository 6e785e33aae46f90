// The job queue that several instances share in Redis, as a reliable queue: a job moves from the
// queue to the taking instance's working list (BLMOVE) and leaves it when done; an instance that
// stops renewing its heartbeat has its jobs put back at the head of the queue by any live one.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "trawlex/remote/job_queue.h"

namespace trawlex::remote {

// redis://[user:password@]host[:port][/db]; the port defaults to 6379, the database to 0.
struct RedisAddress {
  std::string host;
  int port = 6379;
  std::string user;
  std::string password;
  int db = 0;
};
// Nothing for another scheme, an empty host or a port or database that is no number in range.
std::optional<RedisAddress> ParseRedisUrl(std::string_view url);

// How long a heartbeat lives, how often it is renewed, and how long another instance must see it
// missing (while itself connected all that time) before it puts the jobs back. An instance cut
// off from Redis reconnects well within the grace time (its back-off ends at kMaxBackoff).
inline constexpr std::chrono::milliseconds kHeartbeatLife{5000};
inline constexpr std::chrono::milliseconds kHeartbeatEvery{1000};
inline constexpr std::chrono::milliseconds kReapGrace{10000};
inline constexpr std::chrono::milliseconds kMaxBackoff{4000};

class RedisConnection;
struct OutageNotice;

class RedisJobQueue final : public JobQueue {
 public:
  // What this instance is doing, for its heartbeat.
  using StatusSource = std::function<InstanceState()>;
  // Starts the heartbeat, which is the first to ask Redis anything.
  RedisJobQueue(const RedisAddress& address, std::string instance, StatusSource status);
  ~RedisJobQueue() override;
  RedisJobQueue(const RedisJobQueue&) = delete;
  RedisJobQueue& operator=(const RedisJobQueue&) = delete;

  bool Push(const RemoteJob& job, std::string& reason) override;
  std::optional<RemoteJob> Take(std::chrono::milliseconds wait) override;
  void Finish(const RemoteJob& job, const FinishedJob& result) override;
  QueueView View() override;
  bool Shared() const override { return true; }

 private:
  void Beat();
  void PutBackJobsOf(const std::string& other);

  std::string instance_;
  StatusSource status_;
  std::unique_ptr<OutageNotice> notice_;  // shared by the connections below, so it outlives them
  // One connection per user: the runner (blocking takes, finishing), the heartbeat thread, and
  // the request handlers (under command_mutex_).
  std::unique_ptr<RedisConnection> runner_, beat_, command_;
  std::mutex command_mutex_;
  std::mutex renew_mutex_;  // one heartbeat written at a time
  std::string taken_;       // the text of the job taken last, as the working list holds it
  bool leftovers_ = false;  // this instance's own working list was put back (runner only)
  // Instances seen without a heartbeat, and since when (heartbeat thread only).
  std::map<std::string, std::chrono::steady_clock::time_point> missing_;
  bool stopping_ = false;  // under mutex_: the heartbeat and a retried Finish end
  std::thread beat_thread_;
};

}  // namespace trawlex::remote

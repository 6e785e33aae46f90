// The queue between the jobs the remote control accepts and the job runner: one small interface,
// kept in this process (LocalJobQueue) or shared by several instances in Redis (RedisJobQueue).
// Each queue owns its lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "trawlex/crawl/run_counts.h"
#include "trawlex/remote/jobs.h"

namespace trawlex::remote {

// What a job or an instance has done, under the names /api/status gives them.
struct JobCounts {
  uint64_t pages_fetched = 0, pages_cached = 0, targets = 0, saved = 0, already_there = 0,
           failed = 0, bytes = 0;
};
// Failed pages and failed targets count together.
JobCounts JobCountsOf(const RunCounts& c);

// What one instance is doing: "idle", "crawling" or "downloading" (a job's crawl is over and its
// files are still coming), the job's start URL, and its counts so far.
struct InstanceState {
  std::string instance;
  std::string state = "idle";
  std::string url;
  JobCounts counts;
};

// A job that is over: who ran it, its summary line, when it ended (seconds since 1970).
struct FinishedJob {
  std::string instance;
  std::string url;
  std::string summary;
  int64_t ended = 0;
};

inline constexpr size_t kFinishedKept = 100;

// Why a job that passed its checks was not queued.
inline constexpr const char* kQueueUnreachable = "the job queue cannot be reached";

// What the status shows of a queue: jobs waiting, instances on a job, and the last finished jobs,
// newest first.
struct QueueView {
  uint64_t length = 0;
  std::vector<InstanceState> running;
  std::vector<FinishedJob> finished;
};

class JobQueue {
 public:
  virtual ~JobQueue() = default;
  // Adds the job at the tail. False, with the reason, when it could not be kept.
  virtual bool Push(const RemoteJob& job, std::string& reason) = 0;
  // The next job once the queue is open, waiting for one at most `wait`. It is this instance's
  // until Finish.
  virtual std::optional<RemoteJob> Take(std::chrono::milliseconds wait) = 0;
  // The job taken last is over.
  virtual void Finish(const RemoteJob& job, const FinishedJob& result) = 0;
  virtual QueueView View() = 0;
  // True when other instances take jobs from it too.
  virtual bool Shared() const = 0;

  // From now on Take hands out jobs; those pushed before waited for it.
  void Open();
  // A Take that waits returns soon (the runner is stopping).
  void Wake();

 protected:
  // Every queue's own lock, and what a waiting Take is woken by besides its jobs.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  bool woken_ = false;
};

// This process's own queue: first in, first out. `status` tells what the runner is on, for the
// view's running job.
class LocalJobQueue final : public JobQueue {
 public:
  using StatusSource = std::function<InstanceState()>;
  explicit LocalJobQueue(StatusSource status = {}) : status_(std::move(status)) {}
  bool Push(const RemoteJob& job, std::string& reason) override;
  std::optional<RemoteJob> Take(std::chrono::milliseconds wait) override;
  void Finish(const RemoteJob& job, const FinishedJob& result) override;
  QueueView View() override;
  bool Shared() const override { return false; }

 private:
  StatusSource status_;
  std::deque<RemoteJob> jobs_;
  std::deque<FinishedJob> finished_;
};

}  // namespace trawlex::remote

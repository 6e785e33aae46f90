// The remote control of a run: the listener, the job runner and the queue between them, and the
// start-up's wait for them once the initial run is over. With a shared queue (JobQueue) the
// instance takes jobs that any instance accepted; with ServerBindPort=0 it is a worker that serves
// no pages at all.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "trawlex/crawl/crawl_context.h"
#include "trawlex/crawl/run_counts.h"
#include "trawlex/remote/http_server.h"
#include "trawlex/remote/job_queue.h"
#include "trawlex/remote/jobs.h"
#include "trawlex/remote/remote_control.h"

namespace trawlex::remote {

// This instance's name: InstanceName, or the host name and the port (a worker: the process id).
std::string InstanceNameOf(const Settings& s);

class RemoteService {
 public:
  // Starts the listener on the address of `ctx`'s settings (unless a worker) and the job runner,
  // which crawls with `ctx` once the queue is open. Jobs submitted before then wait in the queue.
  // Without a login or a password in the settings, with a JobQueue that is no redis:// URL, or as
  // a worker without one, nothing starts: the console and the error file say so, naming the
  // settings file `ini_path`, and the service counts as ended.
  RemoteService(CrawlContext& ctx, const std::string& ini_path,
                const std::string& pages_folder = DefaultPagesFolder(), ServerLimits limits = {});
  // Stops the listener and the runner (after the job it is on) and waits for both.
  ~RemoteService();
  RemoteService(const RemoteService&) = delete;
  RemoteService& operator=(const RemoteService&) = delete;

  // After the initial run and its downloads: opens the queue, starts the jobs waiting in it, and
  // serves until either thread ends (the listener fails) or the run is asked to stop.
  void OpenQueueAndWait();
  // The bound port once listening, 0 before, after a failed bind and for a worker.
  uint16_t port() const { return port_; }

 private:
  enum class Work { kIdle, kCrawling, kDownloading };
  void RunJobs();
  // What the runner is on, for the heartbeat and the status API.
  InstanceState JobState();
  InstanceState SelfState();
  void Ended();
  bool Refuse(const std::string& message);

  CrawlContext& ctx_;
  std::string instance_;
  PublishedSettings published_;
  std::unique_ptr<JobQueue> queue_;
  std::unique_ptr<RemoteControl> control_;
  std::unique_ptr<HttpListener> listener_;
  std::atomic<bool> stop_runner_{false};
  std::atomic<uint16_t> port_{0};
  // The job being run: its URL, the counts when it started, and what it is doing.
  std::mutex job_mutex_;
  std::string job_url_;
  RunCounts job_start_;
  std::atomic<Work> work_{Work::kIdle};
  std::mutex mutex_;
  std::condition_variable ended_cv_;
  bool ended_ = false;
  bool listening_known_ = false;
  std::thread listener_thread_;
  std::thread runner_thread_;
};

}  // namespace trawlex::remote

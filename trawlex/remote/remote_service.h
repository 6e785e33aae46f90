// The remote control of a run: the listener and the job runner threads, the queue between them,
// and the start-up's wait for them once the initial run is over.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "trawlex/crawl/crawl_context.h"
#include "trawlex/remote/http_server.h"
#include "trawlex/remote/jobs.h"
#include "trawlex/remote/remote_control.h"

namespace trawlex::remote {

// Takes queued jobs one after another once woken: applies each job's settings to `ctx` under the
// status lock, logs "REMOTE:" and crawls its URL or its range. Returns when `stop` is set.
void JobRunnerThread(CrawlContext& ctx, JobQueue& queue, const std::atomic<bool>& stop);

class RemoteService {
 public:
  // Starts the listener on the address of `ctx`'s settings and the job runner, which crawls with
  // `ctx` once the queue is open. Jobs submitted before then wait in the queue. Without a login
  // or a password in the settings nothing starts: the console and the error file say so, naming
  // the settings file `ini_path`, and the service counts as ended.
  RemoteService(CrawlContext& ctx, const std::string& ini_path,
                const std::string& pages_folder = DefaultPagesFolder(), ServerLimits limits = {});
  // Stops the listener and the runner (after the job it is on) and waits for both.
  ~RemoteService();
  RemoteService(const RemoteService&) = delete;
  RemoteService& operator=(const RemoteService&) = delete;

  // After the initial run and its downloads: opens the queue, starts the jobs waiting in it, and
  // serves until either thread ends (the listener fails) or the run is asked to stop.
  void OpenQueueAndWait();
  // The bound port once listening, 0 before or after a failed bind.
  uint16_t port() const { return port_; }

 private:
  void Ended();

  CrawlContext& ctx_;
  JobQueue queue_;
  RemoteControl control_;
  HttpListener listener_;
  std::atomic<bool> stop_runner_{false};
  std::atomic<uint16_t> port_{0};
  std::mutex mutex_;
  std::condition_variable ended_cv_;
  bool ended_ = false;
  bool listening_known_ = false;
  std::thread listener_thread_;
  std::thread runner_thread_;
};

}  // namespace trawlex::remote

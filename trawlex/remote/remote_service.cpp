#include "trawlex/remote/remote_service.h"

#include <chrono>
#include <ctime>

#include "common/strings.h"
#include "platform/files.h"
#include "platform/net.h"
#include "platform/process.h"
#include "trawlex/config/run_state.h"
#include "trawlex/crawl/crawler.h"
#include "trawlex/crawl/downloader.h"
#include "trawlex/output/output.h"
#include "trawlex/remote/redis_queue.h"

namespace trawlex::remote {
namespace {

constexpr const char* kDefaultPassword = "mako";
// How long the runner waits for a job before it looks at its stop flag again.
constexpr std::chrono::milliseconds kTakeWait{1000};

// The last start URL, under the status lock the start-up reads it with.
void SetLast(CrawlContext& ctx, const std::string& url) {
  std::lock_guard<std::mutex> lock(g_run.status_lock);
  ctx.settings.Last = url;
}

// Crawls one job's URL, or each URL of its range, as the start URL of a crawl.
void RunJob(CrawlContext& ctx, const RemoteJob& job) {
  if (job.minrange == 0 && job.maxrange == 0) {
    SetLast(ctx, job.url);
    CrawlStartUrl(ctx, job.url);
    return;
  }
  SetLast(ctx, std::string());
  if (job.minrange >= job.maxrange) return;
  for (uint64_t n = job.minrange; n <= job.maxrange; ++n) {
    const std::string url = FormatRangeUrl(job.url, static_cast<uint32_t>(n));
    SetLast(ctx, url);
    CrawlStartUrl(ctx, url);
  }
}

const char* WorkName(int work) {
  return work == 1 ? "crawling" : work == 2 ? "downloading" : "idle";
}

}  // namespace

std::string InstanceNameOf(const Settings& s) {
  if (!s.InstanceName.empty()) return s.InstanceName;
  const long id = s.ServerBindPort > 0 ? s.ServerBindPort : platform::ProcessId();
  return platform::HostName() + ":" + std::to_string(id);
}

RemoteService::RemoteService(CrawlContext& ctx, const std::string& ini_path,
                             const std::string& pages_folder, ServerLimits limits)
    : ctx_(ctx), instance_(InstanceNameOf(ctx.settings)), published_(ctx.settings) {
  const Settings& s = ctx.settings;
  const bool worker = s.ServerBindPort == 0;
  std::optional<RedisAddress> shared;
  if (!s.JobQueue.empty()) {
    shared = ParseRedisUrl(s.JobQueue);
    if (!shared) {
      Refuse(common::Format("JobQueue is no redis://host:port URL: set it right in %s\n",
                            ini_path.c_str()));
      return;
    }
  }
  if (worker && !shared) {
    Refuse(common::Format(
        "A worker (ServerBindPort=0) takes its jobs from a shared queue: set JobQueue in %s\n",
        ini_path.c_str()));
    return;
  }
  // An empty login or password would let anybody in.
  if (!worker && (s.UserLogin.empty() || s.UserPassword.empty())) {
    Refuse(common::Format(
        "Remote control needs a login and a password: set UserLogin and UserPassword in %s\n",
        ini_path.c_str()));
    return;
  }
  if (shared)
    queue_ = std::make_unique<RedisJobQueue>(*shared, instance_, [this] { return JobState(); });
  else
    queue_ = std::make_unique<LocalJobQueue>([this] { return JobState(); });
  runner_thread_ = std::thread([this] {
    RunJobs();
    Ended();
  });
  if (worker) {
    PrintConsole("Worker %s takes jobs from the shared queue\n", instance_.c_str());
    std::lock_guard<std::mutex> lock(mutex_);
    listening_known_ = true;
    return;
  }
  control_ = std::make_unique<RemoteControl>(
      pages_folder, s.UserLogin, s.UserPassword, published_, *queue_,
      [this] { return SelfState(); }, platform::IsLoopbackAddress(s.ServerBindIp));
  listener_ = std::make_unique<HttpListener>(
      [this](std::string_view raw, const std::string& path, const ParamTable& params,
             const std::string& client) {
        return control_->DispatchRequest(raw, path, params, client);
      },
      limits);
  // A status page of an earlier run would show its settings to anybody who asks for the file.
  platform::RemoveFile(pages_folder + "view.htm");
  if (s.UserPassword == kDefaultPassword && !platform::IsLoopbackAddress(s.ServerBindIp)) {
    const std::string warning = common::Format(
        "Remote control on %s:%d uses the default password; set UserPassword in the INI file\n",
        s.ServerBindIp.c_str(), static_cast<int>(s.ServerBindPort));
    PrintConsole("%s", warning.c_str());
    PrintError("%s", warning.c_str());
  }
  const std::string ip = s.ServerBindIp;
  const auto port = static_cast<uint16_t>(s.ServerBindPort & 0xFFFF);
  listener_thread_ = std::thread([this, ip, port] {
    const bool opened = listener_->Open(ip, port);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      port_ = opened ? listener_->port() : 0;
      listening_known_ = true;
    }
    ended_cv_.notify_all();
    if (opened) listener_->Run();
    Ended();
  });
  std::unique_lock<std::mutex> lock(mutex_);
  ended_cv_.wait(lock, [this] { return listening_known_; });
}

bool RemoteService::Refuse(const std::string& message) {
  PrintConsole("%s", message.c_str());
  PrintError("%s", message.c_str());
  ended_ = true;
  return false;
}

RemoteService::~RemoteService() {
  if (listener_) listener_->Stop();
  stop_runner_ = true;
  if (queue_) queue_->Wake();
  if (listener_thread_.joinable()) listener_thread_.join();
  if (runner_thread_.joinable()) runner_thread_.join();
  // The queue's heartbeat asks JobState until the queue is gone: it goes while the rest is here.
  listener_.reset();
  control_.reset();
  queue_.reset();
}

void RemoteService::RunJobs() {
  while (!stop_runner_) {
    std::optional<RemoteJob> job = queue_->Take(kTakeWait);
    if (!job) continue;
    const auto started = std::chrono::steady_clock::now();
    {
      std::lock_guard<std::mutex> lock(job_mutex_);
      job_url_ = job->url;
      job_start_ = CountRun(ctx_);
    }
    work_ = Work::kCrawling;
    g_run.crawl_running = true;
    {
      // The crawl's own record takes the job; the status reads the published copy.
      std::lock_guard<std::mutex> lock(g_run.status_lock);
      ApplyJob(ctx_.settings, *job);
    }
    published_.Publish(ctx_.settings);
    PrintLog("\nREMOTE: %s\n", job->url.c_str());
    RunJob(ctx_, *job);
    // A shared job is done once its files are: an instance that dies before leaves it to another.
    if (queue_->Shared()) {
      work_ = Work::kDownloading;
      WaitAllDownloads();
    }
    RunCounts job_counts;
    {
      std::lock_guard<std::mutex> lock(job_mutex_);
      job_counts = CountsSince(job_start_, CountRun(ctx_));
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::string summary = RunSummary(job_counts, seconds);
    while (!summary.empty() && summary.back() == '\n') summary.pop_back();
    work_ = Work::kIdle;
    queue_->Finish(
        *job, FinishedJob{instance_, job->url, summary, static_cast<int64_t>(std::time(nullptr))});
    g_run.crawl_running = false;
  }
}

InstanceState RemoteService::JobState() {
  InstanceState state;
  state.instance = instance_;
  const Work work = work_;
  state.state = WorkName(static_cast<int>(work));
  if (work != Work::kIdle) {
    std::lock_guard<std::mutex> lock(job_mutex_);
    state.url = job_url_;
    state.counts = JobCountsOf(CountsSince(job_start_, CountRun(ctx_)));
  }
  return state;
}

InstanceState RemoteService::SelfState() {
  InstanceState state;
  state.instance = instance_;
  const Work work = work_;
  // Before the queue opens the initial run may be crawling.
  state.state = work != Work::kIdle   ? WorkName(static_cast<int>(work))
                : g_run.crawl_running ? "crawling"
                                      : "idle";
  {
    std::lock_guard<std::mutex> lock(g_run.status_lock);
    state.url = g_run.current_url;
  }
  state.counts = JobCountsOf(CountRun(ctx_));
  return state;
}

void RemoteService::Ended() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
  }
  ended_cv_.notify_all();
}

void RemoteService::OpenQueueAndWait() {
  if (queue_) queue_->Open();
  std::unique_lock<std::mutex> lock(mutex_);
  // A stopped run stops serving too; the flag is looked at a few times a second.
  while (!ended_cv_.wait_for(lock, std::chrono::milliseconds(200), [this] { return ended_; }))
    if (g_run.stop_requested) return;
}

}  // namespace trawlex::remote

#include "trawlex/remote/remote_service.h"

#include "common/strings.h"
#include "platform/files.h"
#include "platform/net.h"
#include "trawlex/config/run_state.h"
#include "trawlex/crawl/crawler.h"
#include "trawlex/output/output.h"

namespace trawlex::remote {
namespace {

constexpr const char* kDefaultPassword = "mako";

// The last start URL, under the status lock the status page reads it with.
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

}  // namespace

void JobRunnerThread(CrawlContext& ctx, JobQueue& queue, const std::atomic<bool>& stop) {
  for (;;) {
    g_run.job_event.Wait();
    if (stop) return;
    g_run.crawl_running = true;
    while (std::optional<RemoteJob> job = queue.Take()) {
      {
        std::lock_guard<std::mutex> lock(g_run.status_lock);
        ApplyJob(ctx.settings, *job);
      }
      PrintLog("\nREMOTE: %s\n", job->url.c_str());
      RunJob(ctx, *job);
      if (stop) return;
    }
    g_run.crawl_running = false;
  }
}

RemoteService::RemoteService(CrawlContext& ctx, const std::string& ini_path,
                             const std::string& pages_folder, ServerLimits limits)
    : ctx_(ctx),
      control_(pages_folder, ctx.settings.UserLogin, ctx.settings.UserPassword, ctx.settings,
               queue_, platform::IsLoopbackAddress(ctx.settings.ServerBindIp)),
      listener_(
          [this](std::string_view raw, const std::string& path, const ParamTable& params,
                 const std::string& client) {
            return control_.DispatchRequest(raw, path, params, client);
          },
          limits) {
  const Settings& s = ctx.settings;
  // An empty login or password would let anybody in.
  if (s.UserLogin.empty() || s.UserPassword.empty()) {
    const std::string message = common::Format(
        "Remote control needs a login and a password: set UserLogin and UserPassword in %s\n",
        ini_path.c_str());
    PrintConsole("%s", message.c_str());
    PrintError("%s", message.c_str());
    ended_ = true;
    return;
  }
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
    const bool opened = listener_.Open(ip, port);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      port_ = opened ? listener_.port() : 0;
      listening_known_ = true;
    }
    ended_cv_.notify_all();
    if (opened) listener_.Run();
    Ended();
  });
  runner_thread_ = std::thread([this] {
    JobRunnerThread(ctx_, queue_, stop_runner_);
    Ended();
  });
  std::unique_lock<std::mutex> lock(mutex_);
  ended_cv_.wait(lock, [this] { return listening_known_; });
}

RemoteService::~RemoteService() {
  listener_.Stop();
  stop_runner_ = true;
  g_run.job_event.Set();
  if (listener_thread_.joinable()) listener_thread_.join();
  if (runner_thread_.joinable()) runner_thread_.join();
}

void RemoteService::Ended() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
  }
  ended_cv_.notify_all();
}

void RemoteService::OpenQueueAndWait() {
  g_run.remote_queue_open = true;
  g_run.job_event.Set();
  std::unique_lock<std::mutex> lock(mutex_);
  // A stopped run stops serving too; the flag is looked at a few times a second.
  while (!ended_cv_.wait_for(lock, std::chrono::milliseconds(200), [this] { return ended_; }))
    if (g_run.stop_requested) return;
}

}  // namespace trawlex::remote

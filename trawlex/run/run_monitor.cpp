/*
 * Keeps one process-wide record of the current run for watchers on other threads. The run calls
 * MonitorStart, then MonitorPhase and MonitorServer as it moves on, then MonitorFinish, each under
 * the monitor's mutex. TakeRunSnapshot copies the record and, while a context is attached, adds
 * live counts and elapsed seconds. MonitorFinish stores the final counts and detaches the context,
 * so later snapshots show those counts without reading the crawl.
 */
#include "trawlex/run/run_monitor.h"

#include <chrono>
#include <mutex>

#include "trawlex/config/run_state.h"
#include "trawlex/crawl/crawl_context.h"
#include "trawlex/crawl/downloader.h"

namespace trawlex {
namespace {

using Clock = std::chrono::steady_clock;

// The watched run. The context is read only under the lock, and the run lets go of it (under the
// same lock) before it goes.
struct Monitor {
  std::mutex mutex;
  const CrawlContext* ctx = nullptr;
  RunSnapshot last;  // the fields the run sets, and the final counts once finished
  Clock::time_point started = Clock::now();
};

// A function-local static built on first use, so every caller shares one monitor.
Monitor& TheMonitor() {
  static Monitor monitor;
  return monitor;
}

// Page counts come from the context, download counts from the process-wide g_download_counts.
void ReadCounts(const CrawlContext& ctx, RunSnapshot& s) {
  s.pages_fetched = ctx.pages_fetched;
  s.pages_cached = ctx.pages_cached;
  s.targets = ctx.targets_queued;
  s.saved = g_download_counts.saved;
  s.existing = g_download_counts.existing;
  s.failed = g_download_counts.failed;
  s.bytes = g_download_counts.bytes;
}

}  // namespace

RunSnapshot TakeRunSnapshot() {
  Monitor& m = TheMonitor();
  RunSnapshot s;
  {
    std::lock_guard<std::mutex> lock(m.mutex);
    s = m.last;
    if (m.ctx) {
      ReadCounts(*m.ctx, s);
      s.seconds = std::chrono::duration<double>(Clock::now() - m.started).count();
    }
  }
  // The status strings are read only after the monitor's lock is released, under
  // g_run.status_lock, so the two locks are never held together.
  s.stop_requested = g_run.stop_requested;
  std::lock_guard<std::mutex> lock(g_run.status_lock);
  s.current_url = g_run.current_url;
  s.current_page = g_run.current_page;
  s.start_error = g_run.start_error;
  return s;
}

void RequestStop() { g_run.stop_requested = true; }

RunWindowHooks ProgramRunHooks() {
  return RunWindowHooks{TakeRunSnapshot, RequestStop, LogLinesFrom};
}

void MonitorStart(const CrawlContext& ctx, const std::string& start) {
  Monitor& m = TheMonitor();
  std::lock_guard<std::mutex> lock(m.mutex);
  m.ctx = &ctx;
  m.started = Clock::now();
  // Reset, so a new run starts with zero counts and no summary from an earlier one.
  m.last = RunSnapshot{};
  m.last.phase = RunPhase::kCrawling;
  m.last.start = start;
  m.last.out_dir = ctx.settings.OutDir;
}

void MonitorPhase(RunPhase phase) {
  Monitor& m = TheMonitor();
  std::lock_guard<std::mutex> lock(m.mutex);
  m.last.phase = phase;
}

void MonitorServer(const std::string& address) {
  Monitor& m = TheMonitor();
  std::lock_guard<std::mutex> lock(m.mutex);
  m.last.server = address;
}

void MonitorFinish(const std::string& summary, const std::string& offline_copy) {
  Monitor& m = TheMonitor();
  std::lock_guard<std::mutex> lock(m.mutex);
  if (m.ctx) {
    ReadCounts(*m.ctx, m.last);
    m.last.seconds = std::chrono::duration<double>(Clock::now() - m.started).count();
  }
  m.ctx = nullptr;
  m.last.phase = RunPhase::kFinished;
  m.last.summary = summary;
  m.last.offline_copy = offline_copy;
}

}  // namespace trawlex

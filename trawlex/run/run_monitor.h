// What a window (or any other watcher on its own thread) sees of a run while it goes on: a
// snapshot of its counts and state, and the way to ask it to stop.
#pragma once

#include <cstdint>
#include <string>

#include "trawlex/output/output.h"

namespace trawlex {

struct CrawlContext;

enum class RunPhase { kPreparing, kCrawling, kDownloading, kServing, kFinished };

struct RunSnapshot {
  RunPhase phase = RunPhase::kPreparing;
  bool stop_requested = false;
  std::string start;         // the start string
  std::string current_url;   // the start URL being crawled
  std::string current_page;  // the page being fetched
  std::string start_error;   // why the start page could not be fetched; empty when it could
  uint64_t pages_fetched = 0, pages_cached = 0, targets = 0;
  uint64_t saved = 0, existing = 0, failed = 0, bytes = 0;
  double seconds = 0;
  std::string out_dir;       // with its trailing '/'
  std::string server;        // with the remote control listening: "http://IP:PORT/"
  std::string summary;       // once finished: the run's summary line
  std::string offline_copy;  // once finished: the start page's browsable copy, when it exists
};

// A consistent view of the run, from any thread.
RunSnapshot TakeRunSnapshot();

// Asks the run to stop, from any thread: no new page or target is taken, transfers in flight
// end, the remote control stops serving; the run then finishes as usual (End stamp, summary).
void RequestStop();

// What a window in the dialog module calls to watch the run: the program's own functions,
// handed over, since the module carries no engine of its own.
struct RunWindowHooks {
  RunSnapshot (*snapshot)() = nullptr;
  void (*stop)() = nullptr;
  LogTail (*log_lines)(uint64_t from) = nullptr;
};
// The hooks of this program: TakeRunSnapshot, RequestStop and LogLinesFrom.
RunWindowHooks ProgramRunHooks();

// For the run itself (on its own thread): it starts watching `ctx`, moves to another phase,
// names its server, and finishes (the final counts stay in the snapshot).
void MonitorStart(const CrawlContext& ctx, const std::string& start);
void MonitorPhase(RunPhase phase);
void MonitorServer(const std::string& address);
void MonitorFinish(const std::string& summary, const std::string& offline_copy);

}  // namespace trawlex

// What a run (or one remote job of it) did, counted from the crawl and the downloads, and the one
// summary line that tells it.
#pragma once

#include <cstdint>
#include <string>

namespace trawlex {

struct CrawlContext;

struct RunCounts {
  uint64_t pages_fetched = 0;
  uint64_t pages_cached = 0;  // read from an earlier run's cache
  uint64_t pages_again = 0;   // scanned again in this run (another path, a smaller level)
  uint64_t pages_failed = 0;
  uint64_t targets = 0;  // handed over
  uint64_t saved = 0;
  uint64_t existing = 0;
  uint64_t targets_failed = 0;
  uint64_t bytes = 0;
};

// The counts so far, from any thread.
RunCounts CountRun(const CrawlContext& ctx);

// What happened between `before` and `after`, field by field.
RunCounts CountsSince(const RunCounts& before, const RunCounts& after);

// The closing summary of a run: pages fetched, from an earlier run's cache, scanned again and
// failed; targets handed over and what became of them; bytes and the run's time. One console
// line.
std::string RunSummary(const RunCounts& c, double seconds);

}  // namespace trawlex

/*
 * Takes snapshots of the run's counters, with the crawl's page and target counts from the context
 * and the saved, existing, failed and byte counts from the global download counts. Two snapshots
 * subtracted field by field give what one span of the run added. RunSummary turns either kind into
 * the closing console line.
 */
#include "trawlex/crawl/run_counts.h"

#include "common/strings.h"
#include "trawlex/crawl/crawl_context.h"
#include "trawlex/crawl/downloader.h"

namespace trawlex {

RunCounts CountRun(const CrawlContext& ctx) {
  return RunCounts{ctx.pages_fetched,          ctx.pages_cached,         ctx.pages_again,
                   ctx.pages_failed,           ctx.targets_queued,       g_download_counts.saved,
                   g_download_counts.existing, g_download_counts.failed, g_download_counts.bytes};
}

// Pass the earlier snapshot first: every field is unsigned and is computed as after minus before.
RunCounts CountsSince(const RunCounts& before, const RunCounts& after) {
  return RunCounts{after.pages_fetched - before.pages_fetched,
                   after.pages_cached - before.pages_cached,
                   after.pages_again - before.pages_again,
                   after.pages_failed - before.pages_failed,
                   after.targets - before.targets,
                   after.saved - before.saved,
                   after.existing - before.existing,
                   after.targets_failed - before.targets_failed,
                   after.bytes - before.bytes};
}

std::string RunSummary(const RunCounts& c, double seconds) {
  // Under a million bytes the amount is whole kilobytes, otherwise megabytes with one decimal:
  // 999,499 bytes gives "999 kB" and 2,345,678 gives "2.3 MB".
  const std::string amount = c.bytes < 1000000
                                 ? common::Format("%.0f kB", static_cast<double>(c.bytes) / 1e3)
                                 : common::Format("%.1f MB", static_cast<double>(c.bytes) / 1e6);
  // Casts to unsigned long long so each value matches %llu whatever type uint64_t is.
  auto n = [](uint64_t v) { return static_cast<unsigned long long>(v); };
  return common::Format(
      "Done: %llu pages fetched, %llu from an earlier run's cache, %llu scanned again, %llu "
      "failed; %llu targets handed over: %llu saved, %llu already there, %llu failed%s; %s in "
      "%.1f s\n",
      n(c.pages_fetched), n(c.pages_cached), n(c.pages_again), n(c.pages_failed), n(c.targets),
      n(c.saved), n(c.existing), n(c.targets_failed),
      c.pages_failed + c.targets_failed ? " (see errors.txt)" : "", amount.c_str(), seconds);
}

}  // namespace trawlex

// Pages fetched ahead of the crawl on several connections, handed to the one crawl thread in the
// order it asks for them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "trawlex/transfer/transfer.h"

namespace trawlex {

// What fetching an uncached page gave: the page check's answer when one was asked, then the GET
// (made only when the check did not rule the page out).
struct PageFetch {
  bool html = true;         // the check's verdict: fetch it as a page
  bool unanswered = false;  // the check was not answered in time
  bool fetched = false;     // the GET was made
  int result = 0;           // of the GET
  std::string bytes;
  TransferReport report;
};

// Asked once per page URL: true to fetch it. The page is fetched unless its server names another
// media type than text/html; a failed query lets the fetch report its own error.
// `report` learns whether the server did not answer in time.
bool PageCheck(std::string_view url, const TransferOptions& transfer,
               TransferReport* report = nullptr);

// The check (with `check`) and then, with `get`, the GET of `url`. Safe on any thread.
PageFetch FetchPage(const std::string& url, const TransferOptions& options, bool check,
                    bool get = true);

// Worker threads that run FetchPage ahead of the crawl. The crawl asks for the sub-pages of each
// page it scans; they are fetched in depth-first order (a later batch before the rest of an
// earlier one). The pages waiting to be taken and the bodies being received share `byte_cap`
// bytes: no fetch starts while they hold it, and a fetch whose body would pass it ends (the crawl
// fetches that page itself when it reaches it), unless it is the only one under way: one page is
// always allowed, so the most held is the cap plus one page.
class PagePrefetcher {
 public:
  struct Request {
    std::string url;
    bool check;
    TransferOptions options;
  };

  PagePrefetcher(size_t threads, size_t byte_cap);
  ~PagePrefetcher();  // stops the workers; fetches under way end first
  PagePrefetcher(const PagePrefetcher&) = delete;
  PagePrefetcher& operator=(const PagePrefetcher&) = delete;

  // Queues the pages in the order given, ahead of everything queued before. A URL already asked
  // for stays as it is.
  void Ask(std::vector<Request> batch);

  // The fetch of `url` asked with the same `check`: waits while it is under way. None when it was
  // not asked for (or with another check) or has not started yet; the caller then fetches it
  // itself. Either way the URL is no longer held.
  std::optional<PageFetch> Take(const std::string& url, bool check);

  // Drops everything asked for and fetched: a page fetched ahead but never reached is never
  // cached. Fetches under way finish and are dropped.
  void Clear();

  // The most bytes held at once (pages waiting and bodies being received), for tests.
  size_t PeakBytes();

 private:
  enum class State { kQueued, kRunning, kDone };
  struct Entry {
    uint64_t id;
    bool check;
    State state;
    TransferOptions options;
    PageFetch fetch;
  };
  void Work();
  // No room for another page body (under lock_).
  bool BudgetFull() const { return held_bytes_ + in_flight_bytes_ >= byte_cap_; }

  std::mutex lock_;
  std::condition_variable work_;   // workers: something to fetch, or room to hold it
  std::condition_variable done_;   // the crawl thread: a fetch it waits for has ended
  std::deque<std::string> queue_;  // URLs in the order to fetch them
  std::unordered_map<std::string, Entry> entries_;  // every URL asked for and not yet taken
  size_t held_bytes_ = 0;                           // of fetches done and not taken
  size_t in_flight_bytes_ = 0;                      // buffers of fetches under way
  size_t peak_bytes_ = 0;
  const size_t byte_cap_;
  uint64_t next_id_ = 0;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace trawlex

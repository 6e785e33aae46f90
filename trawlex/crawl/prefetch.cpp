#include "trawlex/crawl/prefetch.h"

#include <algorithm>

#include "trawlex/links/classify.h"

namespace trawlex {

bool PageCheck(std::string_view url, const TransferOptions& transfer, TransferReport* report) {
  std::string type;
  if (QueryContentType(std::string(url), type, transfer, report) != 0) return true;
  return IsHtmlType(type);
}

PageFetch FetchPage(const std::string& url, const TransferOptions& options, bool check, bool get) {
  PageFetch f;
  if (check) {
    TransferReport report;
    f.html = PageCheck(url, options, &report);
    f.unanswered = report.timed_out;
    if (!f.html || f.unanswered) return f;
  }
  if (!get) return f;
  f.fetched = true;
  f.result = DownloadToMemory(url, f.bytes, options, &f.report);
  return f;
}

PagePrefetcher::PagePrefetcher(size_t threads, size_t byte_cap) : byte_cap_(byte_cap) {
  for (size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { Work(); });
}

PagePrefetcher::~PagePrefetcher() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
  }
  work_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void PagePrefetcher::Ask(std::vector<Request> batch) {
  size_t added = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::string> fresh;
    for (Request& r : batch) {
      if (entries_.count(r.url)) continue;
      entries_.emplace(r.url, Entry{next_id_++, r.check, State::kQueued, std::move(r.options), {}});
      fresh.push_back(std::move(r.url));
    }
    queue_.insert(queue_.begin(), fresh.begin(), fresh.end());
    added = fresh.size();
  }
  // One worker per new page: a page usually brings one or two, and waking all eight for them
  // cost more than the fetches.
  for (size_t i = 0; i < std::min(added, workers_.size()); ++i) work_.notify_one();
}

void PagePrefetcher::Work() {
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    work_.wait(guard, [this] { return stop_ || (!queue_.empty() && !BudgetFull()); });
    if (stop_) return;
    const std::string url = std::move(queue_.front());
    queue_.pop_front();
    auto it = entries_.find(url);
    if (it == entries_.end() || it->second.state != State::kQueued) continue;  // taken or cleared
    it->second.state = State::kRunning;
    const uint64_t id = it->second.id;
    const bool check = it->second.check;
    TransferOptions options = it->second.options;
    // The body's buffer counts while it is received: several large pages at once stay within
    // the budget.
    size_t mine = 0;
    options.hold_memory = [this, &mine](size_t more) {
      std::lock_guard<std::mutex> hold(lock_);
      // One page is always allowed: the fetch that holds the only bytes in the budget may grow
      // past it. Counting running fetches instead let several large ones refuse each other.
      const size_t others = held_bytes_ + in_flight_bytes_ - mine;
      if (others > 0 && others + mine + more > byte_cap_) return false;
      in_flight_bytes_ += more;
      mine += more;
      peak_bytes_ = std::max(peak_bytes_, held_bytes_ + in_flight_bytes_);
      return true;
    };
    guard.unlock();
    PageFetch fetch = FetchPage(url, options, check);
    guard.lock();
    const bool was_full = BudgetFull();
    in_flight_bytes_ -= mine;
    it = entries_.find(url);
    if (it != entries_.end() && it->second.id == id) {
      if (fetch.result == kMemoryRefused) {
        entries_.erase(it);  // not fetched ahead after all: the crawl fetches it
      } else {
        held_bytes_ += fetch.bytes.size();
        it->second.fetch = std::move(fetch);
        it->second.state = State::kDone;
      }
    }
    // Only the crawl waits for results. This worker looks for more work itself, and wakes the
    // others only when its end made room for them: waking them all after every fetch cost more
    // than the fetches.
    done_.notify_all();
    if (was_full && !BudgetFull()) work_.notify_all();
  }
}

std::optional<PageFetch> PagePrefetcher::Take(const std::string& url, bool check) {
  std::unique_lock<std::mutex> guard(lock_);
  auto it = entries_.find(url);
  if (it == entries_.end()) return std::nullopt;
  const uint64_t id = it->second.id;
  if (it->second.check != check || it->second.state == State::kQueued) {
    const bool was_full = BudgetFull();
    if (it->second.state == State::kDone) held_bytes_ -= it->second.fetch.bytes.size();
    entries_.erase(it);  // a queued copy is skipped by the workers
    const bool wake = was_full && !BudgetFull();
    guard.unlock();
    if (wake) work_.notify_all();
    return std::nullopt;
  }
  done_.wait(guard, [&] {
    auto found = entries_.find(url);
    return found == entries_.end() || found->second.id != id || found->second.state == State::kDone;
  });
  it = entries_.find(url);
  if (it == entries_.end() || it->second.id != id) return std::nullopt;
  PageFetch fetch = std::move(it->second.fetch);
  const bool was_full = BudgetFull();
  held_bytes_ -= fetch.bytes.size();
  entries_.erase(it);
  // Workers wait for room only when the budget was spent.
  const bool wake = was_full && !BudgetFull();
  guard.unlock();
  if (wake) work_.notify_all();
  return fetch;
}

size_t PagePrefetcher::PeakBytes() {
  std::lock_guard<std::mutex> guard(lock_);
  return peak_bytes_;
}

void PagePrefetcher::Clear() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    queue_.clear();
    entries_.clear();
    held_bytes_ = 0;
  }
  work_.notify_all();
  done_.notify_all();
}

}  // namespace trawlex

/*
 * Implements the in-process job queue and the Open and Wake signals of every JobQueue, all guarded
 * by the base class's mutex_ and changed_.
 */
#include "trawlex/remote/job_queue.h"

namespace trawlex::remote {

// For example, 3 failed pages and 2 failed targets give failed 5; existing is reported as
// already_there.
JobCounts JobCountsOf(const RunCounts& c) {
  return JobCounts{c.pages_fetched, c.pages_cached, c.targets,
                   c.saved,         c.existing,     c.pages_failed + c.targets_failed,
                   c.bytes};
}

bool LocalJobQueue::Push(const RemoteJob& job, std::string&) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(job);
  }
  changed_.notify_all();
  return true;
}

std::optional<RemoteJob> LocalJobQueue::Take(std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A Wake ends the wait even with no jobs, and the Take that sees woken_ clears it. A closed
  // queue hands out nothing, even with jobs waiting.
  changed_.wait_for(lock, wait, [this] { return woken_ || (open_ && !jobs_.empty()); });
  woken_ = false;
  if (!open_ || jobs_.empty()) return std::nullopt;
  RemoteJob job = std::move(jobs_.front());
  jobs_.pop_front();
  return job;
}

void LocalJobQueue::Finish(const RemoteJob&, const FinishedJob& result) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Newest first: the 101st entry pushes out the oldest.
  finished_.push_front(result);
  if (finished_.size() > kFinishedKept) finished_.pop_back();
}

QueueView LocalJobQueue::View() {
  QueueView view;
  // status_ runs before mutex_ is locked. An idle runner adds no running entry.
  if (status_) {
    InstanceState state = status_();
    if (state.state != "idle") view.running.push_back(std::move(state));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  view.length = jobs_.size();
  view.finished.assign(finished_.begin(), finished_.end());
  return view;
}

void JobQueue::Open() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
  }
  changed_.notify_all();
}

void JobQueue::Wake() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    woken_ = true;
  }
  changed_.notify_all();
}

}  // namespace trawlex::remote

// The status line of a run on a terminal: one line at the bottom, redrawn in place at most ten
// times a second, with the console's lines scrolling above it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

#include "trawlex/run/run_monitor.h"

namespace trawlex {

// "[12 pages, 30 saved, 1 failed, 2.4 MB, 810 kB/s, 0:03] http://host/page" cut to `columns`
// minus one (a full line would wrap on some terminals).
std::string StatusText(const RunSnapshot& s, size_t columns);

class StatusLine {
 public:
  // Shows the line only when `show`; otherwise the object does nothing. Made before the run's
  // threads start and gone after they ended: it takes over the console while it lives.
  explicit StatusLine(bool show);
  ~StatusLine();
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

 private:
  void Run();
  void Write(std::string_view text);  // what the console prints, under lock_

  bool shown_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool mid_line_ = false;  // the console's last text did not end its line: no status below it
  bool drawn_ = false;     // the status line is on the screen
  std::string text_;
  std::thread thread_;
};

}  // namespace trawlex

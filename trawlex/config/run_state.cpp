#include "trawlex/config/run_state.h"

namespace trawlex {

RunState g_run;

void ResetRunState() {
  g_run.run_mode = kRunSingleUrl;
  g_run.current_url.clear();
  g_run.current_page.clear();
  g_run.crawl_running = false;
  g_run.stop_requested = false;
  g_run.start_error.clear();
  g_run.list_line_counter = 0;
}

void SetCurrentUrl(const std::string& url) {
  std::lock_guard<std::mutex> lock(g_run.status_lock);
  g_run.current_url = url.substr(0, kCurrentUrlMax);
}

void SetCurrentPage(const std::string& url) {
  std::lock_guard<std::mutex> lock(g_run.status_lock);
  g_run.current_page = url.substr(0, kCurrentUrlMax);
}

void SetStartError(const std::string& error) {
  std::lock_guard<std::mutex> lock(g_run.status_lock);
  g_run.start_error = error;
}

}  // namespace trawlex

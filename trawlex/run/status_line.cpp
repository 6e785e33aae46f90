/*
 * Keeps one status line at the bottom of a terminal while console output scrolls above it. The
 * constructor routes console text through Write and starts a thread that runs Run. Run rebuilds
 * the text from a run snapshot about every 100 ms and redraws it, except while the console is
 * mid-line. Write erases the line, prints the console text, then redraws the last status text
 * below it. lock_ guards text_, mid_line_, drawn_ and stop_; the destructor stops and joins the
 * thread before it detaches the console sink.
 */
#include "trawlex/run/status_line.h"

#include <chrono>

#include "common/strings.h"
#include "platform/console.h"
#include "platform/terminal.h"

namespace trawlex {
namespace {

// Below 1e6 bytes shows whole kB; for example, 2,400,000 bytes gives "2.4 MB".
std::string Amount(double bytes) {
  if (bytes < 1e6) return common::Format("%.0f kB", bytes / 1e3);
  if (bytes < 1e9) return common::Format("%.1f MB", bytes / 1e6);
  return common::Format("%.2f GB", bytes / 1e9);
}

// Carriage return, then the terminal escape that clears to the end of the line.
constexpr char kEraseLine[] = "\r\x1b[K";

}  // namespace

std::string StatusText(const RunSnapshot& s, size_t columns) {
  const auto seconds = static_cast<uint64_t>(s.seconds);
  // With zero elapsed seconds the rate is 0, so nothing divides by zero.
  const double rate = s.seconds > 0 ? static_cast<double>(s.bytes) / s.seconds : 0;
  std::string text = common::Format(
      "[%llu pages, %llu saved, %llu failed, %s, %s/s, %llu:%02llu] ",
      static_cast<unsigned long long>(s.pages_fetched + s.pages_cached),
      static_cast<unsigned long long>(s.saved), static_cast<unsigned long long>(s.failed),
      Amount(static_cast<double>(s.bytes)).c_str(), Amount(rate).c_str(),
      static_cast<unsigned long long>(seconds / 60), static_cast<unsigned long long>(seconds % 60));
  text += s.current_page.empty() ? s.current_url : s.current_page;
  // A width of 0 or 1 still leaves room for one character.
  const size_t room = columns > 1 ? columns - 1 : 1;
  if (text.size() > room) text.resize(room);
  return text;
}

StatusLine::StatusLine(bool show) : shown_(show) {
  if (!shown_) return;
  platform::SetConsoleSink([this](std::string_view text) { Write(text); });
  thread_ = std::thread([this] { Run(); });
}

StatusLine::~StatusLine() {
  if (!shown_) return;
  {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  // The join comes before the sink is removed, so Run cannot redraw after the final erase.
  thread_.join();
  platform::SetConsoleSink(nullptr);
  if (drawn_) platform::ConsoleWriteRaw(kEraseLine);
}

void StatusLine::Write(std::string_view text) {
  std::lock_guard<std::mutex> guard(lock_);
  if (drawn_) platform::ConsoleWriteRaw(kEraseLine);
  drawn_ = false;
  platform::ConsoleWriteRaw(text);
  // Empty text leaves mid_line_ as it was.
  if (!text.empty()) mid_line_ = text.back() != '\n';
  if (!mid_line_ && !text_.empty()) {
    platform::ConsoleWriteRaw(text_);
    drawn_ = true;
  }
}

void StatusLine::Run() {
  std::unique_lock<std::mutex> guard(lock_);
  while (!stop_) {
    guard.unlock();
    // The snapshot takes the monitor's locks: never under our own.
    const std::string text =
        StatusText(TakeRunSnapshot(), static_cast<size_t>(platform::TerminalColumns()));
    guard.lock();
    text_ = text;
    if (!mid_line_) {
      platform::ConsoleWriteRaw(std::string(kEraseLine) + text_);
      drawn_ = true;
    }
    wake_.wait_for(guard, std::chrono::milliseconds(100), [this] { return stop_; });
  }
}

}  // namespace trawlex

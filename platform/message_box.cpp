/*
 * Routes every box either to the sink set by SetMessageBoxSink or to standard error, counting each
 * one. The sink and the program name are copied under one mutex and used after it is released, so
 * a sink may show boxes itself or replace the sink without deadlocking.
 */
#include "platform/message_box.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>

namespace platform {
namespace {
std::mutex g_box_lock;
MessageBoxSink g_box_sink;
std::atomic<int> g_box_count{0};
std::string g_program_name = "trawlex";  // under g_box_lock
}  // namespace

void ShowMessageBox(const std::string& text, const std::string& caption) {
  // Counted before the sink is chosen, so boxes taken by a sink count too.
  ++g_box_count;
  MessageBoxSink sink;
  std::string name;
  {
    std::lock_guard<std::mutex> lock(g_box_lock);
    sink = g_box_sink;
    name = g_program_name;
  }
  if (sink) {
    sink(text, caption);
    return;
  }
  if (caption.empty())
    std::fprintf(stderr, "%s: %s\n", name.c_str(), text.c_str());
  else
    std::fprintf(stderr, "%s: [%s] %s\n", name.c_str(), caption.c_str(), text.c_str());
  std::fflush(stderr);
}

void SetProgramName(const std::string& name) {
  std::lock_guard<std::mutex> lock(g_box_lock);
  g_program_name = name;
}

void SetMessageBoxSink(MessageBoxSink sink) {
  std::lock_guard<std::mutex> lock(g_box_lock);
  g_box_sink = std::move(sink);
}

int MessageBoxCount() { return g_box_count.load(); }
void ResetMessageBoxCount() { g_box_count = 0; }

}  // namespace platform

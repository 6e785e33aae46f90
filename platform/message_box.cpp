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
}  // namespace

void ShowMessageBox(const std::string& text, const std::string& caption) {
  ++g_box_count;
  MessageBoxSink sink;
  {
    std::lock_guard<std::mutex> lock(g_box_lock);
    sink = g_box_sink;
  }
  if (sink) {
    sink(text, caption);
    return;
  }
  if (caption.empty())
    std::fprintf(stderr, "trawlex: %s\n", text.c_str());
  else
    std::fprintf(stderr, "trawlex: [%s] %s\n", caption.c_str(), text.c_str());
  std::fflush(stderr);
}

void SetMessageBoxSink(MessageBoxSink sink) {
  std::lock_guard<std::mutex> lock(g_box_lock);
  g_box_sink = std::move(sink);
}

int MessageBoxCount() { return g_box_count.load(); }
void ResetMessageBoxCount() { g_box_count = 0; }

}  // namespace platform

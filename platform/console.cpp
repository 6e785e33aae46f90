#include "platform/console.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform {
namespace {
// Set before any thread writes; callers serialise writes with their own lock.
std::function<void(std::string_view)> g_console_sink;
}  // namespace

void ConsoleWrite(std::string_view text) {
  if (g_console_sink) {
    g_console_sink(text);
    return;
  }
  ConsoleWriteRaw(text);
}

void ConsoleWriteRaw(std::string_view text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // write errors on the console are ignored
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void SetConsoleSink(std::function<void(std::string_view)> sink) {
  g_console_sink = std::move(sink);
}

}  // namespace platform

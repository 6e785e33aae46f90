#include "trawlex/output/output.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>

#include "common/strings.h"
#include "platform/console.h"
#include "platform/files.h"

namespace trawlex {
namespace {

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// The last lines of log.txt for a window: appended under the output lock, read under its own lock
// only, so a reader never holds up a writer for more than a copy of the lines it asks for.
struct Tail {
  std::mutex lock;
  std::deque<std::string> lines;  // complete lines, oldest first
  uint64_t first = 0;             // the number of lines.front() (lines before it are dropped)
  std::string partial;            // the line being written
  std::atomic<bool> kept{false};  // only a run that a window watches keeps its lines

  void Add(std::string_view text) {
    if (!kept) return;
    std::lock_guard<std::mutex> guard(lock);
    for (size_t start = 0; start < text.size();) {
      const size_t end = text.find('\n', start);
      if (end == std::string_view::npos) {
        partial.append(
            text.substr(start).substr(0, kLogLineMax - std::min(kLogLineMax, partial.size())));
        break;
      }
      partial.append(text.substr(start, end - start)
                         .substr(0, kLogLineMax - std::min(kLogLineMax, partial.size())));
      lines.push_back(std::move(partial));
      partial.clear();
      if (lines.size() > kLogTailLines) {
        lines.pop_front();
        ++first;
      }
      start = end + 1;
    }
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(lock);
    lines.clear();
    partial.clear();
    first = 0;
  }
};

// The output state: the three files and the lock that serialises every writer.
struct Output {
  std::mutex lock;
  File log;
  File errors;
  File list;
  std::atomic<bool> quiet{false};
  Tail tail;
};
Output g_out;

constexpr size_t kConsoleCut = 255;

void ToConsole(const std::string& text) {
  platform::ConsoleWrite(std::string_view(text).substr(0, kConsoleCut));
}

// Close-on-exec: an external downloader must not inherit the output files.
File OpenForWriting(const std::string& path) { return File(std::fopen(path.c_str(), "wbe")); }
File OpenForAdding(const std::string& path) { return File(std::fopen(path.c_str(), "abe")); }

}  // namespace

void PrintConsole(const char* format, ...) {
  if (g_out.quiet) return;
  va_list args;
  va_start(args, format);
  std::string text = common::VFormat(format, args);
  va_end(args);
  std::lock_guard<std::mutex> lock(g_out.lock);
  ToConsole(text);
}

namespace {

// Writes one message to an output file (and the console) under the output lock, flushed before
// the lock goes so the file is complete up to the last message.
void WriteMessage(const File& file, bool console, const char* format, va_list args) {
  std::string text = common::VFormat(format, args);
  std::lock_guard<std::mutex> lock(g_out.lock);
  std::fwrite(text.data(), 1, text.size(), file.get());
  if (&file == &g_out.log) g_out.tail.Add(text);
  if (console) ToConsole(text);
  std::fflush(file.get());
}

}  // namespace

void PrintLog(const char* format, ...) {
  if (!g_out.log) return;
  va_list args;
  va_start(args, format);
  WriteMessage(g_out.log, !g_out.quiet, format, args);
  va_end(args);
}

void PrintLogLines(const std::string& lines) {
  if (!g_out.log) return;
  std::lock_guard<std::mutex> lock(g_out.lock);
  std::fwrite(lines.data(), 1, lines.size(), g_out.log.get());
  g_out.tail.Add(lines);
  if (!g_out.quiet) {
    for (size_t start = 0; start < lines.size();) {
      size_t end = lines.find('\n', start);
      end = end == std::string::npos ? lines.size() : end + 1;
      ToConsole(lines.substr(start, end - start));
      start = end;
    }
  }
  std::fflush(g_out.log.get());
}

void PrintError(const char* format, ...) {
  if (!g_out.errors) return;
  va_list args;
  va_start(args, format);
  WriteMessage(g_out.errors, false, format, args);
  va_end(args);
}

void SetConsoleQuiet(bool quiet) { g_out.quiet = quiet; }

void KeepLogTail(bool keep) { g_out.tail.kept = keep; }

LogTail LogLinesFrom(uint64_t from) {
  Tail& t = g_out.tail;
  std::lock_guard<std::mutex> guard(t.lock);
  LogTail part;
  const uint64_t end = t.first + t.lines.size();
  part.next = end;
  part.dropped = from < t.first ? t.first - from : 0;
  for (uint64_t n = std::max(from, t.first); n < end; ++n)
    part.lines.push_back(t.lines[n - t.first]);
  return part;
}

void OpenOutputFiles(const OutputOptions& options) {
  g_out.quiet = options.quiet;
  const std::string& dir = options.dir;
  File log = OpenForWriting(dir + "log.txt");
  File errors = OpenForWriting(dir + "errors.txt");
  File list = options.list_file ? OpenForAdding(dir + "list.txt") : File();
  g_out.tail.Clear();
  std::lock_guard<std::mutex> lock(g_out.lock);
  g_out.log = std::move(log);
  g_out.errors = std::move(errors);
  g_out.list = std::move(list);
}

bool IsLogOpen() {
  std::lock_guard<std::mutex> lock(g_out.lock);
  return g_out.log != nullptr;
}

void CloseOutputFiles() {
  std::lock_guard<std::mutex> lock(g_out.lock);
  g_out.list.reset();
  g_out.log.reset();
  g_out.errors.reset();
}

void RestartListFile() {
  if (!g_out.list) return;
  std::fflush(g_out.list.get());
  (void)platform::EmptyFile(fileno(g_out.list.get()));
}

void WriteListLine(const std::string& url) {
  if (!g_out.list) return;
  std::fprintf(g_out.list.get(), "%s\n", url.c_str());
  std::fflush(g_out.list.get());
}

std::string FormatRunStamp(const platform::LocalTime& t, bool start) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const char* day = kDays[t.weekday % 7];
  const char* month = kMonths[(t.month + 11) % 12];
  if (start)
    return common::Format("\n%s %s %d %d:%02d:%02d %d -> Start\n", day, month, t.day, t.hour,
                          t.minute, t.second, t.year);
  return common::Format("%s %s %d %d:%02d:%02d %d -> End\n", day, month, t.day, t.hour, t.minute,
                        t.second, t.year);
}

void WriteRunStamp(bool start) {
  std::string line = FormatRunStamp(platform::LocalNow(), start);
  PrintLog("%s", line.c_str());
  PrintError("%s", line.c_str());
}

}  // namespace trawlex

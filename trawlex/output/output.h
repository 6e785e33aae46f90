// Console and log output: the three writers under one output lock, and the output files.
#pragma once

#include <string>
#include <vector>

#include "platform/clock.h"

namespace trawlex {

// Where and how the writers write; set by start-up from the settings.
struct OutputOptions {
  std::string dir;         // the output folder, with its trailing '/'
  bool quiet = false;      // nothing on the console
  bool list_file = false;  // list.txt too (DownloadType 1), opened to add to
};

// Console only, unless quiet; at most the first 255 characters of the text.
void PrintConsole(const char* format, ...) __attribute__((format(printf, 1, 2)));
// log.txt when it is open, and the console too unless quiet.
void PrintLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Several whole lines as PrintLog would write them one by one: one write to log.txt, and on the
// console each line cut as its own message.
void PrintLogLines(const std::string& lines);
// errors.txt when it is open.
void PrintError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Takes the options, then creates (truncates) log.txt, errors.txt and, when asked, list.txt in
// their folder. A file that cannot be created stays closed and its writer silent.
void OpenOutputFiles(const OutputOptions& options);
// Only the console switch, for messages before the files open.
void SetConsoleQuiet(bool quiet);

// The last lines written to log.txt, kept for a window to show while the run goes on.
inline constexpr size_t kLogTailLines = 1000;
inline constexpr size_t kLogLineMax = 2000;  // a longer line is kept cut
struct LogTail {
  std::vector<std::string> lines;  // complete lines, from the first asked for that is still kept
  uint64_t next = 0;               // the number the next line will have
  uint64_t dropped = 0;            // lines asked for that were no longer kept
};
// The log's complete lines from line number `from` (0: the first of the run) on. Kept only after
// KeepLogTail(true), so a run nobody watches copies no lines.
LogTail LogLinesFrom(uint64_t from);
void KeepLogTail(bool keep);
// Closes list, log and error file, in that order.
void CloseOutputFiles();
// True when log.txt is open.
bool IsLogOpen();

// Empties list.txt. It is opened to add to, so that a continued URL list keeps the lines of its
// first run; every other run starts it over with this.
void RestartListFile();

// Writes one line to list.txt and flushes it; only the crawling thread calls this.
void WriteListLine(const std::string& url);

// The Start or End stamp line of a run for the given local time.
std::string FormatRunStamp(const platform::LocalTime& t, bool start);
// Writes the stamp for now through PrintLog and PrintError.
void WriteRunStamp(bool start);

}  // namespace trawlex

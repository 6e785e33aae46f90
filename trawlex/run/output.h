// Console and log output: the three writers under one output lock, and the output files.
#pragma once

#include <string>

#include "platform/clock.h"

namespace trawlex {

// Console only, unless Quiet; at most the first 255 characters of the text.
void PrintConsole(const char* format, ...) __attribute__((format(printf, 1, 2)));
// log.txt when it is open, and the console too unless Quiet.
void PrintLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// errors.txt when it is open.
void PrintError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Creates (truncates) log.txt, errors.txt and, with DownloadType 1, list.txt in OutDir. A file
// that cannot be created stays closed and its writer silent.
void OpenOutputFiles();
// Closes list, log and error file, in that order.
void CloseOutputFiles();

// Writes one line to list.txt and flushes it; only the crawling thread calls this.
void WriteListLine(const std::string& url);

// The Start or End stamp line of a run for the given local time.
std::string FormatRunStamp(const platform::LocalTime& t, bool start);
// Writes the stamp for now through PrintLog and PrintError.
void WriteRunStamp(bool start);

}  // namespace trawlex

// Remote jobs: the record an add-URL form becomes, the queue the job runner takes them from, and
// what a job changes in the settings it runs with.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "common/strings.h"
#include "trawlex/config/settings.h"

namespace trawlex::remote {

// One submitted site or URL range with the settings that came with it; absent form fields stay
// 0 or unset.
struct RemoteJob {
  std::string url;  // with a range, a template holding one integer conversion
  std::string extensions;
  std::optional<std::string> include;
  std::optional<std::string> exclude;
  int32_t recursion = 0;
  int32_t randwait = 0;
  int32_t minrand = 0;
  int32_t maxrand = 0;
  int32_t extrascan = 0;
  int32_t browsablecopy = 0;
  int32_t cgitreattype = 0;
  uint32_t minrange = 0;
  uint32_t maxrange = 0;                // form field "maxrage"
  std::optional<int32_t> externaldown;  // absent: the downloads stay as they are
};

// First in, first out, under the run's job lock. A job pushed while the queue is open wakes the
// job runner; before that, jobs wait for the start-up to open it.
class JobQueue {
 public:
  void Push(RemoteJob job);
  std::optional<RemoteJob> Take();

 private:
  std::deque<RemoteJob> jobs_;
};

// Longest text a range URL is formatted to.
inline constexpr size_t kRangeUrlMax = 999;

// True for a template with exactly one integer conversion (%d, %i or %u with optional flags,
// width and precision); "%%" is a plain '%'.
bool IsRangeTemplate(std::string_view url);

// The template with `number` in its conversion, cut to kRangeUrlMax characters. The template
// must pass IsRangeTemplate.
std::string FormatRangeUrl(std::string_view url, uint32_t number);

// A job's extension, include or exclude text as a list: split at ',', '+' and blank.
common::StringList SplitJobList(std::string_view text);

// Makes `s` the settings of the job: extension, include and exclude texts and lists (split at
// ',', '+' and blank; ".css" added for a browsable copy; an absent include or exclude is no
// list), the switches and waits, and the external downloader when the job asks for it (an
// explicit 0 goes back from it to the download threads). Other settings stay as they are.
void ApplyJob(Settings& s, const RemoteJob& job);

}  // namespace trawlex::remote

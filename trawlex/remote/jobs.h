// Remote jobs: the record an add-URL form becomes, its range URLs, and what a job changes in the
// settings it runs with.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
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
  std::string id;  // set when queued: tells two equal jobs apart in a shared queue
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

// The settings the job runner crawls with, as the status page shows them. Each job publishes a
// new record; a reader gets the one in force, whole, under a lock of its own.
class PublishedSettings {
 public:
  explicit PublishedSettings(const Settings& initial)
      : current_(std::make_shared<const Settings>(initial)) {}
  std::shared_ptr<const Settings> Get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return current_;
  }
  void Publish(const Settings& s) {
    auto next = std::make_shared<const Settings>(s);
    std::lock_guard<std::mutex> lock(mutex_);
    current_ = std::move(next);
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const Settings> current_;
};

}  // namespace trawlex::remote

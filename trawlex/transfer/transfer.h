// Every network transfer of the crawler, over the libcurl easy interface.
//
// Results: 0 for success, -1 when no handle can be made or the local file cannot be opened,
// kRedirectRefused when a redirection was not allowed, otherwise the libcurl code of the failed
// transfer. Safe to call from several threads at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/strings.h"
#include "trawlex/config/settings.h"

namespace trawlex {

// A redirection whose new location the options' allow_redirect refused.
inline constexpr int kRedirectRefused = -2;
// A file transfer that passed max_file_bytes, or the free-space floor: ended, nothing saved.
inline constexpr int kFileTooLarge = -3;
inline constexpr int kFreeSpaceLow = -4;
// A memory transfer whose buffer could not grow (TransferOptions::hold_memory said no).
inline constexpr int kMemoryRefused = -5;
// libcurl's code for a server that did not answer in time.
inline constexpr int kTransferTimedOut = 28;
// libcurl's code for a transfer its own callback ended (a stop request among them).
inline constexpr int kTransferAborted = 42;

// What a transfer takes from the settings, copied when a download job starts, so that settings
// replaced later (a remote job) never change a running transfer.
struct TransferOptions {
  std::string user_agent = "Trawlex";
  std::optional<std::string> proxy;  // the address, when EnableProxy and the Proxy is one
  bool proxy_type = false;           // EnableProxy: the proxy type is set even without an address
  common::StringList extra_headers;  // header0, ...; sent only to the original URL's origin
  TransferLimits limits;
  size_t max_body = 0;  // memory transfers: a longer body is cut here (0: never)
  // Asked before a redirection is followed, with the URL asked for and the new location; false
  // ends the transfer with kRedirectRefused. Empty: every redirection is followed.
  std::function<bool(const std::string& from, const std::string& to)> allow_redirect;
  // A conditional GET (refresh): the copy at hand dates from this time (seconds since 1970) and
  // carries this entity tag; an answer 304 then says it is still current.
  std::optional<int64_t> if_modified_since;
  std::string if_none_match;
  // When set and raised, a transfer ends at once (libcurl's code 42): a run being stopped.
  const std::atomic<bool>* cancel = nullptr;
  // File transfers: a body longer than this fails (0: no limit), and so does one that would leave
  // less than min_free_bytes free where it is written (0: no floor). free_bytes tells the free
  // space of a folder (empty: the file system's own figure).
  // Memory transfers: asked before the body's buffer holds `more` bytes more; false ends the
  // transfer with kMemoryRefused. Empty: no budget.
  std::function<bool(size_t more)> hold_memory;
  uint64_t max_file_bytes = 0;
  uint64_t min_free_bytes = 0;
  std::function<std::optional<uint64_t>(const std::string& folder)> free_bytes;
};

// What became of a transfer besides its result.
struct TransferReport {
  std::string final_url;         // where the body came from, after redirections
  bool cut = false;              // the body was longer than max_body and was cut there
  bool timed_out = false;        // the server did not answer in time (connect or silence)
  std::string refused_location;  // with kRedirectRefused: where the server sent us
  std::string content_type;      // of the final response, as sent; empty without one
  uint64_t bytes = 0;            // body bytes of the final response
  bool not_modified = false;     // a conditional GET was answered 304: nothing was handed out
  int64_t file_time = -1;        // the final response's Last-Modified, when it had one
  std::string etag;              // the final response's ETag, when it had one
  long http_status = 0;          // of the last response, failed ones included; 0 without one
};

// A transfer's failure in words: "HTTP 404" for a status of 400 or more, else libcurl's text.
std::string TransferErrorText(int result, const TransferReport& report);

// The same for a person on the console: "HTTP 404 Not Found", "could not resolve host",
// "connection refused", "timed out", else TransferErrorText.
std::string FailureWords(int result, const TransferReport& report);

// The transfer options of a settings record (no redirection rule).
TransferOptions TransferOptionsOf(const Settings& s);

// libcurl's global start and its clean-up, paired: one object for the whole of a run.
class CurlGlobal {
 public:
  CurlGlobal();
  ~CurlGlobal();
  CurlGlobal(const CurlGlobal&) = delete;
  CurlGlobal& operator=(const CurlGlobal&) = delete;
};

// The body of an HTTP (or other) URL in memory, with the user agent, proxy and extra header lines
// of the options. A response with a status of 400 or more is a failure (libcurl's
// CURLE_HTTP_RETURNED_ERROR, 22): nothing of it is handed out. Redirections are followed one at a
// time (at most limits.max_redirections), each new location asked of allow_redirect; the whole
// request gets limits.request_time_s. A body longer than max_body is cut there and counts as
// success. `data` is written only on success (empty for an empty body).
[[nodiscard]] int DownloadToMemory(const std::string& url, std::string& data,
                                   const TransferOptions& options,
                                   TransferReport* report = nullptr);

// As DownloadToMemory, but streamed to `path` without a time limit in all; the file gets the
// response's Last-Modified as its time. A 304 to a conditional GET leaves `path` as it was: a
// download slower than limits.target_low_speed bytes/s over limits.low_speed_time_s ends. The body
// goes into a temporary file beside `path`, renamed into place only after the whole transfer
// succeeded, so a failure leaves `path` as it was and nothing behind. The folder must exist.
[[nodiscard]] int DownloadToFile(const std::string& url, const std::string& path,
                                 const TransferOptions& options, TransferReport* report = nullptr);

// FTP forms: no user agent, no redirections, no header lines.
[[nodiscard]] int FtpDownloadToMemory(const std::string& url, std::string& data,
                                      const TransferOptions& options);
[[nodiscard]] int FtpDownloadToFile(const std::string& url, const std::string& path,
                                    const TransferOptions& options);

// The Content-Type value of the URL's header-only response, exactly as sent, asked with the same
// options as DownloadToMemory (user agent, header lines, proxy, redirections one at a time as
// allow_redirect permits): the final response's type decides. Its status does not matter. 0 and
// `type` set, or -1 (nothing written) on any failure, including a missing or empty Content-Type.
[[nodiscard]] int QueryContentType(const std::string& url, std::string& type,
                                   const TransferOptions& options,
                                   TransferReport* report = nullptr);

}  // namespace trawlex

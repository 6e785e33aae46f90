// Every network transfer of the crawler, over the libcurl easy interface.
//
// Results: 0 for success, -1 when no handle can be made or the local file cannot be opened,
// otherwise the libcurl code of the failed transfer. An HTTP error status is not a failure: its
// body is handed out like any other. Safe to call from several threads at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/strings.h"
#include "trawlex/config/settings.h"

namespace trawlex {

// What a transfer takes from the settings, copied when a download job starts, so that settings
// replaced later (a remote job) never change a running transfer.
struct TransferOptions {
  std::string user_agent = "Trawlex";
  std::optional<std::string> proxy;  // the address, when EnableProxy and the Proxy is one
  bool proxy_type = false;           // EnableProxy: the proxy type is set even without an address
  common::StringList extra_headers;  // header0, header1, ...
  TransferLimits limits;
};

// The transfer options of a settings record.
TransferOptions TransferOptionsOf(const Settings& s);

// libcurl's global start and its clean-up, paired: one object for the whole of a run.
class CurlGlobal {
 public:
  CurlGlobal();
  ~CurlGlobal();
  CurlGlobal(const CurlGlobal&) = delete;
  CurlGlobal& operator=(const CurlGlobal&) = delete;
};

// The body of an HTTP (or other) URL in memory, with the user agent, redirections, proxy and
// extra header lines of the options. `data` is written only on success (empty for an empty body).
[[nodiscard]] int DownloadToMemory(const std::string& url, std::string& data,
                                   const TransferOptions& options);

// As DownloadToMemory, but streamed to `path`: the body goes into a temporary file beside it,
// renamed into place only after the whole transfer succeeded, so a failure leaves `path` as it
// was and nothing behind. The folder must exist.
[[nodiscard]] int DownloadToFile(const std::string& url, const std::string& path,
                                 const TransferOptions& options);

// FTP forms: no user agent, no redirections, no header lines.
[[nodiscard]] int FtpDownloadToMemory(const std::string& url, std::string& data,
                                      const TransferOptions& options);
[[nodiscard]] int FtpDownloadToFile(const std::string& url, const std::string& path,
                                    const TransferOptions& options);

// The Content-Type value of the URL's header-only response, exactly as sent. 0 and `type` set,
// or -1 (nothing written) on any failure, including a missing or empty Content-Type.
[[nodiscard]] int QueryContentType(const std::string& url, std::string& type,
                                   const TransferOptions& options);

}  // namespace trawlex

// Every network transfer of the crawler, over the libcurl easy interface.
//
// Results: 0 for success, -1 when no handle can be made or the local file cannot be opened,
// otherwise the libcurl code of the failed transfer. An HTTP error status is not a failure: its
// body is handed out like any other. Safe to call from several threads at once.
#pragma once

#include <cstdint>
#include <string>

namespace trawlex {

// The body of an HTTP (or other) URL in memory, with the user agent, redirections, proxy and
// extra header lines of the settings. `data` is written only on success (empty for an empty body).
[[nodiscard]] int DownloadToMemory(const std::string& url, std::string& data);

// As DownloadToMemory, but streamed to `path`: the body goes into a temporary file beside it,
// renamed into place only after the whole transfer succeeded, so a failure leaves `path` as it
// was and nothing behind. The folder must exist.
[[nodiscard]] int DownloadToFile(const std::string& url, const std::string& path);

// FTP forms: no user agent, no redirections, no header lines.
[[nodiscard]] int FtpDownloadToMemory(const std::string& url, std::string& data);
[[nodiscard]] int FtpDownloadToFile(const std::string& url, const std::string& path);

// The Content-Type value of the URL's header-only response, exactly as sent. 0 and `type` set,
// or -1 (nothing written) on any failure, including a missing or empty Content-Type.
[[nodiscard]] int QueryContentType(const std::string& url, std::string& type);

}  // namespace trawlex

#include "trawlex/transfer/transfer.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "trawlex/config/settings.h"

namespace trawlex {
namespace {

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// Connections and name lookups are shared between transfers; this changes nothing but speed.
struct Share {
  CURLSH* handle = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];
};

void LockShared(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<Share*>(user)->locks[data].lock();
}
void UnlockShared(CURL*, curl_lock_data data, void* user) {
  static_cast<Share*>(user)->locks[data].unlock();
}

// Made on first use and kept for the process: transfers may run until exit.
CURLSH* SharedCaches() {
  static Share share;
  static std::once_flag once;
  std::call_once(once, [] {
    share.handle = curl_share_init();
    if (!share.handle) return;
    curl_share_setopt(share.handle, CURLSHOPT_LOCKFUNC, LockShared);
    curl_share_setopt(share.handle, CURLSHOPT_UNLOCKFUNC, UnlockShared);
    curl_share_setopt(share.handle, CURLSHOPT_USERDATA, &share);
    curl_share_setopt(share.handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share.handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  });
  return share.handle;
}

size_t MemoryWriteCallback(char* ptr, size_t size, size_t count, void* user) noexcept {
  auto* buffer = static_cast<std::string*>(user);
  const size_t n = size * count;
  try {
    buffer->append(ptr, n);
  } catch (...) {
    return 0;  // libcurl ends the transfer with a write error
  }
  return n;
}

size_t FileWriteCallback(char* ptr, size_t size, size_t count, void* user) noexcept {
  const int fd = *static_cast<int*>(user);
  const size_t n = size * count;
  size_t done = 0;
  while (done < n) {
    ssize_t w = ::write(fd, ptr + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return 0;  // a full disk fails the transfer instead of saving a short file
    done += static_cast<size_t>(w);
  }
  return n;
}

size_t DiscardCallback(char*, size_t size, size_t count, void*) noexcept { return size * count; }

// Links keep their blanks and bytes above 127 as written in the page; libcurl refuses such URLs,
// so they go on the wire percent-encoded, as a browser sends them.
std::string WireUrl(const std::string& url) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  for (unsigned char c : url) {
    if (c <= 0x20 || c >= 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Options every transfer gets: limits that end a stalled transfer, no signals (threads), only the
// protocols a crawl can mean, so a page cannot make us read local files.
void SetCommonOptions(CURL* h, const std::string& url) {
  const TransferLimits& limits = g_settings.limits;
  curl_easy_setopt(h, CURLOPT_URL, WireUrl(url).c_str());  // libcurl keeps its own copy
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, limits.connect_timeout_s);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, limits.low_speed_time_s);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https,ftp");
  if (CURLSH* share = SharedCaches()) curl_easy_setopt(h, CURLOPT_SHARE, share);
}

void SetProxy(CURL* h) {
  if (!g_settings.EnableProxy) return;
  if (g_settings.proxy_mode == 1) curl_easy_setopt(h, CURLOPT_PROXY, g_settings.Proxy.c_str());
  curl_easy_setopt(h, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
}

// The full HTTP option set; `headers` keeps the header list alive for the transfer.
void SetHttpOptions(CURL* h, Slist& headers) {
  curl_easy_setopt(h, CURLOPT_USERAGENT, g_settings.UserAgent.c_str());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, g_settings.limits.max_redirections);
  SetProxy(h);
  for (const std::string& line : g_settings.extra_headers) {
    curl_slist* appended = curl_slist_append(headers.get(), line.c_str());
    if (!appended) break;
    headers.release();
    headers.reset(appended);
  }
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
}

// One transfer whose body goes to `write`; `http` selects the full HTTP option set, otherwise
// the reduced FTP one.
int Perform(const std::string& url, curl_write_callback write, void* data, bool http) {
  Easy h(curl_easy_init());
  if (!h) return -1;
  Slist headers;
  SetCommonOptions(h.get(), url);
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, write);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, data);
  if (http)
    SetHttpOptions(h.get(), headers);
  else
    SetProxy(h.get());
  return static_cast<int>(curl_easy_perform(h.get()));
}

int ToMemory(const std::string& url, std::string& data, bool http) {
  std::string buffer;
  const int result = Perform(url, MemoryWriteCallback, &buffer, http);
  if (result == 0) data = std::move(buffer);
  return result;
}

// Streams into a temporary file beside `path`, renamed into place only after a complete
// transfer; on failure the temporary goes and `path` stays as it was.
int ToFile(const std::string& url, const std::string& path, bool http) {
  std::string tmpl = path + ".part-XXXXXX";
  std::vector<char> temp(tmpl.begin(), tmpl.end());
  temp.push_back('\0');
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  (void)::fchmod(fd, 0644);  // mkostemp makes 0600; a failure only leaves it private
  int result = Perform(url, FileWriteCallback, &fd, http);
  const bool closed = ::close(fd) == 0;
  if (result == 0 && !closed) result = static_cast<int>(CURLE_WRITE_ERROR);
  if (result == 0 && ::rename(temp.data(), path.c_str()) != 0) result = -1;
  if (result != 0) ::unlink(temp.data());
  return result;
}

}  // namespace

int DownloadToMemory(const std::string& url, std::string& data) {
  return ToMemory(url, data, true);
}

int DownloadToFile(const std::string& url, const std::string& path) {
  return ToFile(url, path, true);
}

int FtpDownloadToMemory(const std::string& url, std::string& data) {
  return ToMemory(url, data, false);
}

int FtpDownloadToFile(const std::string& url, const std::string& path) {
  return ToFile(url, path, false);
}

int QueryContentType(const std::string& url, std::string& type) {
  Easy h(curl_easy_init());
  if (!h) return -1;
  SetCommonOptions(h.get(), url);
  curl_easy_setopt(h.get(), CURLOPT_USERAGENT, g_settings.UserAgent.c_str());
  curl_easy_setopt(h.get(), CURLOPT_NOBODY, 1L);
  curl_easy_setopt(h.get(), CURLOPT_HEADER, 1L);
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, DiscardCallback);  // header text is not used
  SetProxy(h.get());
  if (curl_easy_perform(h.get()) != CURLE_OK) return -1;
  char* content_type = nullptr;
  if (curl_easy_getinfo(h.get(), CURLINFO_CONTENT_TYPE, &content_type) != CURLE_OK ||
      !content_type || !*content_type)
    return -1;
  type = content_type;
  return 0;
}

}  // namespace trawlex

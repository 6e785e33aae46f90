#include "trawlex/transfer/transfer.h"

#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include "platform/files.h"
#include "platform/temp_file.h"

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
  // A full disk fails the transfer instead of saving a short file.
  return platform::WriteAll(fd, std::string_view(ptr, n)) ? n : 0;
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
void SetCommonOptions(CURL* h, const std::string& url, const TransferLimits& limits) {
  curl_easy_setopt(h, CURLOPT_URL, WireUrl(url).c_str());  // libcurl keeps its own copy
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, limits.connect_timeout_s);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, limits.low_speed_time_s);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https,ftp");
  if (CURLSH* share = SharedCaches()) curl_easy_setopt(h, CURLOPT_SHARE, share);
}

void SetProxy(CURL* h, const TransferOptions& o) {
  if (!o.proxy_type) return;
  if (o.proxy) curl_easy_setopt(h, CURLOPT_PROXY, o.proxy->c_str());
  curl_easy_setopt(h, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
}

// The full HTTP option set; `headers` keeps the header list alive for the transfer.
void SetHttpOptions(CURL* h, Slist& headers, const TransferOptions& o) {
  curl_easy_setopt(h, CURLOPT_USERAGENT, o.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, o.limits.max_redirections);
  SetProxy(h, o);
  curl_slist* list = nullptr;
  for (const std::string& line : o.extra_headers) {
    curl_slist* appended = curl_slist_append(list, line.c_str());
    if (!appended) break;  // the lines so far still go out
    list = appended;
  }
  headers.reset(list);
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
}

// One transfer whose body goes to `write`; `http` selects the full HTTP option set, otherwise
// the reduced FTP one.
int Perform(const std::string& url, curl_write_callback write, void* data, bool http,
            const TransferOptions& o) {
  Easy h(curl_easy_init());
  if (!h) return -1;
  Slist headers;
  SetCommonOptions(h.get(), url, o.limits);
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, write);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, data);
  if (http)
    SetHttpOptions(h.get(), headers, o);
  else
    SetProxy(h.get(), o);
  return static_cast<int>(curl_easy_perform(h.get()));
}

int ToMemory(const std::string& url, std::string& data, bool http, const TransferOptions& o) {
  std::string buffer;
  const int result = Perform(url, MemoryWriteCallback, &buffer, http, o);
  if (result == 0) data = std::move(buffer);
  return result;
}

// Streams into a temporary file beside `path`, renamed into place only after a complete
// transfer; on failure the temporary goes and `path` stays as it was.
int ToFile(const std::string& url, const std::string& path, bool http, const TransferOptions& o) {
  platform::TempFile temp(path);
  if (!temp.ok()) return -1;
  int fd = temp.fd();
  const int result = Perform(url, FileWriteCallback, &fd, http, o);
  if (result != 0) return result;
  return temp.Commit(0644, /*durable=*/false) ? 0 : static_cast<int>(CURLE_WRITE_ERROR);
}

}  // namespace

TransferOptions TransferOptionsOf(const Settings& s) {
  TransferOptions o;
  o.user_agent = s.UserAgent;
  o.proxy_type = s.EnableProxy != 0;
  if (s.EnableProxy && s.proxy_mode == ProxyMode::kAddress) o.proxy = s.Proxy;
  o.extra_headers = s.extra_headers;
  o.limits = s.limits;
  return o;
}

CurlGlobal::CurlGlobal() { curl_global_init(CURL_GLOBAL_ALL); }
CurlGlobal::~CurlGlobal() { curl_global_cleanup(); }

int DownloadToMemory(const std::string& url, std::string& data, const TransferOptions& o) {
  return ToMemory(url, data, true, o);
}

int DownloadToFile(const std::string& url, const std::string& path, const TransferOptions& o) {
  return ToFile(url, path, true, o);
}

int FtpDownloadToMemory(const std::string& url, std::string& data, const TransferOptions& o) {
  return ToMemory(url, data, false, o);
}

int FtpDownloadToFile(const std::string& url, const std::string& path, const TransferOptions& o) {
  return ToFile(url, path, false, o);
}

int QueryContentType(const std::string& url, std::string& type, const TransferOptions& o) {
  Easy h(curl_easy_init());
  if (!h) return -1;
  SetCommonOptions(h.get(), url, o.limits);
  curl_easy_setopt(h.get(), CURLOPT_USERAGENT, o.user_agent.c_str());
  curl_easy_setopt(h.get(), CURLOPT_NOBODY, 1L);
  curl_easy_setopt(h.get(), CURLOPT_HEADER, 1L);
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, DiscardCallback);  // header text is not used
  SetProxy(h.get(), o);
  if (curl_easy_perform(h.get()) != CURLE_OK) return -1;
  char* content_type = nullptr;
  if (curl_easy_getinfo(h.get(), CURLINFO_CONTENT_TYPE, &content_type) != CURLE_OK ||
      !content_type || !*content_type)
    return -1;
  type = content_type;
  return 0;
}

}  // namespace trawlex

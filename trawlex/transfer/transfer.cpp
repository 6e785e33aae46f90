#include "trawlex/transfer/transfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/files.h"
#include "platform/temp_file.h"

namespace trawlex {
static_assert(kTransferTimedOut == CURLE_OPERATION_TIMEDOUT);
static_assert(kTransferAborted == CURLE_ABORTED_BY_CALLBACK);

namespace {

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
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

// Each thread keeps one easy handle and resets it between requests: a new handle per request
// costs libcurl a fresh internal multi handle (a socket pair, signal calls) every time.
struct ThreadEasy {
  CURL* handle = nullptr;
  ~ThreadEasy() { Release(); }
  void Release() {
    if (handle) curl_easy_cleanup(handle);
    handle = nullptr;
  }
};
thread_local ThreadEasy t_easy;

// The calling thread's handle with every option back at its default; null when libcurl has none.
CURL* ReusedEasy() {
  if (t_easy.handle) {
    curl_easy_reset(t_easy.handle);
    return t_easy.handle;
  }
  t_easy.handle = curl_easy_init();
  return t_easy.handle;
}

// A memory body, cut at `max` bytes (0: never).
struct MemorySink {
  std::string data;
  size_t max = 0;
  bool cut = false;
  CURL* handle = nullptr;  // of the transfer under way, for its announced length
  const std::function<bool(size_t)>* hold = nullptr;  // the memory budget, when there is one
  size_t held = 0;                                    // buffer bytes the budget granted
  bool refused = false;

  // The buffer's growth goes to the budget; false when it said no.
  bool Account() {
    if (!hold || !*hold || data.capacity() <= held) return true;
    const size_t more = data.capacity() - held;
    held = data.capacity();
    if ((*hold)(more)) return true;
    refused = true;
    return false;
  }
};

size_t MemoryWriteCallback(char* ptr, size_t size, size_t count, void* user) noexcept {
  auto* sink = static_cast<MemorySink*>(user);
  size_t n = size * count;
  try {
    // The announced length, when there is one, sizes the buffer once: a large page then never
    // holds its old and new buffer at the same time while growing.
    curl_off_t length = -1;
    if (sink->data.empty() && sink->handle &&
        curl_easy_getinfo(sink->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length > 0) {
      const auto want = static_cast<size_t>(length);
      sink->data.reserve(sink->max != 0 ? std::min(want, sink->max) : want);
    }
    if (!sink->Account()) return 0;
    if (sink->max != 0 && sink->data.size() + n > sink->max) {
      sink->data.append(ptr, sink->max - sink->data.size());
      sink->cut = true;
      return 0;  // ends the transfer; the cut body is the result
    }
    sink->data.append(ptr, n);
    if (!sink->Account()) return 0;
  } catch (...) {
    return 0;  // libcurl ends the transfer with a write error
  }
  return n;
}

// Where a file transfer writes, and the limits it is held to.
struct FileSink {
  int fd = -1;
  uint64_t written = 0;
  uint64_t max_bytes = 0;   // 0: no limit
  uint64_t min_free = 0;    // 0: no floor
  uint64_t next_check = 0;  // the free space is looked at again once this much is written
  std::string folder;
  const std::function<std::optional<uint64_t>(const std::string&)>* free_bytes = nullptr;
  int failure = 0;  // kFileTooLarge or kFreeSpaceLow once a limit ended the transfer
};

constexpr uint64_t kFreeSpaceCheckBytes = 4 << 20;
constexpr long kKeptConnections = 32;

size_t FileWriteCallback(char* ptr, size_t size, size_t count, void* user) noexcept {
  auto* sink = static_cast<FileSink*>(user);
  const size_t n = size * count;
  sink->written += n;
  if (sink->max_bytes && sink->written > sink->max_bytes) {
    sink->failure = kFileTooLarge;
    return 0;
  }
  if (sink->min_free && sink->written >= sink->next_check) {
    sink->next_check = sink->written + kFreeSpaceCheckBytes;
    std::optional<uint64_t> free;
    try {
      free =
          *sink->free_bytes ? (*sink->free_bytes)(sink->folder) : platform::FreeBytes(sink->folder);
    } catch (...) {
    }
    if (free && *free < sink->min_free + n) {
      sink->failure = kFreeSpaceLow;
      return 0;
    }
  }
  // A full disk fails the transfer instead of saving a short file.
  return platform::WriteAll(sink->fd, std::string_view(ptr, n)) ? n : 0;
}

size_t DiscardCallback(char*, size_t size, size_t count, void*) noexcept { return size * count; }

// Links keep their blanks and bytes above 127 as written in the page; libcurl refuses such URLs,
// so they go on the wire percent-encoded, as a browser sends them.
std::string WireUrl(const std::string& url) { return common::PercentEncode(url); }

// The origin of a URL as libcurl reads it: scheme, host (lower case) and port, the scheme's
// default port when none is written; empty when it has no host. Header lines go only to the
// original URL's origin, as curl does with its own credentials.
std::string OriginOf(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return std::string();
  std::string origin;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      origin = std::string(scheme) + "://" + host + ":" + port;
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  for (char& c : origin)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return origin;
}

using Clock = std::chrono::steady_clock;

// libcurl's progress call: a non-zero answer ends the transfer at once.
int CancelCallback(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

// Options every transfer gets: limits that end a stalled transfer, no signals (threads), only the
// protocols a crawl can mean, so a page cannot make us read local files. Redirections are ours to
// follow. With a deadline the request ends there; false when it has already passed.
bool SetCommonOptions(CURL* h, const std::string& url, const TransferLimits& limits, long low_speed,
                      std::optional<Clock::time_point> deadline) {
  curl_easy_setopt(h, CURLOPT_URL, WireUrl(url).c_str());  // libcurl keeps its own copy
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, limits.connect_timeout_s);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, low_speed);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, limits.low_speed_time_s);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  if (CURLSH* share = SharedCaches()) curl_easy_setopt(h, CURLOPT_SHARE, share);
  // The shared cache keeps a connection for every thread that may transfer at once (page
  // fetchers and downloads together); at libcurl's default of 5 the rest were closed after each
  // request and opened again.
  curl_easy_setopt(h, CURLOPT_MAXCONNECTS, kKeptConnections);
  if (deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    if (left <= 0) return false;
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
  }
  return true;
}

void SetProxy(CURL* h, const TransferOptions& o) {
  if (!o.proxy_type) return;
  if (o.proxy) curl_easy_setopt(h, CURLOPT_PROXY, o.proxy->c_str());
  curl_easy_setopt(h, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
}

// The header lines as a libcurl list; when one cannot be added the lines so far still go out.
Slist HeaderList(const common::StringList& lines) {
  curl_slist* list = nullptr;
  for (const std::string& line : lines) {
    curl_slist* appended = curl_slist_append(list, line.c_str());
    if (!appended) break;
    list = appended;
  }
  return Slist(list);
}

// Collects the ETag of a response from its header lines.
size_t HeaderCallback(char* ptr, size_t size, size_t count, void* user) noexcept {
  const size_t n = size * count;
  try {
    std::string_view line(ptr, n);
    if (common::StartsWithNoCase(line, "etag:")) {
      line.remove_prefix(5);
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' '))
        line.remove_suffix(1);
      *static_cast<std::string*>(user) = std::string(line);
    }
  } catch (...) {
    return 0;
  }
  return n;
}

// Where a transfer's body goes, and how it is emptied again when a response turns out to be a
// redirection whose body is not wanted.
struct Sink {
  curl_write_callback write;
  void* data;
  std::function<void()> restart;
};

// What a transfer fetches: a body into memory, a body into a file, or only the headers.
enum class Fetch { kMemory, kFile, kHeaders };

// One transfer into `sink`. `http` selects the full HTTP option set (user agent, header lines,
// redirections followed hop by hop, an error status as failure), otherwise the reduced FTP one.
// With Fetch::kHeaders `content_type` receives the final response's type (empty when it has
// none); an error status is then no failure, as the type is all that is asked.
int Perform(const std::string& url, const Sink& sink, Fetch fetch, bool http,
            const TransferOptions& o, TransferReport* report, std::string* content_type = nullptr) {
  const TransferLimits& limits = o.limits;
  std::optional<Clock::time_point> deadline;
  if (fetch != Fetch::kFile) deadline = Clock::now() + std::chrono::seconds(limits.request_time_s);
  const long low_speed = fetch == Fetch::kFile ? limits.target_low_speed : 1L;
  const std::string origin = OriginOf(WireUrl(url));
  common::StringList lines = o.extra_headers;
  if (!o.if_none_match.empty()) lines.push_back("If-None-Match: " + o.if_none_match);
  Slist headers = HeaderList(lines);
  std::string current = url;
  for (long hop = 0;; ++hop) {
    CURL* const h = ReusedEasy();
    if (!h) return -1;
    if (!SetCommonOptions(h, current, limits, low_speed, deadline)) {
      if (report) report->timed_out = true;
      return static_cast<int>(CURLE_OPERATION_TIMEDOUT);
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, sink.write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, sink.data);
    if (fetch == Fetch::kMemory) static_cast<MemorySink*>(sink.data)->handle = h;
    // Pages and style sheets may come compressed; libcurl decodes them, and the body limit holds
    // for the decoded bytes. Targets stay exactly as served.
    if (fetch == Fetch::kMemory && http) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    SetProxy(h, o);
    if (fetch == Fetch::kHeaders) {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
      curl_easy_setopt(h, CURLOPT_HEADER, 1L);  // the header text goes to the sink
    } else if (http) {
      // An error page is not the page asked for: nothing of it is saved or scanned.
      curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    }
    std::string etag;
    if (http) {
      curl_easy_setopt(h, CURLOPT_USERAGENT, o.user_agent.c_str());
      // Header lines may carry keys: another host never sees them.
      if (headers && !origin.empty() && OriginOf(WireUrl(current)) == origin)
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
      curl_easy_setopt(h, CURLOPT_FILETIME, 1L);
      curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, HeaderCallback);
      curl_easy_setopt(h, CURLOPT_HEADERDATA, &etag);
      if (o.if_modified_since) {
        curl_easy_setopt(h, CURLOPT_TIMECONDITION, static_cast<long>(CURL_TIMECOND_IFMODSINCE));
        curl_easy_setopt(h, CURLOPT_TIMEVALUE_LARGE, static_cast<curl_off_t>(*o.if_modified_since));
      }
    }
    if (o.cancel) {
      if (o.cancel->load()) return static_cast<int>(CURLE_ABORTED_BY_CALLBACK);
      curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, CancelCallback);
      curl_easy_setopt(h, CURLOPT_XFERINFODATA, o.cancel);
    }
    const CURLcode rc = curl_easy_perform(h);
    const bool cut = rc == CURLE_WRITE_ERROR && fetch == Fetch::kMemory &&
                     static_cast<MemorySink*>(sink.data)->cut;
    if (rc != CURLE_OK && !cut) {
      if (report) {
        report->timed_out = rc == CURLE_OPERATION_TIMEDOUT;
        long failed_status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &failed_status);
        report->http_status = failed_status;
      }
      return static_cast<int>(rc);
    }
    long status = 0;
    char* location = nullptr;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    if (!http || cut || status / 100 != 3 || !location || !*location) {
      if (report) {
        report->final_url = current;
        report->cut = cut;
        report->http_status = status;
      }
      char* type = nullptr;
      curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type);
      if (content_type) *content_type = type ? type : "";
      if (report) {
        long unmet = 0;  // libcurl itself may find a 200 not newer than the copy at hand
        curl_easy_getinfo(h, CURLINFO_CONDITION_UNMET, &unmet);
        report->not_modified = status == 304 || unmet != 0;
        report->etag = etag;
        curl_off_t file_time = -1;
        if (curl_easy_getinfo(h, CURLINFO_FILETIME_T, &file_time) == CURLE_OK)
          report->file_time = static_cast<int64_t>(file_time);
        report->content_type = type ? type : "";
        curl_off_t size = 0;
        if (curl_easy_getinfo(h, CURLINFO_SIZE_DOWNLOAD_T, &size) == CURLE_OK && size > 0)
          report->bytes = static_cast<uint64_t>(size);
      }
      return 0;
    }
    if (hop >= limits.max_redirections) return static_cast<int>(CURLE_TOO_MANY_REDIRECTS);
    std::string next = location;
    if (o.allow_redirect && !o.allow_redirect(url, next)) {
      if (report) report->refused_location = next;
      return kRedirectRefused;
    }
    sink.restart();
    current = std::move(next);
  }
}

int ToMemory(const std::string& url, std::string& data, bool http, const TransferOptions& o,
             TransferReport* report) {
  MemorySink sink;
  sink.max = o.max_body;
  sink.hold = &o.hold_memory;
  int result = Perform(url, Sink{MemoryWriteCallback, &sink, [&sink] { sink.data.clear(); }},
                       Fetch::kMemory, http, o, report);
  if (result != 0 && sink.refused) result = kMemoryRefused;
  if (result == 0) data = std::move(sink.data);
  return result;
}

// Streams into a temporary file beside `path`, renamed into place only after a complete
// transfer; on failure the temporary goes and `path` stays as it was.
int ToFile(const std::string& url, const std::string& path, bool http, const TransferOptions& o,
           TransferReport* report) {
  platform::TempFile temp(path);
  if (!temp.ok()) return -1;
  FileSink sink;
  sink.fd = temp.fd();
  sink.max_bytes = o.max_file_bytes;
  sink.min_free = o.min_free_bytes;
  sink.folder = path.substr(0, path.rfind('/') + 1);
  sink.free_bytes = &o.free_bytes;
  bool emptied = true;
  auto restart = [&sink, &emptied] {
    emptied = platform::EmptyFile(sink.fd);
    sink.written = 0;
  };
  TransferReport own;
  if (!report) report = &own;
  int result = Perform(url, Sink{FileWriteCallback, &sink, restart}, Fetch::kFile, http, o, report);
  if (result != 0 && sink.failure) result = sink.failure;  // the temporary goes with `temp`
  if (result != 0) return result;
  if (report->not_modified) return 0;  // the file at hand is current; the temporary goes
  if (!emptied) return static_cast<int>(CURLE_WRITE_ERROR);
  if (!temp.Commit(platform::TempFile::CreationMode(), /*durable=*/false))
    return static_cast<int>(CURLE_WRITE_ERROR);
  if (report->file_time > 0) platform::SetFileTime(path, report->file_time);
  return 0;
}

}  // namespace

TransferOptions TransferOptionsOf(const Settings& s) {
  TransferOptions o;
  o.user_agent = s.UserAgent;
  o.proxy_type = s.EnableProxy != 0;
  if (s.EnableProxy && s.proxy_mode == ProxyMode::kAddress) o.proxy = s.Proxy;
  o.extra_headers = s.extra_headers;
  o.limits = s.limits;
  o.max_body = s.MaxPageSize > 0 ? static_cast<size_t>(s.MaxPageSize) : 0;
  o.max_file_bytes = static_cast<uint64_t>(std::max<int64_t>(0, s.MaxFileSize));
  o.min_free_bytes = static_cast<uint64_t>(std::max(0, s.MinFreeSpace)) << 20;
  return o;
}

CurlGlobal::CurlGlobal() { curl_global_init(CURL_GLOBAL_ALL); }
CurlGlobal::~CurlGlobal() {
  // Threads that ended took their handles with them; this thread's goes before libcurl does.
  t_easy.Release();
  curl_global_cleanup();
}

int DownloadToMemory(const std::string& url, std::string& data, const TransferOptions& o,
                     TransferReport* report) {
  return ToMemory(url, data, true, o, report);
}

int DownloadToFile(const std::string& url, const std::string& path, const TransferOptions& o,
                   TransferReport* report) {
  return ToFile(url, path, true, o, report);
}

int FtpDownloadToMemory(const std::string& url, std::string& data, const TransferOptions& o) {
  return ToMemory(url, data, false, o, nullptr);
}

int FtpDownloadToFile(const std::string& url, const std::string& path, const TransferOptions& o) {
  return ToFile(url, path, false, o, nullptr);
}

int QueryContentType(const std::string& url, std::string& type, const TransferOptions& o,
                     TransferReport* report) {
  std::string found;
  const bool http =
      common::StartsWithNoCase(url, "http://") || common::StartsWithNoCase(url, "https://");
  if (Perform(url, Sink{DiscardCallback, nullptr, [] {}}, Fetch::kHeaders, http, o, report,
              &found) != 0 ||
      found.empty())
    return -1;
  type = std::move(found);
  return 0;
}

std::string FailureWords(int result, const TransferReport& report) {
  if (result == static_cast<int>(CURLE_HTTP_RETURNED_ERROR) && report.http_status > 0) {
    static const std::pair<long, const char*> kReasons[] = {{400, "Bad Request"},
                                                            {401, "Unauthorized"},
                                                            {403, "Forbidden"},
                                                            {404, "Not Found"},
                                                            {410, "Gone"},
                                                            {429, "Too Many Requests"},
                                                            {500, "Internal Server Error"},
                                                            {502, "Bad Gateway"},
                                                            {503, "Service Unavailable"},
                                                            {504, "Gateway Timeout"}};
    for (const auto& [status, reason] : kReasons)
      if (report.http_status == status) return common::Format("HTTP %ld %s", status, reason);
  }
  switch (result) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return "could not resolve host";
    case CURLE_COULDNT_CONNECT:
      return "connection refused";
    case CURLE_OPERATION_TIMEDOUT:
      return "timed out";
    default:
      return TransferErrorText(result, report);
  }
}

std::string TransferErrorText(int result, const TransferReport& report) {
  if (result == static_cast<int>(CURLE_HTTP_RETURNED_ERROR) && report.http_status > 0)
    return common::Format("HTTP %ld", report.http_status);
  if (result == kRedirectRefused)
    return "redirected outside the masks to " + report.refused_location;
  if (result == kFileTooLarge) return "larger than MaxFileSize";
  if (result == kFreeSpaceLow) return "free space below MinFreeSpace";
  if (result == kMemoryRefused) return "no memory left for pages fetched ahead";
  if (result > 0 && result < static_cast<int>(CURL_LAST))
    return curl_easy_strerror(static_cast<CURLcode>(result));
  return common::Format("error %d", result);
}

}  // namespace trawlex

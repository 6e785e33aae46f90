// The remote-control server: one thread reads every connection's request (poll), a few handler
// threads answer complete ones, one response per connection.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/net.h"
#include "trawlex/remote/http_request.h"
#include "trawlex/remote/page_files.h"

namespace trawlex::remote {

// What keeps one client from holding up the others. Tests lower the times.
struct ServerLimits {
  std::chrono::milliseconds silence{30000};     // no input for this long ends the reading
  std::chrono::milliseconds connection{60000};  // a connection in all, answer included
  size_t max_request_bytes = 4 << 20;           // larger requests are closed unanswered
  size_t max_buffered_bytes = 256 << 20;        // all requests being read together
  size_t max_connections = 1024;                // read at once; more wait in the backlog
  size_t max_handlers = 64;                     // complete requests answered at once
  size_t max_delayed = 1024;                    // replies held back at once; more are dropped
  std::chrono::milliseconds accept_pause{100};  // after a transient accept failure
};

// Answers one request: its bytes, its path, its decoded parameters and the client's address. A
// reply with a delay is held back on its connection while the handlers go on with other requests.
using RequestHandler = std::function<Reply(std::string_view raw, const std::string& path,
                                           const ParamTable& params, const std::string& client)>;

class HttpListener {
 public:
  HttpListener(RequestHandler handler, ServerLimits limits = {});
  ~HttpListener();
  HttpListener(const HttpListener&) = delete;
  HttpListener& operator=(const HttpListener&) = delete;

  // Binds `ip`:`port` with a backlog of 256. False after writing "bind error: %08X" or
  // "listen error: %08X" with the errno value to the error file.
  bool Open(const std::string& ip, uint16_t port);
  uint16_t port() const { return port_; }

  // Serves until Stop or until accepting fails for good: 0 then, -1 when not opened.
  int Run();
  // Ends Run soon, from any thread; connections not yet answered are closed.
  void Stop() { stop_ = true; }

 private:
  struct Pending;
  class Handlers;
  RequestHandler handler_;
  ServerLimits limits_;
  platform::Socket listener_;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
};

}  // namespace trawlex::remote

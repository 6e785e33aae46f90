// TCP over IPv4 for the remote-control server: a listening socket, non-blocking connections,
// readiness waiting over many of them, and sends that never raise SIGPIPE.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Owns one socket descriptor; closes it when it goes.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() { Close(); }
  Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void Close();

 private:
  int fd_ = -1;
};

// What opening a listener came to: the socket, or the step that failed ("bind" or "listen") with
// its errno value. A socket that cannot be created shows as a bind failure.
struct ListenResult {
  Socket socket;
  const char* failed_step = nullptr;
  int error = 0;
};

// A non-blocking TCP listener on `ip`:`port` ("0.0.0.0" is every interface; text that is not a
// dotted quad binds nothing) with SO_REUSEADDR and the given backlog.
ListenResult Listen(const std::string& ip, uint16_t port, int backlog);

// True when `ip` is a dotted quad of the loopback network 127/8.
bool IsLoopbackAddress(const std::string& ip);

// The port a listener is bound to (tests bind port 0).
uint16_t BoundPort(const Socket& listener);

// One connection from the listener's backlog, non-blocking, or nothing with `*error` set (EAGAIN
// when none is waiting). `*peer`, when asked for, gets the client's address as a dotted quad.
std::optional<Socket> Accept(const Socket& listener, int* error, std::string* peer = nullptr);

// True for accept failures that say nothing about the listener itself: the peer went away, a
// signal, or this process or the system ran out of descriptors or memory for a moment.
bool IsTransientAcceptError(int error);

// One descriptor to watch for input, and what was seen on it.
struct PollItem {
  int fd = -1;
  bool readable = false;  // input, end of input or an error: a receive will not block
};

// Waits up to `timeout_ms` (-1: without limit) for input on any item. Returns the number of
// ready items (0 on a time-out or an interrupted wait), -1 on failure.
int WaitReadable(std::vector<PollItem>& items, int timeout_ms);

// Receives up to `size` bytes. Returns the count (0: the peer closed), -1 on failure, -2 when
// nothing is there yet.
long Receive(const Socket& socket, char* buffer, size_t size);

// Sends all of `data` before `deadline`; false when the peer went away or time ran out.
bool SendAll(const Socket& socket, std::string_view data,
             std::chrono::steady_clock::time_point deadline);

// Client side, for tests and tools: a blocking connection to `ip`:`port`, or an invalid socket.
Socket Connect(const std::string& ip, uint16_t port);

// `count` bytes from the system's random source.
std::string RandomBytes(size_t count);

}  // namespace platform

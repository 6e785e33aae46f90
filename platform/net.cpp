/*
 * Implements IPv4 TCP helpers on POSIX sockets. Listen builds a non-blocking listener, and Accept
 * hands out non-blocking, close-on-exec connections, each owned by one Socket. WaitReadable polls
 * many descriptors at once. Receive and SendAll move data, turning would-block and interrupted
 * calls into retry outcomes. Failures come back as errno values or sentinel results, never as
 * exceptions.
 */
#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

bool SetNonBlocking(int fd, bool on) {
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) return false;
  // The flags are read first so that only O_NONBLOCK changes.
  return fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0;
}

// The address of a dotted quad; "0.0.0.0" is every interface. Other text gives the all-ones
// address, which nothing can bind.
in_addr_t AddressOf(const std::string& ip) {
  if (ip == "0.0.0.0") return htonl(INADDR_ANY);
  in_addr parsed{};
  // inet_pton with AF_INET accepts only four decimal parts, so "localhost" or "10.1" give
  // INADDR_NONE.
  if (inet_pton(AF_INET, ip.c_str(), &parsed) != 1) return INADDR_NONE;
  return parsed.s_addr;
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    // Releases this socket's own descriptor before taking the other's; the self-move check keeps
    // it from closing the one it would take.
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void Socket::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

ListenResult Listen(const std::string& ip, uint16_t port, int backlog) {
  ListenResult result;
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = AddressOf(ip);
  if (!socket.valid()) {
    result.failed_step = "bind";
    result.error = errno;
    return result;
  }
  const int yes = 1;
  // The result is not checked. The option lets a restarted server bind again while old connections
  // linger in TIME_WAIT.
  setsockopt(socket.fd(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (address.sin_addr.s_addr == INADDR_NONE && ip != "255.255.255.255") {
    result.failed_step = "bind";
    result.error = EADDRNOTAVAIL;
    return result;
  }
  if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    result.failed_step = "bind";
    result.error = errno;
    return result;
  }
  // A failure in listen or in fcntl is reported as "listen". The non-blocking listener lets Accept
  // return EAGAIN instead of waiting.
  if (::listen(socket.fd(), backlog) != 0 || !SetNonBlocking(socket.fd(), true)) {
    result.failed_step = "listen";
    result.error = errno;
    return result;
  }
  // On every early return the local Socket's destructor closes the descriptor.
  result.socket = std::move(socket);
  return result;
}

bool IsLoopbackAddress(const std::string& ip) {
  in_addr parsed{};
  if (inet_pton(AF_INET, ip.c_str(), &parsed) != 1) return false;
  return (ntohl(parsed.s_addr) >> 24) == 127;
}

uint16_t BoundPort(const Socket& listener) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  // Failure gives 0, the same value an unbound socket reports.
  if (getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

std::optional<Socket> Accept(const Socket& listener, int* error, std::string* peer) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  const int fd = accept4(listener.fd(), reinterpret_cast<sockaddr*>(&address), &length,
                         SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) {
    *error = errno == EWOULDBLOCK ? EAGAIN : errno;
    return std::nullopt;
  }
  *error = 0;
  if (peer) {
    char text[INET_ADDRSTRLEN] = {};
    // If inet_ntop fails, the peer text is empty.
    peer->assign(inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) ? text : "");
  }
  return Socket(fd);
}

bool IsTransientAcceptError(int error) {
  switch (error) {
    case EAGAIN:
    case ECONNABORTED:
    case EINTR:
    case EPROTO:
    case EPERM:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      // Any other value, such as EBADF or EINVAL, counts as a fault of the listener.
      return false;
  }
}

int WaitReadable(std::vector<PollItem>& items, int timeout_ms) {
  std::vector<pollfd> fds(items.size());
  // Only POLLIN is requested, but POLLHUP, POLLERR and POLLNVAL also set revents, so closed or
  // broken descriptors show as readable and the next Receive tells which.
  for (size_t i = 0; i < items.size(); ++i) fds[i] = pollfd{items[i].fd, POLLIN, 0};
  const int ready = ::poll(fds.data(), fds.size(), timeout_ms);
  // On EINTR the readable flags are not updated.
  if (ready < 0) return errno == EINTR ? 0 : -1;
  for (size_t i = 0; i < items.size(); ++i) items[i].readable = fds[i].revents != 0;
  return ready;
}

long Receive(const Socket& socket, char* buffer, size_t size) {
  const ssize_t n = ::recv(socket.fd(), buffer, size, 0);
  if (n >= 0) return static_cast<long>(n);
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return -2;
  return -1;
}

bool SendAll(const Socket& socket, std::string_view data,
             std::chrono::steady_clock::time_point deadline) {
  while (!data.empty()) {
    // MSG_NOSIGNAL makes a vanished peer give EPIPE instead of raising SIGPIPE.
    const ssize_t n = ::send(socket.fd(), data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    // A zero-byte send falls through to the wait, like would-block.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    // The remaining time is recomputed each round, so waits never go past the deadline. It is
    // truncated to milliseconds: 0.8 ms left counts as 0 and ends the send.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{socket.fd(), POLLOUT, 0};
    // A time-out is not treated specially; the loop sends again, and that attempt or the deadline
    // check decides.
    if (::poll(&fd, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
  }
  return true;
}

Socket Connect(const std::string& ip, uint16_t port) {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return socket;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = AddressOf(ip);
  // On failure the socket is closed, so the caller gets an invalid socket.
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    socket.Close();
  return socket;
}

std::string RandomBytes(size_t count) {
  std::string bytes(count, '\0');
  size_t filled = 0;
  while (filled < count) {
    // Short reads are continued from the filled count, and interrupted calls retry.
    const ssize_t n = getrandom(bytes.data() + filled, count - filled, 0);
    if (n > 0)
      filled += static_cast<size_t>(n);
    else if (errno != EINTR)
      std::abort();  // no random source: no session can be made safe
  }
  return bytes;
}

}  // namespace platform

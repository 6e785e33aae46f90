// Servers the network tests start on 127.0.0.1 and stop again: a scripted HTTP server, an FTP
// server and an HTTP proxy.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "test_util.h"

namespace testutil {

struct Request {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  int status = 0;                                            // of the answer
  // Value of the first header with this name (case ignored), or "".
  std::string Header(const std::string& name) const;
};

// A child process that prints its port on its first output line; killed and reaped on scope exit.
class ServerProcess {
 public:
  ServerProcess(const std::vector<std::string>& argv, bool port_from_output = true);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  int port() const { return port_; }
  void set_port(int port) { port_ = port; }
  // SIGKILL now, as a crash would end it, and reaped.
  void Kill();
  // Waits at most `seconds` for it to end by itself; true when it did (and it is reaped).
  bool WaitForExit(int seconds);

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// The scripted HTTP server of servers/http_server.py; `routes_json` is its routes object.
class HttpServer {
 public:
  explicit HttpServer(const std::string& routes_json, const std::string& root = "");
  int port() const { return process_->port(); }
  std::string Url(const std::string& target) const;
  std::vector<Request> Requests() const;

 private:
  TempDir dir_;
  std::string routes_;
  std::unique_ptr<ServerProcess> process_;
};

// Anonymous FTP over `root`, with the commands it received.
class FtpServer {
 public:
  explicit FtpServer(const std::string& root);
  std::string Url(const std::string& path) const;
  std::string Commands() const { return ReadFile(log_); }

 private:
  TempDir dir_;
  std::string log_;
  std::unique_ptr<ServerProcess> process_;
};

// tinyproxy on a free port of 127.0.0.1.
class ProxyServer {
 public:
  ProxyServer();
  int port() const { return process_->port(); }

 private:
  TempDir dir_;
  std::unique_ptr<ServerProcess> process_;
};

// A port that nothing listens on right now.
int FreePort();

// Blocks until a TCP connect to the port succeeds (at most `seconds`).
bool WaitForPort(int port, int seconds);

// A raw TCP client of 127.0.0.1, for talking to a server byte by byte.
class RawClient {
 public:
  // A connection to 127.0.0.1:`port`, from the loopback address `source` when one is given.
  explicit RawClient(int port, const std::string& source = "");
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  // False when the server closed or the send failed.
  bool Send(const std::string& bytes);
  // No more bytes from this side; the server sees the end of the request.
  void EndOfRequest();
  // Everything the server sends until it closes; nothing when it has not closed within `ms`.
  std::optional<std::string> ReadUntilClosed(int ms);
  // True when the server closed the connection within `ms` without sending a byte.
  bool ClosedWithoutAnswer(int ms);
  void Close();

 private:
  int fd_ = -1;
  std::string received_;
};

// One request on a fresh connection and the whole answer (empty when none came within 10 s).
std::string Exchange(int port, const std::string& request);

}  // namespace testutil

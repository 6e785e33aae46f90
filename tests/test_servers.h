// Servers the network tests start on 127.0.0.1 and stop again: a scripted HTTP server, an FTP
// server and an HTTP proxy.
#pragma once

#include <sys/types.h>

#include <memory>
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

}  // namespace testutil

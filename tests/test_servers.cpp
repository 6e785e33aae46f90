/*
 * Starts helper servers as child processes for the network tests and talks to them over TCP on
 * 127.0.0.1. ServerProcess forks and execs a command in its own process group and can read the
 * port from the child's first line of stdout. HttpServer and FtpServer run Python scripts from the
 * test data with files kept in their own TempDir, while ProxyServer writes a tinyproxy config for
 * a port chosen by FreePort and waits until it accepts connections. RawClient and Exchange send
 * raw bytes and collect everything the server answers until it closes.
 */
#include "test_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/strings.h"

namespace testutil {
namespace {

// Ends in '/', so script names are appended directly.
const std::string kServers = TEST_DATA_DIR "/servers/";
// Debian's interpreter, which has pyftpdlib.
const std::string kPython = "/usr/bin/python3";

}  // namespace

std::string Request::Header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (common::EqualsNoCase(k, name)) return v;
  return "";
}

// The pipe carries only the child's stdout; its stderr stays that of the test process.
ServerProcess::ServerProcess(const std::vector<std::string>& argv, bool port_from_output) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  pid_ = fork();
  if (pid_ == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    // Makes the child the leader of a new process group, so Kill can signal -pid_ and reach
    // anything the script starts as well.
    setpgid(0, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached only when execv fails. _exit ends the forked copy without running the parent's
    // destructors or exit handlers.
    _exit(127);
  }
  // The parent drops its write end, so the read sees end of file when the child exits without
  // printing a line.
  close(fds[1]);
  if (port_from_output) {
    std::string line;
    pollfd p{fds[0], POLLIN, 0};
    // Reads until a newline arrives, the pipe ends, or 15 s pass without new data. Each poll gets
    // its own 15 s, so the total wait can be longer.
    while (line.find('\n') == std::string::npos && poll(&p, 1, 15000) > 0) {
      char buf[64];
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
    }
    // atoi takes the leading digits, so "8080\n" gives 8080. An empty or non-numeric line gives 0,
    // which the check below turns into an exception.
    port_ = std::atoi(line.c_str());
  }
  close(fds[0]);
  if (port_from_output && port_ <= 0) throw std::runtime_error("server did not start: " + argv[0]);
}

ServerProcess::~ServerProcess() { Kill(); }

void ServerProcess::Kill() {
  if (pid_ > 0) {
    // The group first, then the process itself. waitpid then reaps it, so no zombie is left.
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  // A later call, such as the destructor's after an explicit Kill, then does nothing.
  pid_ = -1;
}

bool ServerProcess::WaitForExit(int seconds) {
  // Checks every 50 ms, 20 times per second, so WaitForExit(2) tries 40 times. It returns true at
  // once when the process was already killed or reaped.
  for (int i = 0; pid_ > 0 && i < seconds * 20; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return true;
    }
    usleep(50000);
  }
  return pid_ <= 0;
}

HttpServer::HttpServer(const std::string& routes_json, const std::string& root) {
  // The routes are written to the server's folder before it starts. The script logs its requests
  // to the same path plus ".log", which Requests reads.
  routes_ = dir_ / "routes.json";
  WriteFile(routes_, routes_json);
  std::vector<std::string> argv = {kPython, kServers + "http_server.py", routes_};
  if (!root.empty()) argv.push_back(root);
  process_ = std::make_unique<ServerProcess>(argv);
}

std::string HttpServer::Url(const std::string& target) const {
  return "http://127.0.0.1:" + std::to_string(port()) + target;
}

// Each line without a leading tab starts a request as "METHOD target". Tab lines attach to the
// latest request: "\t:status: 404" sets status 404, read from offset 10, just after the tab and
// ":status: ". Any other "\tName: value" line adds a header. Tab lines before the first request or
// without ": " are dropped.
std::vector<Request> HttpServer::Requests() const {
  std::vector<Request> out;
  std::istringstream in(ReadFile(routes_ + ".log"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (line[0] == '\t') {
      size_t colon = line.find(": ", 1);
      if (out.empty() || colon == std::string::npos) continue;
      if (line.rfind("\t:status: ", 0) == 0)
        out.back().status = std::atoi(line.c_str() + 10);
      else
        out.back().headers.emplace_back(line.substr(1, colon - 1), line.substr(colon + 2));
      continue;
    }
    Request r;
    size_t space = line.find(' ');
    r.method = line.substr(0, space);
    r.target = line.substr(space + 1);
    out.push_back(r);
  }
  return out;
}

FtpServer::FtpServer(const std::string& root) {
  log_ = dir_ / "ftp.log";
  // The log is created empty before the server starts and is passed as the script's last argument.
  WriteFile(log_, "");
  process_ = std::make_unique<ServerProcess>(
      std::vector<std::string>{kPython, kServers + "ftp_server.py", root, log_});
}

std::string FtpServer::Url(const std::string& path) const {
  return "ftp://127.0.0.1:" + std::to_string(process_->port()) + path;
}

ProxyServer::ProxyServer() {
  // tinyproxy does not print its port, so the port is chosen here, written into the config and set
  // on the process by hand. Readiness is then checked by connecting.
  int port = FreePort();
  WriteFile(dir_ / "tinyproxy.conf", "Port " + std::to_string(port) +
                                         "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 30\n"
                                         "MaxClients 20\nLogLevel Critical\n");
  process_ = std::make_unique<ServerProcess>(
      std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", dir_ / "tinyproxy.conf"}, false);
  process_->set_port(port);
  if (!WaitForPort(port, 15)) throw std::runtime_error("tinyproxy did not start");
}

// Binding with sin_port left at zero lets the kernel pick a free loopback port, which getsockname
// reads back. Closing the socket makes that port free again for the caller.
int FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  close(s);
  return ntohs(addr.sin_port);
}

// Uses a fresh socket on each attempt and retries every 20 ms until a connect succeeds or the
// deadline passes.
bool WaitForPort(int port, int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(s);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

RawClient::RawClient(int port, const std::string& source) {
  // SOCK_CLOEXEC keeps this connection out of programs that tests start with fork and exec, so
  // such a child cannot hold it open.
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (!source.empty()) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    // A failed bind or connect closes the socket, so connected() reports false and every later
    // call does nothing.
    if (bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) Close();
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Close();
}

RawClient::~RawClient() { Close(); }

void RawClient::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool RawClient::Send(const std::string& bytes) {
  size_t sent = 0;
  while (fd_ >= 0 && sent < bytes.size()) {
    // Loops over partial sends. MSG_NOSIGNAL turns a write to a connection the server has closed
    // into an error instead of a SIGPIPE that would end the test.
    ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return fd_ >= 0;
}

void RawClient::EndOfRequest() {
  if (fd_ >= 0) shutdown(fd_, SHUT_WR);
}

std::optional<std::string> RawClient::ReadUntilClosed(int ms) {
  // One deadline covers all reads, not each one.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (fd_ >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char buf[65536];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    // Bytes gather in received_, so a call after a timeout keeps what earlier calls read. A reset
    // counts the same as a close.
    if (n <= 0) return received_;  // closed (or reset)
    received_.append(buf, static_cast<size_t>(n));
  }
  return std::nullopt;
}

bool RawClient::ClosedWithoutAnswer(int ms) {
  std::optional<std::string> answer = ReadUntilClosed(ms);
  // A timeout gives false, and so does a close after any byte.
  return answer && answer->empty();
}

// A failed send and a server that does not close within 10 s both give "".
std::string Exchange(int port, const std::string& request) {
  RawClient client(port);
  if (!client.Send(request)) return "";
  return client.ReadUntilClosed(10000).value_or("");
}

}  // namespace testutil

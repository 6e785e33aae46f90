// The server's reading rules and its defences, in-process with lowered time limits: each case
// ends as designed and the server goes on answering others.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "test_servers.h"
#include "trawlex/remote/http_server.h"

using namespace trawlex::remote;
using testutil::Exchange;
using testutil::RawClient;

namespace {

// Answers with the path and the parameters as text.
Reply Echo(std::string_view, const std::string& path, const ParamTable& params,
           const std::string& = {}) {
  // The body is the path followed by " name=value" for each parameter, so "/ok" with a=1 becomes
  // "/ok a=1", which is what ExpectServing looks for after the header's closing "\n\n".
  std::string body = path;
  for (const RequestParam& p : params) body += " " + p.name + "=" + p.value;
  // The header's Content-Length is taken from the finished body, so it always matches the bytes
  // that follow.
  return {ResponseHeader(200, "text/plain", body.size()) + body};
}

// A listener on a free port of 127.0.0.1, served on its own thread.
class TestServer {
 public:
  // Without `serve` the server starts answering at Serve; its thread exists from the start.
  explicit TestServer(ServerLimits limits, RequestHandler handler = Echo, bool serve = true)
      : listener_(std::move(handler), limits) {
    // Port 0 lets the system pick a free port, and port() reads back the one that was bound;
    // EXPECT is used because a constructor cannot ASSERT.
    EXPECT_TRUE(listener_.Open("127.0.0.1", 0));
    // The lambda owns the only future of go_, and Run is not entered until Serve fulfils the
    // promise, so a test can queue clients on an open but unserved socket.
    thread_ = std::thread([this, start = go_.get_future()] {
      start.wait();
      listener_.Run();
    });
    if (serve) Serve();
  }
  // The destructor stops the listener first.
  ~TestServer() {
    listener_.Stop();
    // A thread that was never released would still be blocked in its wait, so the promise is
    // fulfilled here to let it reach Run and return before the join.
    if (!started_) Serve();
    thread_.join();
  }
  void Serve() {
    // started_ is set before the promise is fulfilled, because a second set_value would throw
    // std::future_error; the destructor relies on this flag to avoid that.
    started_ = true;
    go_.set_value();
  }
  int port() const { return listener_.port(); }
  // A normal request still gets its answer.
  void ExpectServing() const {
    // This is a complete GET, so it is answered at once and ends with the Echo body "/ok a=1".
    const std::string answer = Exchange(port(), "GET /ok?a=1 HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(answer.ends_with("\n\n/ok a=1")) << answer;
  }

 private:
  HttpListener listener_;
  std::promise<void> go_;
  bool started_ = false;
  // It is started in the constructor body, by which point listener_ and go_ already exist.
  std::thread thread_;
};

// The reads in the tests are timed against these limits: 1000 ms is under the 1500 ms silence,
// 3500 ms is over it, and a drip of 500 ms per byte outlives the 4000 ms connection limit.
ServerLimits Fast() {
  ServerLimits limits;
  limits.silence = std::chrono::milliseconds(1500);
  limits.connection = std::chrono::milliseconds(4000);
  return limits;
}

}  // namespace

TEST(RemoteServer, CompleteRequestsAreAnsweredAtOnce) {
  TestServer server(Fast());
  // The body is 47 bytes; its %3A and %2F escapes and its '+' are decoded before Echo sees them.
  const std::string body = "urlstr=ftp%3A%2F%2Fhost%2F&extensions=.jpg+.gif";
  RawClient client(server.port());
  client.Send("POST /addurl.php HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
              "\r\n\r\n" + body);
  // Well before the silence limit.
  const std::optional<std::string> answer = client.ReadUntilClosed(1000);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->starts_with("HTTP/1.1 200 OK\nServer: nginx/0.6.35\n")) << *answer;
  EXPECT_TRUE(answer->ends_with("\n\n/addurl.php urlstr=ftp://host/ extensions=.jpg .gif"));
}

TEST(RemoteServer, IncompleteRequestsWaitForSilenceOrTheClientsClose) {
  TestServer server(Fast());
  struct Case {
    std::string request;
    bool end_of_request;  // the client closes its side
    std::string answer;   // "" = closed without an answer
  };
  // In the first two cases the body is one byte past Content-Length 3, and the third has no length
  // at all, so only silence or a close ends them. DELETE, PUT, a request line cut short and an
  // empty request are all closed with nothing sent.
  const std::vector<Case> cases = {
      {"POST /p HTTP/1.1\r\nContent-Length: 3\r\n\r\na=12", false, "/p a=12"},
      {"POST /p HTTP/1.1\r\nContent-Length: 3\r\n\r\na=12", true, "/p a=12"},
      {"POST /p HTTP/1.1\r\n\r\na=1", false, "/p a=1"},
      {"GET /g HTTP/1.1\r\n", true, "/g"},
      {"DELETE /x HTTP/1.1\r\n\r\n", false, ""},
      {"PUT /x HTTP/1.1\r\n\r\n", true, ""},
      {"GET /cut-off", true, ""},
      {"", true, ""},
  };
  // Every request is sent before any answer is read, so the silence timers run side by side and
  // each 3500 ms read covers them.
  std::vector<std::unique_ptr<RawClient>> clients;
  for (const Case& c : cases) {
    clients.push_back(std::make_unique<RawClient>(server.port()));
    clients.back()->Send(c.request);
    if (c.end_of_request) clients.back()->EndOfRequest();
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].request);
    const std::optional<std::string> answer = clients[i]->ReadUntilClosed(3500);
    // A missing value means the read timed out while the connection stayed open, as opposed to ""
    // for a close without an answer.
    ASSERT_TRUE(answer);
    if (cases[i].answer.empty()) {
      EXPECT_EQ(*answer, "");
    } else {
      EXPECT_TRUE(answer->ends_with("\n\n" + cases[i].answer)) << *answer;
    }
  }
  // Nothing of a request without an end is answered before the silence limit.
  RawClient waiting(server.port());
  // Two body bytes against a Content-Length of 1 leave the request without an end.
  waiting.Send("POST /late HTTP/1.1\r\nContent-Length: 1\r\n\r\nab");
  EXPECT_FALSE(waiting.ReadUntilClosed(700));
  // Counting the 700 ms already spent, this wait passes the 1500 ms silence limit.
  EXPECT_TRUE(waiting.ReadUntilClosed(3000).value_or("").ends_with("/late"));
}

TEST(RemoteServer, IdleClientsDoNotHoldUpOthers) {
  ServerLimits limits = Fast();
  // The limits are raised so that none of the 100 silent connections is closed during the test.
  limits.silence = std::chrono::seconds(20);
  limits.connection = std::chrono::seconds(20);
  TestServer server(limits);
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 100; ++i) {
    idle.push_back(std::make_unique<RawClient>(server.port()));
    ASSERT_TRUE(idle.back()->connected());
  }
  server.ExpectServing();
}

TEST(RemoteServer, OversizedRequestsAreClosedUnanswered) {
  TestServer server(Fast());
  RawClient client(server.port());
  // 5242880 is 5 << 20, the size of the body sent next.
  client.Send("POST /big HTTP/1.1\r\nContent-Length: 5242880\r\n\r\n");
  client.Send(std::string(5 << 20, 'a'));  // fails part-way once the server has closed
  // "none" stands for a timeout, so only a close without an answer gives "".
  EXPECT_EQ(client.ReadUntilClosed(3000).value_or("none"), "");
  server.ExpectServing();
}

TEST(RemoteServer, RequestsBeingReadShareABoundedAmountOfMemory) {
  ServerLimits limits = Fast();
  // Each part is 600 << 10 bytes of body, under its Content-Length of 999999, so it stays
  // unfinished. Two of them add up to 1200 KiB, which is past the 1 MiB bound.
  limits.max_buffered_bytes = 1 << 20;
  TestServer server(limits);
  const std::string part =
      "POST /big HTTP/1.1\r\nContent-Length: 999999\r\n\r\n" + std::string(600 << 10, 'a');
  RawClient first(server.port());
  first.Send(part);
  // The pause lets the first request be buffered before the second arrives, which makes the second
  // the one that would pass the bound.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  RawClient second(server.port());
  second.Send(part);
  // The request that would pass the bound is closed; the first is still read.
  EXPECT_EQ(second.ReadUntilClosed(1000).value_or("none"), "");
  // No close within 100 ms: the first connection is still being read.
  EXPECT_FALSE(first.ReadUntilClosed(100));
  server.ExpectServing();
}

TEST(RemoteServer, ADrippingClientIsCutOffAtTheConnectionLimit) {
  TestServer server(Fast());
  RawClient dripper(server.port());
  std::atomic<bool> closed{false};
  std::thread drip([&] {
    // About 124 bytes at 500 ms each would take over a minute. The gaps stay under the 1500 ms
    // silence limit, so the 4000 ms connection limit is what ends it.
    const std::string request = "GET /drip HTTP/1.1\r\nX: " + std::string(100, 'x');
    for (char c : request) {
      // The loop stops when the test is done or when a send fails because the server has closed.
      if (closed || !dripper.Send(std::string(1, c))) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });
  server.ExpectServing();
  // 6000 ms leaves room beyond the 4000 ms connection limit.
  EXPECT_TRUE(dripper.ClosedWithoutAnswer(6000));
  // Setting the flag stops the drip so the join does not wait out the remaining bytes.
  closed = true;
  drip.join();
  server.ExpectServing();
}

TEST(RemoteServer, AClientThatLeavesBeforeTheAnswer) {
  std::atomic<int> answered{0};
  TestServer server(Fast(), [&](std::string_view raw, const std::string& path,
                                const ParamTable& params, const std::string&) {
    if (path == "/slow") std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ++answered;
    Reply reply = Echo(raw, path, params);
    // The padding cannot all fit in the socket buffers, so writing it to a client that has gone
    // meets a closed peer.
    reply.bytes += std::string(1 << 20, 'z');  // more than the socket buffers take
    return reply;
  });
  {
    // The client is destroyed when the block ends, closing the connection while the handler is
    // still in its 300 ms sleep.
    RawClient leaving(server.port());
    leaving.Send("GET /slow HTTP/1.1\r\n\r\n");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // After 500 ms the handler has run exactly once, even though its client left.
  EXPECT_EQ(answered, 1);
  const std::string answer = Exchange(server.port(), "GET /ok?a=1 HTTP/1.1\r\n\r\n");
  // find is used instead of ends_with because the 1 MiB of 'z' follows the Echo body.
  EXPECT_NE(answer.find("\n\n/ok a=1zzz"), std::string::npos);
}

TEST(RemoteServer, AtMostTheHandlerLimitRunsAtOnce) {
  ServerLimits limits = Fast();
  limits.max_handlers = 2;
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  TestServer server(limits, [&](std::string_view raw, const std::string& path,
                                const ParamTable& params, const std::string&) {
    // The highest value of running is kept in most. On failure compare_exchange_weak reloads seen,
    // and the loop ends once most is at least now.
    const int now = ++running;
    int seen = most;
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    // The sleep keeps handlers overlapping: six requests at two at a time take about 600 ms, well
    // within each 3000 ms read.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    --running;
    return Echo(raw, path, params);
  });
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 6; ++i) {
    clients.push_back(std::make_unique<RawClient>(server.port()));
    clients.back()->Send("GET /n" + std::to_string(i) + " HTTP/1.1\r\n\r\n");
  }
  for (int i = 0; i < 6; ++i)
    EXPECT_TRUE(clients[i]->ReadUntilClosed(3000).value_or("").ends_with("/n" + std::to_string(i)));
  // Exactly 2 shows that handlers did run in parallel and that a third never joined them.
  EXPECT_EQ(most, 2);
}

TEST(RemoteServer, ATakenPortIsABindError) {
  TestServer first(Fast());
  HttpListener second(Echo);
  EXPECT_FALSE(second.Open("127.0.0.1", static_cast<uint16_t>(first.port())));
  // Run on a listener whose Open failed returns -1.
  EXPECT_EQ(second.Run(), -1);
  HttpListener nowhere(Echo);
  EXPECT_FALSE(nowhere.Open("not-an-address", 0));
}

TEST(RemoteServer, RunningOutOfDescriptorsPausesAcceptingInsteadOfEndingIt) {
  // With serve false the socket is open but not accepted from, so these clients wait in the
  // backlog.
  TestServer server(Fast(), Echo, false);
  // Clients wait in the backlog; then the process has no descriptor left to accept them with.
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(std::make_unique<RawClient>(server.port()));
    clients.back()->Send("GET /c" + std::to_string(i) + " HTTP/1.1\r\n\r\n");
  }
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  int highest = 0;
  // The highest open descriptor number is read from /proc/self/fd, which is specific to Linux.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    highest = std::max(highest, std::atoi(entry.path().filename().c_str()));
  rlimit tight = saved;
  // A soft limit of highest + 1 permits only the numbers 0 through highest.
  tight.rlim_cur = static_cast<rlim_t>(highest) + 1;
  // Every number below the limit is taken: fill the holes.
  std::vector<int> fillers;
  // open returns the lowest free number, so this loop takes every free number below highest,
  // ending once a returned number passes it.
  for (int fd = 0; fd <= highest;) {
    fd = open("/dev/null", O_RDONLY);
    if (fd < 0) break;
    fillers.push_back(fd);
  }
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  // Under the lowered limit, open fails as soon as no number is left; anything still free is taken
  // here.
  while (true) {
    const int fd = open("/dev/null", O_RDONLY);
    if (fd < 0) break;
    fillers.push_back(fd);
  }
  // The server now starts accepting while it has no descriptor to spare, and the 400 ms sleep
  // keeps it in that state.
  server.Serve();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  for (int fd : fillers) close(fd);
  // Once the descriptors and the limit are restored, each waiting client must still be accepted
  // and answered in its own order.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  for (size_t i = 0; i < clients.size(); ++i)
    EXPECT_TRUE(clients[i]->ReadUntilClosed(3000).value_or("").ends_with("/c" + std::to_string(i)));
  server.ExpectServing();
}

#include "trawlex/remote/http_server.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "trawlex/output/output.h"

namespace trawlex::remote {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBacklog = 256;
constexpr size_t kReceiveChunk = 1024;
constexpr auto kStopCheck = std::chrono::milliseconds(200);

}  // namespace

// One connection: its socket, what it sent, and its clock.
struct HttpListener::Pending {
  platform::Socket socket;
  std::string data;
  Clock::time_point accepted;
  Clock::time_point last_input;
  std::string path;    // once the request is read
  std::string client;  // the peer's address
};

// Threads that answer complete requests, started as needed up to the limit; the rest wait. A
// reply that must wait (a failed login) waits on a timer of its connection, not in a handler, so
// guessing a password never holds up other clients.
class HttpListener::Handlers {
 public:
  Handlers(const RequestHandler& handler, const ServerLimits& limits)
      : handler_(handler), limits_(limits) {}
  ~Handlers() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    timer_wake_.notify_all();
    // Once stopping, neither handlers nor the timer are started any more.
    for (std::thread& t : threads_) t.join();
    if (timer_.joinable()) timer_.join();
  }

  void Submit(Pending request) { Queue(Task{std::move(request), std::nullopt}); }

 private:
  // A request to answer, or an answer whose time has come.
  struct Task {
    Pending request;
    std::optional<std::string> reply;
  };
  struct Held {
    Clock::time_point due;
    Pending request;
    std::string reply;
  };

  void Queue(Task task) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;  // the connection closes unanswered
      queue_.push_back(std::move(task));
      if (queue_.size() > idle_ && threads_.size() < limits_.max_handlers) {
        ++idle_;
        threads_.emplace_back([this] { Work(); });
      }
    }
    wake_.notify_one();
  }

  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      Task task = std::move(queue_.front());
      queue_.pop_front();
      --idle_;
      lock.unlock();
      if (task.reply)
        Send(task.request, *task.reply);
      else
        Answer(task.request);
      lock.lock();
      ++idle_;
    }
  }

  void Send(const Pending& request, std::string_view bytes) const {
    platform::SendAll(request.socket, bytes, request.accepted + limits_.connection);
  }

  void Answer(Pending& request) {
    const ParamTable params = DecodeParameters(ParseParameters(request.data));
    Reply reply = handler_(request.data, request.path, params, request.client);
    if (reply.delay.count() <= 0) {
      Send(request, reply.bytes);
      return;
    }
    const Clock::time_point due =
        std::min(request.accepted + limits_.connection, Clock::now() + reply.delay);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Past the limit the connection closes unanswered: held replies cannot pile up.
      if (stopping_ || held_.size() >= limits_.max_delayed) return;
      held_.push_back({due, std::move(request), std::move(reply.bytes)});
      std::push_heap(held_.begin(), held_.end(), Later);
      if (!timer_.joinable()) timer_ = std::thread([this] { HoldBack(); });  // at the first need
    }
    timer_wake_.notify_one();
  }

  static bool Later(const Held& a, const Held& b) { return a.due > b.due; }

  // The timer: hands each held reply back to the handlers when it is due.
  void HoldBack() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (stopping_) return;
      if (held_.empty()) {
        timer_wake_.wait(lock);
        continue;
      }
      // A copy: the heap may grow, and move its elements, while this thread waits.
      if (const Clock::time_point due = held_.front().due; Clock::now() < due) {
        timer_wake_.wait_until(lock, due);
        continue;
      }
      std::pop_heap(held_.begin(), held_.end(), Later);
      Held due = std::move(held_.back());
      held_.pop_back();
      lock.unlock();
      Queue(Task{std::move(due.request), std::move(due.reply)});
      lock.lock();
    }
  }

  const RequestHandler& handler_;
  const ServerLimits& limits_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable timer_wake_;
  std::deque<Task> queue_;
  std::vector<Held> held_;  // a heap, the earliest due first
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stopping_ = false;
  std::thread timer_;
};

HttpListener::HttpListener(RequestHandler handler, ServerLimits limits)
    : handler_(std::move(handler)), limits_(limits) {}

HttpListener::~HttpListener() = default;

bool HttpListener::Open(const std::string& ip, uint16_t port) {
  platform::ListenResult result = platform::Listen(ip, port, kBacklog);
  if (result.failed_step) {
    PrintError("%s error: %08X\n", result.failed_step, static_cast<unsigned>(result.error));
    return false;
  }
  listener_ = std::move(result.socket);
  port_ = platform::BoundPort(listener_);
  return true;
}

int HttpListener::Run() {
  if (!listener_.valid()) return -1;
  std::vector<Pending> open;
  Handlers handlers(handler_, limits_);
  Clock::time_point accept_paused_until{};
  std::vector<platform::PollItem> items;
  char chunk[kReceiveChunk];
  size_t buffered = 0;  // bytes held by `open`: many large requests at once cannot exhaust memory

  while (!stop_) {
    Clock::time_point now = Clock::now();
    const bool accepting = open.size() < limits_.max_connections && now >= accept_paused_until;
    items.clear();
    items.push_back({accepting ? listener_.fd() : -1, false});
    Clock::time_point wake = now + kStopCheck;
    if (!accepting && open.size() < limits_.max_connections)
      wake = std::min(wake, accept_paused_until);
    for (const Pending& p : open) {
      items.push_back({p.socket.fd(), false});
      wake = std::min({wake, p.last_input + limits_.silence, p.accepted + limits_.connection});
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now);
    if (platform::WaitReadable(items, static_cast<int>(std::max<int64_t>(0, wait.count()) + 1)) < 0)
      return 0;
    now = Clock::now();

    if (items[0].readable) {
      while (open.size() < limits_.max_connections) {
        int error = 0;
        std::string client;
        std::optional<platform::Socket> socket = platform::Accept(listener_, &error, &client);
        if (socket) {
          open.push_back({std::move(*socket), {}, now, now, {}, std::move(client)});
          continue;
        }
        if (error == EAGAIN) break;
        if (!platform::IsTransientAcceptError(error)) return 0;
        accept_paused_until = now + limits_.accept_pause;
        break;
      }
    }

    // Connections first in `items` keep their index; the ones accepted just now come after them.
    for (size_t i = open.size(); i-- > 0;) {
      Pending& p = open[i];
      const bool polled = i + 1 < items.size() && items[i + 1].fd == p.socket.fd();
      enum { kReading, kDone, kDrop } state = kReading;
      if (polled && items[i + 1].readable) {
        for (;;) {
          const long n = platform::Receive(p.socket, chunk, sizeof chunk);
          if (n == -2) break;
          if (n <= 0) {
            state = n == 0 ? kDone : kDrop;
            break;
          }
          p.data.append(chunk, static_cast<size_t>(n));
          buffered += static_cast<size_t>(n);
          p.last_input = now;
          if (p.data.size() > limits_.max_request_bytes || buffered > limits_.max_buffered_bytes) {
            state = kDrop;
            break;
          }
          if (IsRequestComplete(p.data)) {
            state = kDone;
            break;
          }
        }
      }
      if (state == kReading && now - p.accepted >= limits_.connection) state = kDrop;
      if (state == kReading && now - p.last_input >= limits_.silence) state = kDone;
      if (state == kReading) continue;
      buffered -= p.data.size();
      // Without a path (another method, a cut-off request line) no answer is sent.
      if (state == kDone) {
        if (std::optional<std::string> path = ParseRequestPath(p.data)) {
          p.path = std::move(*path);
          handlers.Submit(std::move(p));
        }
      }
      if (i + 1 != open.size()) open[i] = std::move(open.back());
      open.pop_back();
    }
  }
  return 0;
}

}  // namespace trawlex::remote

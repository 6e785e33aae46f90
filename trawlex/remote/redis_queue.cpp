/*
 * Implements the queue shared through Redis with three hiredis connections, one each for the job
 * runner, the heartbeat thread and request handlers, each with its own back-off and all reporting
 * outages through one shared notice. Take moves a job from the queue to this instance's working
 * list in one command, and Finish removes it there while recording the result and the heartbeat in
 * one Lua script. The heartbeat thread renews this instance's alive key and puts back the working
 * lists of instances whose key stays missing for kReapGrace. Each Take needs its Finish before the
 * next Take, since taken_ holds only the last job's text.
 */
#include "trawlex/remote/redis_queue.h"

#include <hiredis/hiredis.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <vector>

#include "common/strings.h"
#include "trawlex/output/output.h"
#include "trawlex/remote/http_request.h"
#include "trawlex/remote/job_json.h"

namespace trawlex::remote {
namespace {

using Clock = std::chrono::steady_clock;

// One pending list, one set of instance names and one bounded done list, plus per instance a
// working list and an expiring alive key holding its status.
const std::string kQueueKey = "trawlex:queue";
const std::string kInstancesKey = "trawlex:instances";
const std::string kDoneKey = "trawlex:done";
std::string WorkingKey(const std::string& instance) { return "trawlex:working:" + instance; }
std::string AliveKey(const std::string& instance) { return "trawlex:alive:" + instance; }

// The finished job goes to the bounded done list only when it was still this instance's: a
// retried call after a lost answer adds nothing twice.
// The heartbeat tells in the same step that the instance is on no job now, so that no status
// shows the job both running and finished.
constexpr const char* kFinishScript =
    "if redis.call('LREM', KEYS[1], 1, ARGV[1]) == 1 then "
    "redis.call('LPUSH', KEYS[2], ARGV[2]); redis.call('LTRIM', KEYS[2], 0, tonumber(ARGV[3])) "
    "end redis.call('SET', KEYS[3], ARGV[4], 'PX', ARGV[5]) return 1";
// An instance whose heartbeat is gone has its jobs put back at the head of the queue, in their
// order; checked and done in one step, so a heartbeat renewed meanwhile keeps them.
constexpr const char* kPutBackScript =
    "if redis.call('EXISTS', KEYS[1]) == 1 then return -1 end "
    "local n = 0 while redis.call('LMOVE', KEYS[2], KEYS[3], 'RIGHT', 'LEFT') do n = n + 1 end "
    "redis.call('SREM', KEYS[4], ARGV[1]) return n";

// Digits only and at most 9 of them, so atoi cannot overflow an int: "6379" gives 6379, while "+1"
// or "" fail; an out-of-range number fails after out is written.
bool ParseNumber(std::string_view text, int low, int high, int& out) {
  if (text.empty() || text.size() > 9 ||
      text.find_first_not_of("0123456789") != std::string_view::npos)
    return false;
  out = std::atoi(std::string(text).c_str());
  return out >= low && out <= high;
}

struct RedisValue {
  int type = REDIS_REPLY_NIL;
  std::string text;
  long long integer = 0;
  std::vector<RedisValue> items;
  bool IsNil() const { return type == REDIS_REPLY_NIL; }
};

// Copies the reply and its nested elements, so the hiredis reply can be freed right after.
RedisValue ValueOf(const redisReply* r) {
  RedisValue v;
  v.type = r->type;
  if (r->str) v.text.assign(r->str, r->len);
  v.integer = r->integer;
  for (size_t i = 0; i < r->elements; ++i) v.items.push_back(ValueOf(r->element[i]));
  return v;
}

// 1500 ms gives 1 second and 500000 microseconds.
timeval TimevalOf(std::chrono::milliseconds ms) {
  timeval tv{};
  tv.tv_sec = static_cast<decltype(tv.tv_sec)>(ms.count() / 1000);
  tv.tv_usec = static_cast<decltype(tv.tv_usec)>((ms.count() % 1000) * 1000);
  return tv;
}

}  // namespace

std::optional<RedisAddress> ParseRedisUrl(std::string_view url) {
  if (!common::StartsWithNoCase(url, "redis://")) return std::nullopt;
  std::string_view rest = url.substr(8);
  RedisAddress a;
  if (const size_t slash = rest.find('/'); slash != std::string_view::npos) {
    const std::string_view db = rest.substr(slash + 1);
    if (!db.empty() && !ParseNumber(db, 0, 65535, a.db)) return std::nullopt;
    rest = rest.substr(0, slash);
  }
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) {
    const std::string_view credentials = rest.substr(0, at);
    const size_t colon = credentials.find(':');
    a.user = UrlDecode(credentials.substr(0, colon));
    if (colon != std::string_view::npos) a.password = UrlDecode(credentials.substr(colon + 1));
    // The lone credential was read as the user; after the swap it is the password with an empty
    // user, so AUTH goes out with one argument.
    if (colon == std::string_view::npos) std::swap(a.user, a.password);  // redis://secret@host
    rest = rest.substr(at + 1);
  }
  if (const size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
    if (!ParseNumber(rest.substr(colon + 1), 1, 65535, a.port)) return std::nullopt;
    rest = rest.substr(0, colon);
  }
  if (rest.empty()) return std::nullopt;
  a.host = std::string(rest);
  return a;
}

// Where every connection of one queue tells that Redis went away and came back: once each.
struct OutageNotice {
  std::string where;  // "redis://host:port", never the password
  // Set by the first failing connection, cleared by the first succeeding one; exchange lets only
  // the connection that flips it print the change.
  std::atomic<bool> down{false};
};

// One hiredis context, made again after a failure no sooner than its back-off allows.
class RedisConnection {
 public:
  RedisConnection(const RedisAddress& address, OutageNotice& notice)
      : address_(address), notice_(notice) {}

  // The reply; nothing when Redis could not be reached or answered with an error.
  std::optional<RedisValue> Command(const std::vector<std::string>& args,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    // While disconnected, calls before retry_at_ fail at once without touching the network.
    if (!context_ && Clock::now() < retry_at_) return std::nullopt;
    // A connection that worked may have been closed by a restarted server since: one fresh try
    // before that counts as a failure.
    const bool fresh = !context_;
    if (!context_ && !Connect()) return std::nullopt;
    std::vector<const char*> argv;
    std::vector<size_t> lengths;
    for (const std::string& a : args) {
      argv.push_back(a.data());
      lengths.push_back(a.size());
    }
    auto send = [&] {
      redisSetTimeout(context_.get(), TimevalOf(timeout));
      return static_cast<redisReply*>(redisCommandArgv(
          context_.get(), static_cast<int>(argv.size()), argv.data(), lengths.data()));
    };
    redisReply* reply = send();
    // An EOF or I/O error on a connection made before this call gets one reconnect and resend; any
    // other failure, or one on a connection made in this call, goes to Failed.
    if (!reply && !fresh && (context_->err == REDIS_ERR_EOF || context_->err == REDIS_ERR_IO)) {
      context_.reset();
      if (!Connect()) return std::nullopt;
      reply = send();
    }
    if (!reply) {
      Failed(context_->errstr);
      return std::nullopt;
    }
    RedisValue value = ValueOf(reply);
    freeReplyObject(reply);
    // An error reply counts as a failure too: it drops the connection and starts the back-off like
    // a lost link.
    if (value.type == REDIS_REPLY_ERROR) {
      Failed(value.text);
      return std::nullopt;
    }
    Succeeded();
    return value;
  }

 private:
  // A new context must pass AUTH, with the user only when one was given, and SELECT for a nonzero
  // database; a failure in either drops it through Failed.
  bool Connect() {
    context_.reset(redisConnectWithTimeout(address_.host.c_str(), address_.port,
                                           TimevalOf(std::chrono::seconds(2))));
    if (!context_ || context_->err) {
      Failed(context_ ? context_->errstr : "out of memory");
      return false;
    }
    redisEnableKeepAlive(context_.get());
    auto setup = [this](const std::vector<std::string>& args) {
      std::vector<const char*> argv;
      std::vector<size_t> lengths;
      for (const std::string& a : args) {
        argv.push_back(a.data());
        lengths.push_back(a.size());
      }
      auto* reply = static_cast<redisReply*>(redisCommandArgv(
          context_.get(), static_cast<int>(argv.size()), argv.data(), lengths.data()));
      const std::string error = !reply                             ? context_->errstr
                                : reply->type == REDIS_REPLY_ERROR ? std::string(reply->str)
                                                                   : std::string();
      if (reply) freeReplyObject(reply);
      if (!error.empty()) Failed(error);
      return error.empty();
    };
    if (!address_.password.empty()) {
      std::vector<std::string> auth = {"AUTH"};
      if (!address_.user.empty()) auth.push_back(address_.user);
      auth.push_back(address_.password);
      if (!setup(auth)) return false;
    }
    return address_.db == 0 || setup({"SELECT", std::to_string(address_.db)});
  }

  // Successive failures wait 250, 500, 1000, 2000, then 4000 ms each, since retry_at_ takes the
  // back-off before it doubles up to kMaxBackoff.
  void Failed(const std::string& error) {
    context_.reset();
    retry_at_ = Clock::now() + backoff_;
    backoff_ = std::min(backoff_ * 2, kMaxBackoff);
    if (!notice_.down.exchange(true)) {
      const std::string line = common::Format("Job queue %s unreachable (%s); trying again\n",
                                              notice_.where.c_str(), error.c_str());
      PrintConsole("%s", line.c_str());
      PrintError("%s", line.c_str());
    }
  }

  // Any success resets this connection's back-off to 250 ms; recovery is printed once for all
  // connections.
  void Succeeded() {
    backoff_ = std::chrono::milliseconds(250);
    if (notice_.down.exchange(false)) {
      const std::string line =
          common::Format("Job queue %s reachable again\n", notice_.where.c_str());
      PrintConsole("%s", line.c_str());
      PrintLog("%s", line.c_str());
    }
  }

  struct FreeContext {
    void operator()(redisContext* c) const { redisFree(c); }
  };
  RedisAddress address_;
  OutageNotice& notice_;
  std::unique_ptr<redisContext, FreeContext> context_;
  Clock::time_point retry_at_{};
  std::chrono::milliseconds backoff_{250};
};

// The notice is filled in before the connections take a reference to it, and the thread starts
// only after beat_ exists, since its first Beat uses it.
RedisJobQueue::RedisJobQueue(const RedisAddress& address, std::string instance, StatusSource status)
    : instance_(std::move(instance)),
      status_(std::move(status)),
      notice_(std::make_unique<OutageNotice>()) {
  notice_->where = common::Format("redis://%s:%d", address.host.c_str(), address.port);
  runner_ = std::make_unique<RedisConnection>(address, *notice_);
  beat_ = std::make_unique<RedisConnection>(address, *notice_);
  command_ = std::make_unique<RedisConnection>(address, *notice_);
  // Beats at once, then every kHeartbeatEvery until stopping_; mutex_ is released around Beat so
  // its Redis calls run without holding it.
  beat_thread_ = std::thread([this] {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
      lock.unlock();
      Beat();
      lock.lock();
      changed_.wait_for(lock, kHeartbeatEvery, [this] { return stopping_; });
    }
  });
}

// The heartbeat thread is joined first, so beat_ is free for this thread below.
RedisJobQueue::~RedisJobQueue() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (beat_thread_.joinable()) beat_thread_.join();
  // Leaving with nothing on hand: the others need not wait for the heartbeat to fade.
  if (taken_.empty()) {
    // The alive key and name go only when the working list is confirmed empty; otherwise the key
    // expires and another instance puts the jobs back after kReapGrace.
    const std::optional<RedisValue> working = beat_->Command({"LLEN", WorkingKey(instance_)});
    if (working && working->integer == 0) {
      beat_->Command({"DEL", AliveKey(instance_)});
      beat_->Command({"SREM", kInstancesKey, instance_});
    }
  }
}

// command_mutex_ serializes request handlers on command_; the job joins the tail, behind those
// already waiting.
bool RedisJobQueue::Push(const RemoteJob& job, std::string& reason) {
  std::lock_guard<std::mutex> lock(command_mutex_);
  if (command_->Command({"RPUSH", kQueueKey, JobToJson(job)})) return true;
  reason = kQueueUnreachable;
  return false;
}

// Nothing comes back when woken, stopping, or not open within `wait`; a Redis failure also returns
// nothing, after a pause of at most 500 ms so the runner does not spin.
std::optional<RemoteJob> RedisJobQueue::Take(std::chrono::milliseconds wait) {
  auto pause = [this](std::chrono::milliseconds time) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, time, [this] { return woken_ || stopping_; });
    woken_ = false;
  };
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, wait, [this] { return woken_ || stopping_ || open_; });
    if (woken_ || stopping_ || !open_) {
      woken_ = false;
      return std::nullopt;
    }
  }
  // What this instance had on hand when it ended goes back first, before it takes anything.
  while (!leftovers_) {
    const std::optional<RedisValue> moved =
        runner_->Command({"LMOVE", WorkingKey(instance_), kQueueKey, "RIGHT", "LEFT"});
    if (!moved) {
      pause(std::min(wait, std::chrono::milliseconds(500)));
      return std::nullopt;
    }
    if (moved->IsNil()) leftovers_ = true;
  }
  // The BLMOVE timeout is in seconds and at least 0.1, as 0 would block without end; 2500 ms gives
  // "2.500". The socket timeout is 5 s longer so the server's nil answer arrives first.
  const double seconds = std::max(0.1, static_cast<double>(wait.count()) / 1000.0);
  const std::optional<RedisValue> taken =
      runner_->Command({"BLMOVE", kQueueKey, WorkingKey(instance_), "LEFT", "RIGHT",
                        common::Format("%.3f", seconds)},
                       wait + std::chrono::seconds(5));
  if (!taken) {
    pause(std::min(wait, std::chrono::milliseconds(500)));
    return std::nullopt;
  }
  // A nil reply is BLMOVE running out of time with the queue empty.
  if (taken->IsNil()) return std::nullopt;
  std::optional<RemoteJob> job = JobFromJson(taken->text);
  // The unreadable record is removed from the working list so it is not put back into the queue
  // later.
  if (!job) {
    PrintError("Job queue: a record that is no job was dropped: %.200s\n", taken->text.c_str());
    runner_->Command({"LREM", WorkingKey(instance_), "1", taken->text});
    return std::nullopt;
  }
  // The exact text is kept because Finish removes the job from the working list by value.
  taken_ = taken->text;
  return job;
}

// The script gets the working list, done list and alive key as keys, and the taken text, result,
// last kept index and status as arguments. It is retried every 500 ms until it succeeds or the
// queue stops; renew_mutex_ keeps it and a heartbeat renewal from overlapping.
void RedisJobQueue::Finish(const RemoteJob&, const FinishedJob& result) {
  const std::string record = FinishedToJson(result);
  for (;;) {
    {
      std::lock_guard<std::mutex> renewing(renew_mutex_);
      if (runner_->Command({"EVAL", kFinishScript, "3", WorkingKey(instance_), kDoneKey,
                            AliveKey(instance_), taken_, record, std::to_string(kFinishedKept - 1),
                            InstanceToJson(status_()), std::to_string(kHeartbeatLife.count())}))
        break;
    }
    // Redis is away: the job stays this instance's until it is back (or the program ends, and
    // the next start puts it back in the queue).
    std::unique_lock<std::mutex> lock(mutex_);
    // On stopping, taken_ stays set and the job stays in the working list.
    if (changed_.wait_for(lock, std::chrono::milliseconds(500), [this] { return stopping_; }))
      return;
  }
  taken_.clear();
}

// A field whose command fails keeps its default; instances are listed sorted by name, skipping
// those without an alive key or reporting idle.
QueueView RedisJobQueue::View() {
  QueueView view;
  std::lock_guard<std::mutex> lock(command_mutex_);
  if (auto length = command_->Command({"LLEN", kQueueKey})) view.length = length->integer;
  if (auto members = command_->Command({"SMEMBERS", kInstancesKey})) {
    std::vector<std::string> names;
    for (const RedisValue& m : members->items) names.push_back(m.text);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      const std::optional<RedisValue> alive = command_->Command({"GET", AliveKey(name)});
      if (!alive || alive->IsNil()) continue;
      std::optional<InstanceState> state = InstanceFromJson(alive->text);
      if (state && state->state != "idle") view.running.push_back(std::move(*state));
    }
  }
  if (auto done = command_->Command({"LRANGE", kDoneKey, "0", std::to_string(kFinishedKept - 1)})) {
    for (const RedisValue& item : done->items)
      if (std::optional<FinishedJob> f = FinishedFromJson(item.text)) view.finished.push_back(*f);
  }
  return view;
}

// Any failed Redis call clears the missing times, so every grace period starts over once the link
// is back.
void RedisJobQueue::Beat() {
  // An instance counts as missing only while this one stays connected: after an outage everybody
  // gets the grace time to come back.
  std::map<std::string, Clock::time_point>& missing = missing_;
  bool renewed = false;
  {
    // One renewal at a time: the last one written tells the state read last.
    std::lock_guard<std::mutex> renewing(renew_mutex_);
    renewed = beat_
                  ->Command({"SET", AliveKey(instance_), InstanceToJson(status_()), "PX",
                             std::to_string(kHeartbeatLife.count())})
                  .has_value();
  }
  // The name is added again on each beat, so an instance taken out of the set by a put-back
  // returns once it beats.
  renewed = renewed && beat_->Command({"SADD", kInstancesKey, instance_});
  const std::optional<RedisValue> members =
      renewed ? beat_->Command({"SMEMBERS", kInstancesKey}) : std::nullopt;
  if (!members) {
    missing.clear();
    return;
  }
  const Clock::time_point now = Clock::now();
  for (const RedisValue& member : members->items) {
    const std::string& other = member.text;
    if (other == instance_) continue;
    const std::optional<RedisValue> alive = beat_->Command({"EXISTS", AliveKey(other)});
    if (!alive) {
      missing.clear();
      return;
    }
    if (alive->integer == 1) {
      missing.erase(other);
      continue;
    }
    // The first beat that sees the key missing records the time; a later beat at least kReapGrace
    // after it, say at t and t+10 s, puts the jobs back.
    const auto [it, first] = missing.emplace(other, now);
    if (!first && now - it->second >= kReapGrace) {
      PutBackJobsOf(other);
      missing.erase(it);
    }
  }
}

// The script gives -1 when the heartbeat is back, otherwise the number moved; it removes the
// instance from the set even when nothing moved.
void RedisJobQueue::PutBackJobsOf(const std::string& other) {
  const std::optional<RedisValue> moved =
      beat_->Command({"EVAL", kPutBackScript, "4", AliveKey(other), WorkingKey(other), kQueueKey,
                      kInstancesKey, other});
  if (moved && moved->integer > 0)
    PrintLog("Job queue: %lld job(s) of %s back in the queue (no heartbeat)\n", moved->integer,
             other.c_str());
}

}  // namespace trawlex::remote

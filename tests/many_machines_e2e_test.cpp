// Several instances of the real program sharing one job queue in a real redis-server on
// 127.0.0.1: jobs done once each and spread, a killed worker's job done by another, Redis stopped
// and started again; and the status API and the jobs page of one instance.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "test_servers.h"
#include "test_util.h"

using nlohmann::json;
using testutil::Count;
using testutil::Exchange;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WaitFor;
using testutil::WriteFile;

namespace {

const std::string kBasic = "Authorization: Basic dXNlcjptYWtv\r\n";  // user:mako

// redis-server on a free port, its append-only file in its own folder, so that a restart keeps
// what it had.
class Redis {
 public:
  Redis() : port_(testutil::FreePort()) { Start(); }
  void Start() {
    process_ = std::make_unique<testutil::ServerProcess>(
        std::vector<std::string>{"/usr/bin/redis-server", "--port", std::to_string(port_), "--bind",
                                 "127.0.0.1", "--dir", dir_.path(), "--logfile", dir_ / "redis.log",
                                 "--appendonly", "yes", "--appendfsync", "always", "--save", "",
                                 "--daemonize", "no"},
        false);
    ASSERT_TRUE(testutil::WaitForPort(port_, 20)) << ReadFile(dir_ / "redis.log");
  }
  // As an operator stops it: the data is written out first.
  void Stop() {
    testutil::RunCommand({"/usr/bin/redis-cli", "-p", std::to_string(port_), "shutdown"});
    EXPECT_TRUE(process_->WaitForExit(20));
    process_.reset();
  }
  std::string Url() const { return "redis://127.0.0.1:" + std::to_string(port_); }

 private:
  TempDir dir_;
  int port_;
  std::unique_ptr<testutil::ServerProcess> process_;
};

// One instance: a copy of the program with its pages, its own output folder, and a front (web
// server on a free port) or a worker (no server).
class Instance {
 public:
  Instance(const std::string& name, const std::string& queue, bool front,
           const std::string& options = "")
      : name_(name), port_(front ? testutil::FreePort() : 0) {
    std::filesystem::create_directories(dir_ / "bin");
    std::filesystem::copy_file(TRAWLEX_BIN, dir_ / "bin/trawlex");
    std::filesystem::copy(std::filesystem::path(TRAWLEX_BIN).parent_path() / "pages",
                          dir_ / "bin/pages");
    WriteFile(dir_ / "run.ini",
              "[Options]\nLast=\nQuiet=1\nOutDir=" + Out() +
                  "\nEnableRemoteControl=1\nServerBindIp=127.0.0.1\nServerBindPort=" +
                  std::to_string(port_) + "\nJobQueue=" + queue + "\nInstanceName=" + name +
                  "\nDebugLog=0\nAccurateLog=0\nPagePause=0\nAcceptExt=.jpg\n" + options);
    process_ = std::make_unique<testutil::ServerProcess>(
        std::vector<std::string>{dir_ / "bin/trawlex", dir_ / "run.ini"}, false);
    if (front) {
      EXPECT_TRUE(testutil::WaitForPort(port_, 20));
    }
  }
  const std::string& name() const { return name_; }
  int port() const { return port_; }
  std::string Out() const { return dir_ / "out"; }
  std::string Log() const { return ReadFile(Out() + "/log.txt"); }
  std::string Errors() const { return ReadFile(Out() + "/errors.txt"); }
  void Kill() { process_->Kill(); }

  std::string Request(const std::string& head, const std::string& body = "") const {
    const std::string answer = Exchange(
        port_, head + "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n" +
                   (body.empty() ? "" : "Content-Length: " + std::to_string(body.size()) + "\r\n") +
                   "\r\n" + body);
    return answer;
  }
  // The body of an answer.
  static std::string Body(const std::string& answer) {
    const size_t end = answer.find("\n\n");
    return end == std::string::npos ? "" : answer.substr(end + 2);
  }
  json Status() const {
    const json j =
        json::parse(Body(Request("GET /api/status HTTP/1.1\r\n" + kBasic)), nullptr, false);
    return j.is_object() ? j : json::object();
  }
  std::string PostJob(const json& job) const {
    return Request("POST /api/jobs HTTP/1.1\r\n" + kBasic, job.dump());
  }

 private:
  std::string name_;
  TempDir dir_;
  int port_;
  std::unique_ptr<testutil::ServerProcess> process_;
};

// How often each URL is in the status's finished list, and by whom.
std::map<std::string, std::vector<std::string>> Finished(const json& status) {
  std::map<std::string, std::vector<std::string>> out;
  if (status.contains("finished"))
    for (const json& f : status["finished"])
      out[f.value("url", "")].push_back(f.value("instance", ""));
  return out;
}

// A site of `jobs` start pages, each with one image of its own; every page answers after
// `delay` seconds, every image after `image_delay`.
std::unique_ptr<testutil::HttpServer> Site(const TempDir& root, int jobs, double delay,
                                           double image_delay = 0) {
  json routes = json::object();
  for (int i = 0; i < jobs; ++i) {
    const std::string folder = "/j" + std::to_string(i) + "/";
    WriteFile(root / ("j" + std::to_string(i) + "/a.jpg"), std::string(2000, 'x'));
    routes[folder + "index.htm"] = {
        {"status", 200},
        {"type", "text/html"},
        {"delay", delay},
        {"body", "<html><body><img src=\"a.jpg\"><img src=\"b.jpg\"></body></html>"}};
    routes[folder + "b.jpg"] = {
        {"status", 200}, {"type", "image/jpeg"}, {"delay", image_delay}, {"body", "yyyy"}};
  }
  return std::make_unique<testutil::HttpServer>(routes.dump(), root.path());
}

json Job(const testutil::HttpServer& site, int i) {
  return json{{"urlstr", site.Url("/j" + std::to_string(i) + "/index.htm")},
              {"extensions", ".jpg"},
              {"recursion", 1}};
}

}  // namespace

TEST(ManyMachines, JobsAreDoneOnceEachAndSpreadOverTheInstances) {
  Redis redis;
  TempDir root;
  const auto site = Site(root, 30, 0.3);
  Instance front("front", redis.Url(), true);
  Instance w1("w1", redis.Url(), false);
  Instance w2("w2", redis.Url(), false);
  for (int i = 0; i < 30; ++i)
    EXPECT_EQ(Instance::Body(front.PostJob(Job(*site, i))), R"({"queued":true})");
  ASSERT_TRUE(WaitFor([&] { return Finished(front.Status()).size() == 30; }, 120))
      << front.Status().dump(1);

  std::map<std::string, int> by_instance;
  for (const auto& [url, who] : Finished(front.Status())) {
    EXPECT_EQ(who.size(), 1u) << url;
    by_instance[who.front()]++;
  }
  // Every instance took some: three crawlers at once.
  EXPECT_GT(by_instance["w1"], 0);
  EXPECT_GT(by_instance["w2"], 0);
  EXPECT_EQ(by_instance["front"] + by_instance["w1"] + by_instance["w2"], 30);
  // Each job ran once, in the output folder of the instance that took it.
  for (int i = 0; i < 30; ++i) {
    const std::string url = Job(*site, i)["urlstr"];
    size_t runs = 0, files = 0;
    for (const Instance* in : {&front, &w1, &w2}) {
      runs += Count(in->Log(), "\nREMOTE: " + url + "\n");
      files += testutil::Exists(in->Out() + "/127.0.0.1_" + std::to_string(site->port()) + "/j" +
                                std::to_string(i) + "/a.jpg");
    }
    EXPECT_EQ(runs, 1u) << url;
    EXPECT_EQ(files, 1u) << url;
  }
  const json status = front.Status();
  EXPECT_EQ(status["queue_length"], 0);
  EXPECT_EQ(status["instance"], "front");
  EXPECT_TRUE(status["running"].empty()) << status.dump(1);
  const json& last = status["finished"][0];
  EXPECT_NE(last["summary"].get<std::string>().find("Done: 1 pages fetched"), std::string::npos)
      << last.dump();
  EXPECT_GT(last["ended"].get<int64_t>(), 1700000000);
}

TEST(ManyMachines, TheJobOfAKilledWorkerIsDoneByAnother) {
  Redis redis;
  TempDir root;
  // Each job's second image takes 4 s: long enough to kill the worker in the middle of it.
  const auto site = Site(root, 3, 0.1, 4);
  Instance front("front", redis.Url(), true);
  auto w1 = std::make_unique<Instance>("w1", redis.Url(), false);
  Instance w2("w2", redis.Url(), false);
  for (int i = 0; i < 3; ++i) front.PostJob(Job(*site, i));
  std::string lost;
  ASSERT_TRUE(WaitFor(
      [&] {
        for (const json& r : front.Status().value("running", json::array()))
          if (r.value("instance", "") == "w1") lost = r.value("url", "");
        return !lost.empty();
      },
      30))
      << front.Status().dump(1);
  w1->Kill();
  // Its heartbeat fades, another instance sees it gone for the grace time and puts the job back.
  ASSERT_TRUE(WaitFor([&] { return Finished(front.Status()).size() == 3; }, 90))
      << front.Status().dump(1);
  const auto finished = Finished(front.Status());
  ASSERT_EQ(finished.at(lost).size(), 1u);
  EXPECT_NE(finished.at(lost).front(), "w1");
  EXPECT_EQ(Count(front.Log() + w2.Log(), "job(s) of w1 back in the queue"), 1u);
}

TEST(ManyMachines, RedisStoppedAndStartedAgainLosesNoJob) {
  Redis redis;
  TempDir root;
  const auto site = Site(root, 8, 0.5);
  Instance front("front", redis.Url(), true);
  Instance worker("w1", redis.Url(), false);
  for (int i = 0; i < 8; ++i) front.PostJob(Job(*site, i));
  ASSERT_TRUE(WaitFor([&] { return Finished(front.Status()).size() >= 2; }, 60));
  redis.Stop();
  // Away: a job is refused with the reason, not lost silently.
  const std::string refused = front.PostJob(Job(*site, 0));
  EXPECT_EQ(refused.substr(0, 12), "HTTP/1.1 503");
  EXPECT_EQ(Instance::Body(refused),
            R"({"queued":false,"reason":"the job queue cannot be reached"})");
  // The form says so too, instead of blaming the fields.
  const std::string form = "urlstr=http://127.0.0.1:1/&extensions=.jpg";
  const std::string form_answer = front.Request("POST /addurl.php HTTP/1.1\r\n" + kBasic, form);
  EXPECT_NE(form_answer.find("<h1 class=\"bad\">Not queued</h1>"), std::string::npos)
      << form_answer;
  std::this_thread::sleep_for(std::chrono::seconds(3));
  redis.Start();
  ASSERT_TRUE(WaitFor([&] { return Finished(front.Status()).size() == 8; }, 90))
      << front.Status().dump(1);
  for (const auto& [url, who] : Finished(front.Status())) {
    EXPECT_EQ(who.size(), 1u) << url;
    EXPECT_EQ(Count(front.Log() + worker.Log(), "\nREMOTE: " + url + "\n"), 1u) << url;
  }
  // Each instance said so once, in its error file, and that it is back in its log.
  for (const Instance* in : {&front, &worker}) {
    EXPECT_EQ(Count(in->Errors(), "Job queue " + redis.Url() + " unreachable"), 1u)
        << in->name() << ": " << in->Errors();
    EXPECT_EQ(Count(in->Log(), "Job queue " + redis.Url() + " reachable again"), 1u) << in->name();
  }
}

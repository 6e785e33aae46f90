/*
 * Converts remote-control records to and from compact JSON with nlohmann::json: jobs, instance
 * states, finished jobs, the status page and small queued and error replies. Every reader goes
 * through Parse, which never throws, and Read, which copies a member only when it is present, not
 * null and of a convertible type, so absent or mistyped members leave the struct's defaults.
 * Counts are nested as their own object through CountsToJson and CountsFromJson, which the
 * instance, finished and status forms share. JsonParameters instead turns an object's members into
 * the form parameter table that the form handlers already read.
 */
#include "trawlex/remote/job_json.h"

#include <nlohmann/json.hpp>

namespace trawlex::remote {
namespace {

using nlohmann::json;

// Text that is no JSON gives a discarded value instead of an exception; bytes that are no UTF-8
// are replaced when written.
json Parse(std::string_view text) { return json::parse(text, nullptr, false); }
// Compact output (indent -1). With error_handler_t::replace, invalid UTF-8 in a string is written
// as the replacement character instead of throwing.
std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// Leaves `out` untouched for an absent or null member. get<T> throws json::exception on a type
// mismatch, so a string "5" for a uint64_t counter keeps 0.
template <typename T>
void Read(const json& j, const char* name, T& out) {
  const auto it = j.find(name);
  if (it != j.end() && !it->is_null()) {
    try {
      out = it->get<T>();
    } catch (const json::exception&) {  // a member of another type keeps the default
    }
  }
}

json CountsToJson(const JobCounts& c) {
  return json{{"pages_fetched", c.pages_fetched},
              {"pages_cached", c.pages_cached},
              {"targets", c.targets},
              {"saved", c.saved},
              {"already_there", c.already_there},
              {"failed", c.failed},
              {"bytes", c.bytes}};
}

JobCounts CountsFromJson(const json& j) {
  JobCounts c;
  // A counts member that is not an object, such as null or a number, gives all zeros.
  if (!j.is_object()) return c;
  Read(j, "pages_fetched", c.pages_fetched);
  Read(j, "pages_cached", c.pages_cached);
  Read(j, "targets", c.targets);
  Read(j, "saved", c.saved);
  Read(j, "already_there", c.already_there);
  Read(j, "failed", c.failed);
  Read(j, "bytes", c.bytes);
  return c;
}

json FinishedObject(const FinishedJob& f) {
  return json{{"instance", f.instance}, {"url", f.url}, {"summary", f.summary}, {"ended", f.ended}};
}

}  // namespace

std::string JobToJson(const RemoteJob& job) {
  // The keys are the same ones JobFromJson reads, "maxrage" for maxrange included. The optional
  // fields are written only when set, so a round trip keeps them absent.
  json j{{"id", job.id},
         {"urlstr", job.url},
         {"extensions", job.extensions},
         {"recursion", job.recursion},
         {"randwait", job.randwait},
         {"minrand", job.minrand},
         {"maxrand", job.maxrand},
         {"extrascan", job.extrascan},
         {"browsablecopy", job.browsablecopy},
         {"cgitreattype", job.cgitreattype},
         {"minrange", job.minrange},
         {"maxrage", job.maxrange}};
  if (job.include) j["include"] = *job.include;
  if (job.exclude) j["exclude"] = *job.exclude;
  if (job.externaldown) j["externaldown"] = *job.externaldown;
  return Dump(j);
}

std::optional<RemoteJob> JobFromJson(std::string_view text) {
  const json j = Parse(text);
  // For invalid text, Parse returns a discarded value, and that value is not an object. So bad
  // JSON and a missing or non-string "urlstr" both give nothing.
  if (!j.is_object() || !j.contains("urlstr") || !j["urlstr"].is_string()) return std::nullopt;
  RemoteJob job;
  Read(j, "id", job.id);
  Read(j, "urlstr", job.url);
  Read(j, "extensions", job.extensions);
  Read(j, "recursion", job.recursion);
  Read(j, "randwait", job.randwait);
  Read(j, "minrand", job.minrand);
  Read(j, "maxrand", job.maxrand);
  Read(j, "extrascan", job.extrascan);
  Read(j, "browsablecopy", job.browsablecopy);
  Read(j, "cgitreattype", job.cgitreattype);
  Read(j, "minrange", job.minrange);
  Read(j, "maxrage", job.maxrange);
  if (j.contains("include") && j["include"].is_string())
    job.include = j["include"].get<std::string>();
  if (j.contains("exclude") && j["exclude"].is_string())
    job.exclude = j["exclude"].get<std::string>();
  // is_number_integer also holds for unsigned values. A float such as 1.0 is ignored and leaves
  // externaldown unset.
  if (j.contains("externaldown") && j["externaldown"].is_number_integer())
    job.externaldown = j["externaldown"].get<int32_t>();
  return job;
}

std::string InstanceToJson(const InstanceState& s) {
  return Dump(json{{"instance", s.instance},
                   {"state", s.state},
                   {"url", s.url},
                   {"counts", CountsToJson(s.counts)}});
}

std::optional<InstanceState> InstanceFromJson(std::string_view text) {
  const json j = Parse(text);
  if (!j.is_object()) return std::nullopt;
  InstanceState s;
  Read(j, "instance", s.instance);
  Read(j, "state", s.state);
  Read(j, "url", s.url);
  if (j.contains("counts")) s.counts = CountsFromJson(j["counts"]);
  return s;
}

std::string FinishedToJson(const FinishedJob& f) { return Dump(FinishedObject(f)); }

std::optional<FinishedJob> FinishedFromJson(std::string_view text) {
  const json j = Parse(text);
  if (!j.is_object()) return std::nullopt;
  FinishedJob f;
  Read(j, "instance", f.instance);
  Read(j, "url", f.url);
  Read(j, "summary", f.summary);
  Read(j, "ended", f.ended);
  return f;
}

std::optional<ParamTable> JsonParameters(std::string_view text, std::string& reason) {
  const json j = Parse(text);
  if (!j.is_object()) {
    reason = "the body is no JSON object";
    return std::nullopt;
  }
  ParamTable table;
  // Each member becomes one parameter under its own name. The default nlohmann::json object keeps
  // its keys sorted, so the table comes out in key order.
  for (const auto& [name, value] : j.items()) {
    std::string text_value;
    // Floats are truncated toward zero, so 2.9 gives "2" and -1.5 gives "-1". Null, arrays and
    // objects leave text_value empty.
    if (value.is_string())
      text_value = value.get<std::string>();
    else if (value.is_boolean())
      text_value = value.get<bool>() ? "1" : "0";
    else if (value.is_number_integer() || value.is_number_unsigned())
      text_value = value.dump();
    else if (value.is_number_float())
      text_value = std::to_string(static_cast<long long>(value.get<double>()));
    if (!text_value.empty()) table.push_back(RequestParam{name, text_value});
  }
  return table;
}

std::string QueuedJson(bool queued, std::string_view reason) {
  json j{{"queued", queued}};
  if (!queued) j["reason"] = std::string(reason);
  return Dump(j);
}

std::string ErrorJson(std::string_view error) { return Dump(json{{"error", std::string(error)}}); }

std::string StatusJson(const InstanceState& self, const QueueView& queue) {
  json running = json::array();
  // Running entries carry no state member, unlike the top-level instance.
  for (const InstanceState& r : queue.running)
    running.push_back(
        json{{"instance", r.instance}, {"url", r.url}, {"counts", CountsToJson(r.counts)}});
  json finished = json::array();
  for (const FinishedJob& f : queue.finished) finished.push_back(FinishedObject(f));
  return Dump(json{{"instance", self.instance},
                   {"state", self.state},
                   {"current_url", self.url},
                   {"counts", CountsToJson(self.counts)},
                   {"queue_length", queue.length},
                   {"running", running},
                   {"finished", finished}});
}

}  // namespace trawlex::remote

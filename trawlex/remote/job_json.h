// The JSON forms of the remote control: a job as the shared queue keeps it, what an instance and a
// finished job leave there, the body of POST /api/jobs as form parameters, and /api/status.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "trawlex/remote/http_request.h"
#include "trawlex/remote/job_queue.h"
#include "trawlex/remote/jobs.h"

namespace trawlex::remote {

// A job under its form field names ("urlstr", "extensions", ..., "maxrage", "externaldown") and
// its "id"; an absent include, exclude or externaldown is left out.
std::string JobToJson(const RemoteJob& job);
// Nothing for text that is no JSON object or lacks "urlstr".
std::optional<RemoteJob> JobFromJson(std::string_view text);

std::string InstanceToJson(const InstanceState& state);
std::optional<InstanceState> InstanceFromJson(std::string_view text);
std::string FinishedToJson(const FinishedJob& job);
std::optional<FinishedJob> FinishedFromJson(std::string_view text);

// The members of a JSON object as form parameters: strings as they are, numbers in decimal, true
// and false as 1 and 0; null, empty strings, arrays and objects are left out, as a form leaves
// out an empty field. Nothing, with the reason, for text that is no JSON object.
std::optional<ParamTable> JsonParameters(std::string_view text, std::string& reason);

// {"queued": true} or {"queued": false, "reason": "..."}.
std::string QueuedJson(bool queued, std::string_view reason = {});

// {"error": "..."}: a status that could not be given.
std::string ErrorJson(std::string_view error);

// /api/status: this instance and, with a shared queue, the queue's view.
std::string StatusJson(const InstanceState& self, const QueueView& queue);

}  // namespace trawlex::remote

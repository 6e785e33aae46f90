// Starting another program: by name on PATH, with an argument vector and no shell; and who this
// process is.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Starts argv[0] (looked up on PATH) with the arguments, this process's environment and working
// folder, and waits for it to end. False when it could not be started (or argv is empty).
bool RunProgramAndWait(const std::vector<std::string>& argv);

// This machine's host name ("localhost" when it has none) and this process's id.
std::string HostName();
long ProcessId();

}  // namespace platform

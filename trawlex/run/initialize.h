// The first step of a run: settings read and finished, shared objects reset.
#pragma once

#include <string>

#include "trawlex/config/settings.h"

namespace trawlex {

// Resets the run state, seeds the wait, makes the program folder the working folder, loads the
// settings of `ini_path` into `s` with their mask lists, sizes the downloader slots, finishes
// OutDir and collects the target media types. False (after an error box) when the run cannot
// start. libcurl's global start is the caller's (CurlGlobal).
bool InitializeRun(Settings& s, const std::string& ini_path);

}  // namespace trawlex

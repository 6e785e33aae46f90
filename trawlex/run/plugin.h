// The optional link plugin: loading it and its three bound entry points.
#pragma once

#include <string>

#include "trawlex/scan/scan_rules.h"

namespace trawlex {

// The bound entry points of the process; all null unless a plugin was loaded (result 0).
extern PluginSlots g_plugin;

// Loads the library at `path` and binds its entry points. Returns 0 when loaded, -1 when the
// library cannot be loaded, -2 when an entry point is missing, -3 when Plugin_Init refuses
// interface version 1. Each result writes its log line. The library stays loaded.
int LoadPlugin(const std::string& path);

// Clears the slots (tests). The library itself stays loaded.
void ResetPlugin();

}  // namespace trawlex

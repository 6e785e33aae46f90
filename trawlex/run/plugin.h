// The optional link plugin: loading it and its three bound entry points.
#pragma once

#include <cstdint>
#include <string>

namespace trawlex {

using PluginInitFn = const char* (*)(int32_t);
using PluginGetUrlFn = const char* (*)(const char*, const unsigned char*, uint32_t, int32_t*);
using PluginFreeUrlFn = void (*)(const char*);

// The bound entry points; all null unless a plugin was loaded (result 0).
struct PluginSlots {
  PluginInitFn init = nullptr;
  PluginGetUrlFn get_url = nullptr;
  PluginFreeUrlFn free_url = nullptr;
};
extern PluginSlots g_plugin;

// Loads the library at `path` and binds its entry points. Returns 0 when loaded, -1 when the
// library cannot be loaded, -2 when an entry point is missing, -3 when Plugin_Init refuses
// interface version 1. Each result writes its log line. The library stays loaded.
int LoadPlugin(const std::string& path);

// Clears the slots (tests). The library itself stays loaded.
void ResetPlugin();

}  // namespace trawlex

/*
 * Binds the optional link plugin's three entry points into the process-wide g_plugin, which stays
 * all null unless every step succeeds.
 */
#include "trawlex/run/plugin.h"

#include "platform/library.h"
#include "trawlex/output/output.h"

namespace trawlex {

PluginSlots g_plugin;

int LoadPlugin(const std::string& path) {
  // Cleared first, so a failed load leaves no slots from an earlier one.
  g_plugin = PluginSlots();
  // Never closed: the plugin's code and texts must outlive every crawl of the process.
  void* lib = platform::LoadLibraryForever(path);
  if (!lib) {
    PrintLog("Plugin not installed\n");
    return -1;
  }
  PluginSlots slots;
  slots.init = reinterpret_cast<PluginInitFn>(platform::FindSymbol(lib, "Plugin_Init"));
  slots.get_url = reinterpret_cast<PluginGetUrlFn>(platform::FindSymbol(lib, "Plugin_GetURL"));
  slots.free_url = reinterpret_cast<PluginFreeUrlFn>(platform::FindSymbol(lib, "Plugin_FreeURL"));
  if (!slots.init || !slots.get_url || !slots.free_url) {
    PrintLog("Plugin GetProcAddress Error\n");
    return -2;
  }
  // Interface version 1 is offered; a null description means refusal, and no slot is published.
  const char* description = slots.init(1);
  if (!description) {
    PrintLog("Plugin_Init SDK Version Mismatch\n");
    return -3;
  }
  g_plugin = slots;
  PrintLog("Plugin Loaded: %s\n", description);
  return 0;
}

void ResetPlugin() { g_plugin = PluginSlots(); }

}  // namespace trawlex

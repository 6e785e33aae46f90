/* A plugin without Plugin_FreeURL (tests the entry-point check). */
#include "trawlex/plugin_api.h"

const char* Plugin_Init(int32_t version) {
  (void)version;
  return "incomplete";
}

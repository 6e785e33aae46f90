/* A plugin that refuses every interface version (tests the version check). */
#include "trawlex/plugin_api.h"

const char* Plugin_Init(int32_t version) {
  (void)version;
  return 0;
}
const char* Plugin_GetURL(const char* page_url, const unsigned char* page, uint32_t length,
                          int32_t* kind) {
  (void)page_url, (void)page, (void)length, (void)kind;
  return 0;
}
void Plugin_FreeURL(const char* url) { (void)url; }

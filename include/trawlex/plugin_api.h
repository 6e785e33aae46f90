/* The link plugin interface of Trawlex (interface version 1), for plugin authors.
 *
 * Build a shared object named plugin.so that exports the three functions below with C linkage
 * and put it beside the trawlex program. For every page it scans, Trawlex calls Plugin_GetURL
 * again and again with the same arguments until it returns NULL; the plugin keeps its own
 * position between calls. Each URL returned is handed back through Plugin_FreeURL. */
#ifndef TRAWLEX_PLUGIN_API_H
#define TRAWLEX_PLUGIN_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TRAWLEX_PLUGIN_VERSION 1

/* Link kinds a plugin may report. Any other value: neither crawled nor downloaded. */
#define TRAWLEX_LINK_PAGE 1
#define TRAWLEX_LINK_TARGET 2

/* Called once at start-up with the interface version. Returns a short self-description, or NULL
 * to refuse this version. */
const char* Plugin_Init(int32_t version);

/* Returns the next absolute URL for this page (owned by the plugin) and stores its kind, or NULL
 * when the page has no further URL. `page` holds `length` bytes and need not end with a 0 byte. */
const char* Plugin_GetURL(const char* page_url, const unsigned char* page, uint32_t length,
                          int32_t* kind);

/* Releases a URL returned by Plugin_GetURL. */
void Plugin_FreeURL(const char* url);

#ifdef __cplusplus
}
#endif

#endif

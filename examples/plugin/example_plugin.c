/* An example link plugin: for every page it offers the links named by the environment variable
 * TRAWLEX_EXAMPLE_LINKS (blank-separated "kind:url" pairs), one per call, then NULL. Used by the
 * tests. */
#include <stdlib.h>
#include <string.h>

#include "trawlex/plugin_api.h"

static char* links = NULL;        /* this page's copy of the list */
static const char* cursor = NULL; /* next pair; NULL between pages */

const char* Plugin_Init(int32_t version) {
  if (version != TRAWLEX_PLUGIN_VERSION) return NULL;
  return "example plugin 1.0";
}

const char* Plugin_GetURL(const char* page_url, const unsigned char* page, uint32_t length,
                          int32_t* kind) {
  (void)page_url;
  (void)page;
  (void)length;
  if (!cursor) { /* first call for a page */
    const char* env = getenv("TRAWLEX_EXAMPLE_LINKS");
    free(links);
    links = strdup(env ? env : "");
    cursor = links;
  }
  while (*cursor == ' ') ++cursor;
  if (!*cursor) {
    cursor = NULL; /* the next call belongs to the next page */
    return NULL;
  }
  size_t n = strcspn(cursor, " ");
  char* item = strndup(cursor, n);
  cursor += n;
  char* colon = strchr(item, ':');
  *kind = colon ? atoi(item) : 0;
  char* url = strdup(colon ? colon + 1 : item);
  free(item);
  return url;
}

void Plugin_FreeURL(const char* url) { free((void*)url); }

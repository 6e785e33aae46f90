/*
 * Wraps dlopen and dlsym. No handle is ever passed to dlclose, so every loaded library stays
 * mapped for the rest of the process.
 */
#include "platform/library.h"

#include <dlfcn.h>

namespace platform {

void* LoadLibraryForever(const std::string& path, std::string* error) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library && error) {
    const char* reason = dlerror();  // NOLINT(concurrency-mt-unsafe): start-up, one thread
    *error = reason ? reason : "unknown reason";
  }
  return library;
}

void* FindSymbol(void* library, const char* name) {
  // A null handle gives null without calling dlsym.
  return library ? dlsym(library, name) : nullptr;
}

}  // namespace platform

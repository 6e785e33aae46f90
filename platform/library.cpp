#include "platform/library.h"

#include <dlfcn.h>

namespace platform {

void* LoadLibraryForever(const std::string& path) {
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* FindSymbol(void* library, const char* name) {
  return library ? dlsym(library, name) : nullptr;
}

}  // namespace platform

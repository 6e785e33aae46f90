// Shared libraries loaded at run time (the link plugin).
#pragma once

#include <string>

namespace platform {

// Loads the library at `path` (all symbols resolved now, kept private to it) and keeps it loaded
// for the rest of the process. Null when it cannot be loaded; `*error` then gets the loader's
// reason when asked for.
void* LoadLibraryForever(const std::string& path, std::string* error = nullptr);

// Address of the exported symbol, or null.
void* FindSymbol(void* library, const char* name);

}  // namespace platform

// The console: standard output, or a sink that tests install to record what was shown.
#pragma once

#include <functional>
#include <string_view>

namespace platform {

// Writes the bytes to the console as they are.
void ConsoleWrite(std::string_view text);

// Writes to standard output whatever sink is installed (what a sink itself writes with).
void ConsoleWriteRaw(std::string_view text);

// Replaces the console's destination; an empty function restores standard output.
void SetConsoleSink(std::function<void(std::string_view)> sink);

}  // namespace platform

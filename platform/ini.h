// INI files read and written by the rules of the classic profile functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// Value of `key` in `section` of the INI file at `path`, or `fallback` when the file, the section
// or the key is missing. Names match without regard to ASCII case; blanks around the value and one
// pair of surrounding double quotes are removed.
std::string IniReadString(std::string_view section, std::string_view key, std::string_view fallback,
                          const std::string& path);

// Integer value of the key: optional blanks, optional sign, then the leading decimal digits (none
// gives 0). A missing key gives `fallback`.
int32_t IniReadInt(std::string_view section, std::string_view key, int32_t fallback,
                   const std::string& path);

// The keys of `section` in file order, each with its value as IniReadString reads it (a key that
// stands twice: each time). Empty when the file or the section is missing.
std::vector<std::pair<std::string, std::string>> IniReadSection(std::string_view section,
                                                                const std::string& path);

// Integer reading of a value text, as IniReadInt does it.
int32_t ParseIniInt(std::string_view text);

// Replaces the value of the first matching key in place, or appends the key at the end of its
// section (creating the section and the file when missing). Every other line stays as it was. The
// file is replaced atomically, so a crash never leaves it half-written. Returns false when the
// new file could not be written or the file is read-only; the old file is then untouched, and
// `*error`, when asked for, says why.
bool IniWriteString(std::string_view section, std::string_view key, std::string_view value,
                    const std::string& path, std::string* error = nullptr);

}  // namespace platform

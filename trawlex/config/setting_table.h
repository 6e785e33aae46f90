// Every key of the [Options] section, described once: its name, kind, designed default, range and
// one line of help. The loader takes its defaults from here, and the checks of an INI file and the
// README's settings table are held against it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace trawlex {

enum class SettingKind {
  kNumber,  // an integer within [min, max]
  kText,    // any text
  kList,    // extensions or masks, separated by commas and blanks
};

struct SettingInfo {
  const char* name;
  SettingKind kind;
  const char* fallback;  // the designed default, as the INI would hold it
  int64_t min = 0;       // numbers: the range the loader keeps a value in
  int64_t max = 0;
  const char* help = "";
};

// The keys in the README's order. "header0", "header1", … stand for one row, "header0".
std::span<const SettingInfo> SettingTable();

// The row of a key (ASCII case ignored; "headerN" finds "header0"), or none.
const SettingInfo* FindSetting(std::string_view name);

// The row of a key the program reads; every such key has one.
const SettingInfo& Setting(std::string_view name);

// The key whose name is closest to `name` (a misspelling, a word of a longer name), or none when
// no key is close.
std::optional<std::string> ClosestSetting(std::string_view name);

// An integer as the settings write them: optional blanks, an optional sign and digits only.
bool IsSettingNumber(std::string_view text);

// Why `value` does not fit the setting (a number that is not one, or out of its range), or empty
// when it fits. Texts and lists fit whatever they hold.
std::string SettingValueProblem(const SettingInfo& setting, const std::string& value);

// One line per problem of an INI file's [Options] section, each starting with `label` and ": ":
// unknown keys (with the closest name) and numbers that are not numbers. The run goes on with the
// designed reading of the file.
std::vector<std::string> SettingWarnings(const std::string& ini_path, const std::string& label);

}  // namespace trawlex

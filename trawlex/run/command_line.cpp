/*
 * Turns the command line into a CommandLine: settings as key/value pairs in the order they apply,
 * an optional .ini file, and flags for help, version and printing. The kOptions table drives both
 * the parsing and the help text; an option either maps onto settings through its "Key=value" list
 * or is handled by name in ParseCommandLine. WriteOptionsIni and PrintedIni write those pairs into
 * an INI file on top of the .ini's text or a default base. EffectiveIni then renders every setting
 * of the table with the value such a file gives it.
 */
#include "trawlex/run/command_line.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "common/strings.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "trawlex/config/setting_table.h"
#include "trawlex/config/settings.h"

namespace trawlex {
namespace {

// One command-line option, used both for parsing and for its help entry.
struct OptionInfo {
  const char* short_name;  // "-l", or empty
  const char* long_name;   // "--depth"
  const char* argument;    // "N", or empty for a switch
  const char* help;
  // The settings it gives, "Key=value" separated by blanks, '*' standing for its argument; empty
  // for the options that ParseCommandLine handles itself.
  const char* settings = "";
};

// Order matters: the help lists options in this order, and ClosestOption keeps the earlier of two
// equally close names.
const OptionInfo kOptions[] = {
    {"-l", "--depth", "N", "follow pages down to level N (RecursionDepth; -1: no limit)",
     "RecursionDepth=*"},
    {"-A", "--accept", "LIST", "save files with these extensions: .jpg,.png (AcceptExt)",
     "AcceptExt=*"},
    {"-I", "--include", "MASKS", "follow only URLs matching these masks (Include)", "Include=*"},
    {"-X", "--exclude", "MASKS", "never follow URLs matching these masks (Exclude)", "Exclude=*"},
    {"-P", "--out", "DIR", "save below DIR (OutDir)", "OutDir=*"},
    {"-k", "--browsable", "", "save the pages too, with links rewritten for offline use",
     "BrowsableCopy=1"},
    {"-j", "--threads", "N", "download N files at once (Threads)", "Threads=*"},
    {"", "--fast", "", "no pauses or page checks, 8 connections for pages and files"},
    {"-i", "--input-file", "FILE", "start from a URL list or a saved HTML page"},
    {"", "--list", "", "list the files in list.txt instead of downloading them", "DownloadType=1"},
    {"", "--exec", "CMD", "run CMD for each file, %s standing for its URL (ExtDownloader)",
     "DownloadType=2 ExtDownloader=*"},
    {"", "--https", "", "treat https:// like http:// (FollowHttps)", "FollowHttps=1"},
    {"", "--ftp", "", "also download ftp:// files (FollowFtp)", "FollowFtp=1"},
    {"-U", "--user-agent", "TEXT", "send TEXT as User-Agent (UserAgent)", "UserAgent=*"},
    {"-H", "--header", "LINE", "send the header line \"Name: value\" (repeatable)"},
    {"", "--proxy", "HOST:PORT", "send every request through this HTTP proxy",
     "EnableProxy=1 Proxy=*"},
    {"", "--wait", "MIN-MAX", "wait a random MIN to MAX ms before each download"},
    {"", "--refresh", "", "ask again for what an earlier run saved (Refresh)", "Refresh=1"},
    {"", "--serve", "[ADDR:]PORT", "stay up as the remote-control server afterwards"},
    {"", "--set", "KEY=VALUE", "any setting of the list below (repeatable)"},
    {"", "--print-ini", "", "print the settings of this run as an INI file and exit"},
    {"-q", "--quiet", "", "no console output (Quiet)", "Quiet=1"},
    {"-v", "--verbose", "", "list the links of every page in the log (DebugLog, AccurateLog)",
     "DebugLog=1 AccurateLog=1"},
    {"", "--help", "", "show this help and exit"},
    {"", "--version", "", "show the version and exit"},
};

// Long names always match; short names match only for options that have one.
const OptionInfo* FindOption(std::string_view name) {
  for (const OptionInfo& o : kOptions)
    if (name == o.long_name || (*o.short_name && name == o.short_name)) return &o;
  return nullptr;
}

// The closest option name to an unknown one.
std::optional<std::string> ClosestOption(std::string_view name) {
  // Example: --dept shares 6 leading characters with --depth and gets it suggested, while --x
  // shares only the 2 of "--" with every name and gets no suggestion.
  const OptionInfo* best = nullptr;
  size_t best_common = 0;
  for (const OptionInfo& o : kOptions) {
    const std::string_view candidate = o.long_name;
    size_t common = 0;
    while (common < name.size() && common < candidate.size() && name[common] == candidate[common])
      ++common;
    if (common > best_common) best = &o, best_common = common;
  }
  // At least 4 shared characters are needed, which for a long name means 2 past the dashes; a
  // short name such as -z never gets that far.
  if (!best || best_common < 4) return std::nullopt;
  return std::string(best->long_name);
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  bool threads_given = false, fast = false;
  int headers = 0;
  auto set = [&](const std::string& key, const std::string& value) {
    line.values.emplace_back(key, value);
  };
  auto fail = [&](const std::string& why) {
    if (line.error.empty()) line.error = why;
  };
  // Parsing stops at the first error, and fail keeps only that first message.
  for (size_t i = 0; i < args.size() && line.error.empty(); ++i) {
    const std::string& arg = args[i];
    if (arg.empty() || arg[0] != '-' || arg == "-") {
      // Only the first argument ending in .ini is the settings file; a second one, a lone "-" and
      // any other word not starting with a dash become a start URL or file.
      if (arg.size() >= 4 && common::EndsWithNoCase(arg, ".ini") && line.ini.empty()) {
        line.ini = arg;
      } else {
        // A start argument makes this an options run, unlike a lone .ini, which keeps the INI
        // form; each start word appends another Last pair.
        line.options_form = true;
        // A file named relative to here is read from here, whatever folder the run works in.
        set("Last", platform::PathExists(arg) ? platform::MakeAbsolute(arg) : arg);
      }
      continue;
    }
    line.options_form = true;
    // "--name=value", "--name value", "-x value" and "-xvalue".
    std::string name = arg, value;
    bool has_value = false;
    // A long option has a value attached only after '='; without one, an option that needs a value
    // takes the next argument.
    if (arg.rfind("--", 0) == 0) {
      const size_t eq = arg.find('=');
      if (eq != std::string::npos)
        name = arg.substr(0, eq), value = arg.substr(eq + 1), has_value = true;
    } else if (arg.size() > 2) {
      // A short option longer than two characters carries its value glued on: -l3 is -l with 3.
      name = arg.substr(0, 2), value = arg.substr(2), has_value = true;
    }
    const OptionInfo* option = FindOption(name);
    if (!option) {
      std::optional<std::string> closest = ClosestOption(name);
      fail("unknown option " + name + (closest ? " (did you mean " + *closest + "?)" : ""));
      break;
    }
    const std::string long_name = option->long_name;
    if (*option->argument) {
      if (!has_value) {
        // A needed value missing at the end of the line is an error, e.g. a trailing --depth.
        if (i + 1 >= args.size()) {
          fail(long_name + ": missing value");
          break;
        }
        value = args[++i];
      }
    } else if (has_value) {
      // A switch given a value, such as -kx or --quiet=1, is refused.
      fail(long_name + " takes no value");
      break;
    }
    // One setting, checked against the table.
    auto key = [&](const char* setting, const std::string& text) {
      // The value is checked against the setting table; the pair is appended even when refused,
      // but the error ends parsing.
      const std::string why = SettingValueProblem(Setting(setting), text);
      if (!why.empty()) fail(long_name + ": " + why);
      set(setting, text);
    };
    if (*option->settings) {
      // "Key=value Key=*": each setting of the option, '*' being its argument.
      for (const std::string& pair : common::SplitList(option->settings, " ")) {
        const size_t eq = pair.find('=');
        const std::string setting = pair.substr(0, eq), given = pair.substr(eq + 1);
        key(setting.c_str(), given == "*" ? value : given);
      }
      // Recorded so that --fast adds no Threads=8 of its own when -j was given.
      if (long_name == "--threads") threads_given = true;
    } else if (long_name == "--fast") {
      fast = true;
    } else if (long_name == "--input-file") {
      key("Last", platform::MakeAbsolute(value));
    } else if (long_name == "--header") {
      set("header" + std::to_string(headers++), value);
    } else if (long_name == "--help") {
      line.help = true;
    } else if (long_name == "--version") {
      line.version = true;
    } else if (long_name == "--print-ini") {
      line.print_ini = true;
    } else if (long_name == "--wait") {
      // The dash is searched from the second character on: 100-500 gives MinWait 100 and MaxWait
      // 500, while a single number has no dash and is refused.
      const size_t dash = value.find('-', 1);
      if (dash == std::string::npos) {
        fail("--wait: " + value + " is not MIN-MAX");
        break;
      }
      key("RandomWait", "1");
      key("MinWait", value.substr(0, dash));
      key("MaxWait", value.substr(dash + 1));
    } else if (long_name == "--serve") {
      const size_t colon = value.rfind(':');
      key("EnableRemoteControl", "1");
      if (colon != std::string::npos) key("ServerBindIp", value.substr(0, colon));
      key("ServerBindPort", colon == std::string::npos ? value : value.substr(colon + 1));
    } else if (long_name == "--set") {
      const size_t eq = value.find('=');
      const std::string setting = value.substr(0, eq);
      // Looked up before the '=' check; without '=' the name is the whole value, and the format
      // error below is the one reported.
      const SettingInfo* s = FindSetting(setting);
      if (eq == std::string::npos || setting.empty()) {
        fail("--set: " + value + " is not KEY=VALUE");
      } else if (!s) {
        std::optional<std::string> closest = ClosestSetting(setting);
        fail("--set: unknown setting " + setting +
             (closest ? " (did you mean " + *closest + "?)" : ""));
      } else {
        // The table's own name is stored, except for the header entry, where the key as given is
        // kept so that header3 keeps its number.
        const std::string why = SettingValueProblem(*s, value.substr(eq + 1));
        if (!why.empty()) fail("--set: " + setting + "=" + why);
        set(s->name == std::string("header0") ? setting : s->name, value.substr(eq + 1));
      }
    }
  }
  const bool has_start = std::any_of(line.values.begin(), line.values.end(),
                                     [](const auto& v) { return v.first == "Last"; });
  // An options run needs a start (Last) unless it names a .ini, or only asks for help, the version
  // or a printed INI.
  if (line.options_form && line.ini.empty() && !has_start && !line.help && !line.version &&
      !line.print_ini)
    fail("no URL or file to start from");
  if (fast) {
    // Before the options given, so that they win.
    std::vector<std::pair<std::string, std::string>> first = {
        {"PagePause", "0"}, {"PageCheck", "0"}, {"RevisitPages", "0"}, {"PageThreads", "8"}};
    if (!threads_given) first.emplace_back("Threads", "8");
    line.values.insert(line.values.begin(), first.begin(), first.end());
  }
  // Each -H became header0, header1 and so on; an empty next key ends the list, since EffectiveIni
  // stops at the first empty headerN. Two -H give header0, header1 and an empty header2.
  if (headers > 0) line.values.emplace_back("header" + std::to_string(headers), "");
  return line;
}

// One entry of the help: its left column, then its text wrapped to 80 columns beside it.
std::string HelpEntry(std::string left, std::string_view text) {
  // The help text starts at column 28, and its lines wrap before column 80.
  constexpr size_t kColumn = 28, kWidth = 80;
  std::string out;
  // A left column too long to leave two blanks before column 28 goes on a line of its own, and the
  // text starts on the next line at column 28.
  if (left.size() + 2 > kColumn) {
    out = left + "\n";
    left.clear();
  }
  left.resize(kColumn, ' ');
  std::string line = left;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(at, end - at);
    // A word moves to a new line only when the line already holds text, so a word wider than the
    // space left is still placed and overruns the width.
    if (line.size() > kColumn && line.size() + 1 + word.size() > kWidth) {
      out += line + "\n";
      line.assign(kColumn, ' ');
    }
    if (line.size() > kColumn) line += ' ';
    line += word;
    // Skips the blank; after the last word, `at` is past the end and the loop stops.
    at = end + 1;
  }
  return out + line + "\n";
}

std::string HelpText() {
  std::string out =
      "Usage: trawlex [OPTIONS] [URL | FILE.ini]\n"
      "Fetches a site's pages down to a depth and saves the files with the extensions\n"
      "you accept, into folders that mirror the sites.\n"
      "  trawlex -A .jpg,.png -l 3 https://example.org/gallery/\n"
      "  trawlex settings.ini     (the INI form; options override it for this run only)\n"
      "\nOptions:\n";
  // Options without a short name get four blanks in its place so all long names line up, e.g. "
  // -l, --depth N" and "      --fast".
  for (const OptionInfo& o : kOptions)
    out += HelpEntry(std::string("  ") +
                         (*o.short_name ? std::string(o.short_name) + ", " : std::string("    ")) +
                         o.long_name + (*o.argument ? std::string(" ") + o.argument : ""),
                     o.help);
  out += "\nSettings for --set KEY=VALUE and the INI file's [Options], with defaults:\n";
  // Each setting shows its fallback value as the default.
  for (const SettingInfo& s : SettingTable())
    out += HelpEntry(std::string("  ") + s.name + "=" + s.fallback, s.help);
  out +=
      "\nExit codes: 0 the run ran; 1 it could not run (a usage error, a settings\n"
      "problem).\n";
  return out;
}

std::string VersionText() { return "trawlex 1.8\n"; }

namespace {

// Writes the settings of an options run into `path`: the .ini argument's keys (or the built-in
// defaults, with a list's resume state kept from `path` and the dumps off), then the options.
bool FillOptionsIni(const CommandLine& line, const std::string& path, std::string& error) {
  std::string text = "[Options]\n";
  // With a .ini, its whole text is the base, every section included, and the options are written
  // over it.
  if (!line.ini.empty()) {
    std::optional<std::string> own = platform::ReadWholeFile(platform::MakeAbsolute(line.ini));
    if (!own) {
      error = "Settings file not found: " + platform::MakeAbsolute(line.ini);
      return false;
    }
    text = *own;
  } else {
    // A list's resume state stays from one options run to the next.
    for (const char* key : {"URLListCRC", "LastURLListIdx"}) {
      const std::string kept = platform::IniReadString(kOptionsSection, key, "", path);
      if (!kept.empty()) text += std::string(key) + "=" + kept + "\n";
    }
    text += "DebugLog=0\nAccurateLog=0\n";
  }
  // The base is written whole first; IniWriteString then sets the pairs one by one in order, so
  // for a key given twice the later write is the one left, which --fast relies on.
  if (!platform::WriteFileAtomic(path, text, /*durable=*/false)) {
    error = "Can't write " + path;
    return false;
  }
  for (const auto& [key, value] : line.values)
    if (!platform::IniWriteString(kOptionsSection, key, value, path, &error)) return false;
  return true;
}

}  // namespace

std::string WriteOptionsIni(const CommandLine& line, std::string& error) {
  // Where it goes: OutDir/temp/ of this run.
  std::string out_dir = Setting("OutDir").fallback;
  if (!line.ini.empty())
    out_dir = platform::IniReadString(kOptionsSection, "OutDir", out_dir,
                                      platform::MakeAbsolute(line.ini));
  for (const auto& [key, value] : line.values)
    if (common::EqualsNoCase(key, "OutDir") && !value.empty()) out_dir = value;
  // Example: OutDir ~/dl gives dl/temp/command-line.ini below the home folder.
  const std::string path = platform::ExpandHome(out_dir) + "/temp/command-line.ini";
  platform::CreatePathFolders(path);
  // The folder part keeps its trailing slash, so the check is on the temp folder itself.
  if (!platform::IsWritableFolder(path.substr(0, path.rfind('/') + 1))) {
    error = "Can't create output folder: " + platform::ExpandHome(out_dir);
    return "";
  }
  // An empty return with `error` set means no usable file was written.
  return FillOptionsIni(line, path, error) ? path : "";
}

std::string PrintedIni(const CommandLine& line, std::string& error) {
  // In a private folder that goes again: printing leaves nothing behind.
  platform::ScratchFolder scratch;
  if (scratch.path().empty()) {
    error = "Can't make a temporary folder";
    return "";
  }
  // scratch.path() is joined without a separator, so it must end with one.
  const std::string path = scratch.path() + "print.ini";
  if (!FillOptionsIni(line, path, error)) return "";
  // The file is read here, before scratch is destroyed at the end of this function and takes the
  // file with it.
  return EffectiveIni(path);
}

std::string EffectiveIni(const std::string& ini) {
  std::string out = "[Options]\n";
  for (const SettingInfo& s : SettingTable()) {
    // The table's header entry stands for header0, header1 and so on, printed up to the first
    // missing or empty one; with none set, no header line appears.
    if (s.name == std::string("header0")) {
      for (int n = 0;; ++n) {
        const std::string key = "header" + std::to_string(n);
        const std::string value = platform::IniReadString(kOptionsSection, key, "", ini);
        if (value.empty()) break;
        out += key + "=" + value + "\n";
      }
      continue;
    }
    // A setting missing from the file shows its fallback.
    const std::string value = platform::IniReadString(kOptionsSection, s.name, s.fallback, ini);
    // Blanks at the ends would be lost: such a value keeps its quotes.
    const bool quote = !value.empty() && (value.front() == ' ' || value.back() == ' ');
    out += std::string(s.name) + "=" + (quote ? "\"" + value + "\"" : value) + "\n";
  }
  return out;
}

}  // namespace trawlex

// The options form of the command line: `trawlex [OPTIONS] [URL | FILE.ini]`. Options become
// settings of the table; a run made of options reads a settings file written for it, so the
// engine below sees one form only.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace trawlex {

struct CommandLine {
  bool options_form = false;  // an option or a start string was given
  std::string ini;            // the .ini argument, or empty
  // Settings in the order given; a later one wins.
  std::vector<std::pair<std::string, std::string>> values;
  bool help = false;
  bool version = false;
  bool print_ini = false;
  std::string error;  // a usage error: nothing is run
};

// Reads the arguments (without the program's name). An argument that starts with '-' is an
// option, one that ends in ".ini" the settings file, any other the start string.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The --help text, made from the options and the table of settings; lines fit 80 columns.
std::string HelpText();

// The version line.
std::string VersionText();

// Writes the settings file an options run reads: the .ini argument's keys (or the built-in
// defaults, with the link dumps off unless -v), then the options. It lies in OutDir/temp/, where
// a URL list's resume state is kept too; the user's own settings file is never written. Returns
// its path, or empty with `error` set.
std::string WriteOptionsIni(const CommandLine& line, std::string& error);

// What --print-ini prints for the command line, made in a temporary file that goes again.
std::string PrintedIni(const CommandLine& line, std::string& error);

// Every key of the table with the value the settings file at `ini` gives it: an INI file that
// gives the same run.
std::string EffectiveIni(const std::string& ini);

}  // namespace trawlex

// The program's entry and spine: INI path, settings, output, plugin, run mode, shutdown.
#pragma once

#include <string>

namespace trawlex {

// What the start string names.
enum class StartForm { kEmpty, kFile, kUrl };

// Empty; a file (second character ':', two leading backslashes, a leading '/' or "~/"); or a URL.
StartForm ClassifyStartString(const std::string& start);

// True when the file can be read and holds a '<' or '>' byte.
bool IsHtmlInputFile(const std::string& path);

// Result of showing the main dialog before a run.
enum class DialogResult { kGo, kClosed, kNoDisplay };
using MainDialogFn = DialogResult (*)(const std::string& ini_path);

// The dialog layer installs its main dialog here; without one a run that needs it ends.
void SetMainDialog(MainDialogFn dialog);

// Runs the whole program for one command-line text. Returns the exit code: 0 when the run ran,
// 1 when a problem kept it from running.
int RunProgram(const std::string& command_line);

}  // namespace trawlex

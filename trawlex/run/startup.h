// The program's entry and spine: INI path, settings, output, plugin, run mode, shutdown.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "trawlex/crawl/crawl_context.h"
#include "trawlex/crawl/run_counts.h"
#include "trawlex/transfer/transfer.h"

namespace trawlex {

// What the start string names.
enum class StartForm { kEmpty, kFile, kUrl };

// Empty; a file (second character ':', two leading backslashes, a leading '/' or "~/"); or a URL.
StartForm ClassifyStartString(const std::string& start);

// True when the file can be read and holds a '<' or '>' byte.
bool IsHtmlInputFile(const std::string& path);

// Result of showing the main dialog before a run.
// The settings file of a run without an INI argument: trawlex.ini beside the program, or, when
// the program's folder cannot be written (an installed tree), trawlex/trawlex.ini in the user's
// settings folder ($XDG_CONFIG_HOME or ~/.config), first copied from the one beside the program.
std::string DefaultIniPath();

// kUnavailable: a display is there but the dialogs cannot be shown (the shower said why).
enum class DialogResult { kGo, kClosed, kNoDisplay, kUnavailable };
using MainDialogFn = DialogResult (*)(const std::string& ini_path);

// The dialog layer installs its main dialog here; without one a run that needs it ends.
void SetMainDialog(MainDialogFn dialog);

// What a presenter knows of a prepared run: whether it follows the main dialog's "Go", and
// whether the settings ask for quiet.
struct RunView {
  bool after_dialog = false;
  bool quiet = false;
};
// Shows a run while it goes on: calls `body` (on a thread of its choice; it does the whole run
// and returns the exit code) and returns that code, or returns nothing without calling it when
// it does not show this run. The desktop installs one; without it a run shows only its console.
using RunPresenter =
    std::function<std::optional<int>(const RunView& view, const std::function<int()>& body)>;
void SetRunPresenter(RunPresenter presenter);

// A run from start-up to shutdown, in three steps: PrepareRun, RunStartString, FinishRun. Going
// out of scope releases what start-up took (libcurl, then the output files), whichever step the
// run ended after.
struct RunSession {
  RunSession() = default;
  ~RunSession();
  RunSession(const RunSession&) = delete;
  RunSession& operator=(const RunSession&) = delete;

  std::optional<CurlGlobal> curl;
  std::optional<CrawlContext> crawl;  // from the settings and the plugin, once prepared
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  bool closed = false;        // the main dialog was closed without "Go": no run, and no error
  bool after_dialog = false;  // the main dialog's "Go" started it
};

// INI path, main dialog, settings, option conflicts, output folder and files, Start stamp and
// plugin. False when the program must end (a box was shown, or the dialog was closed).
bool PrepareRun(const std::string& command_line, RunSession& session);
// Crawls the start string in the mode its form selects, then waits for every download.
void RunStartString(RunSession& session);
// Writes the End stamp and the summary (on the console when something was crawled; always in the
// run's snapshot).
void FinishRun(RunSession& session);

// Runs the whole program for one command-line text. Returns the exit code: 0 when the run ran,
// 1 when a problem kept it from running.
int RunProgram(const std::string& command_line);

// Exit codes besides 0 (the run ran) and 1 (it could not run).
inline constexpr int kExitInterrupted = 2;     // Ctrl+C or SIGTERM stopped it
inline constexpr int kExitNothingFetched = 8;  // every start page or start target failed

}  // namespace trawlex

// trawlex: the web-site grabber. The engine's layers do the work; the dialogs are a module loaded
// only when a display is there to show them.
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "common/strings.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/library.h"
#include "platform/message_box.h"
#include "platform/terminal.h"
#include "trawlex/run/command_line.h"
#include "trawlex/run/run_monitor.h"
#include "trawlex/run/startup.h"

namespace {

using MainDialogFn = int (*)(const char*);
using MessageBoxFn = void (*)(const char*, const char*);
using ShutdownFn = void (*)();
using RunWindowFn = int (*)(int (*)(void*), void*, const trawlex::RunWindowHooks*);

std::string ModulePath() { return platform::ProgramFolder() + "trawlex-ui.so"; }

// The dialog module beside the program, loaded on first use; null (with the loader's reason)
// when it cannot be.
struct LoadedModule {
  void* handle = nullptr;
  std::string error;
  bool tried = false;
};
LoadedModule& Module() {
  static LoadedModule module;
  return module;
}
void* DialogModule() {
  LoadedModule& m = Module();
  if (!m.tried) {
    m.tried = true;
    m.handle = platform::LoadLibraryForever(ModulePath(), &m.error);
  }
  return m.handle;
}

trawlex::DialogResult ShowMainDialog(const std::string& ini_path) {
  if (!platform::HasDisplay()) return trawlex::DialogResult::kNoDisplay;
  auto dialog =
      reinterpret_cast<MainDialogFn>(platform::FindSymbol(DialogModule(), "TrawlexUiMainDialog"));
  if (!dialog) {
    const std::string reason = Module().handle ? "it has no TrawlexUiMainDialog" : Module().error;
    std::fprintf(stderr, "trawlex: cannot load the settings dialog module %s: %s\n",
                 ModulePath().c_str(), reason.c_str());
    return trawlex::DialogResult::kUnavailable;
  }
  return dialog(ini_path.c_str()) ? trawlex::DialogResult::kGo : trawlex::DialogResult::kClosed;
}

int CallBody(void* body) { return (*static_cast<const std::function<int()>*>(body))(); }

// A run shows its window after "Go", and when it was started from a menu or launcher (a display
// but no terminal) without Quiet; in a terminal the console shows it.
std::optional<int> PresentRun(const trawlex::RunView& view, const std::function<int()>& body) {
  if (!platform::HasDisplay()) return std::nullopt;
  if (!view.after_dialog && (view.quiet || platform::OutputIsTerminal())) return std::nullopt;
  auto window =
      reinterpret_cast<RunWindowFn>(platform::FindSymbol(DialogModule(), "TrawlexUiRunWindow"));
  if (!window) return std::nullopt;
  static const trawlex::RunWindowHooks hooks = trawlex::ProgramRunHooks();
  return window(CallBody, const_cast<std::function<int()>*>(&body), &hooks);
}

// The module's Qt application ends here, while everything it uses is still there.
void ShutDownDialogs() {
  if (!Module().handle) return;
  if (auto shutdown =
          reinterpret_cast<ShutdownFn>(platform::FindSymbol(Module().handle, "TrawlexUiShutdown")))
    shutdown();
}

// With a display the engine's message boxes are real ones; a run started with an INI argument
// and Quiet keeps them on standard error, as scripts expect.
void ShowBoxesOnTheDesktop(const std::string& command_line) {
  if (!platform::HasDisplay()) return;
  if (command_line.size() >= 4 && common::EndsWithNoCase(command_line, ".ini") &&
      platform::IniReadInt("Options", "Quiet", 0, platform::MakeAbsolute(command_line)) != 0)
    return;
  platform::SetMessageBoxSink([](const std::string& text, const std::string& caption) {
    auto box =
        reinterpret_cast<MessageBoxFn>(platform::FindSymbol(DialogModule(), "TrawlexUiMessageBox"));
    if (box) {
      box(text.c_str(), caption.c_str());
      return;
    }
    platform::SetMessageBoxSink(nullptr);  // no module: the standard-error form
    platform::ShowMessageBox(text, caption);
  });
}

}  // namespace

int main(int argc, char** argv) {
  platform::SetProgramName("trawlex");
  const std::vector<std::string> args(argv + 1, argv + argc);
  const trawlex::CommandLine line = trawlex::ParseCommandLine(args);
  if (!line.error.empty()) {
    std::fprintf(stderr, "trawlex: %s\nTry 'trawlex --help'.\n", line.error.c_str());
    return 1;
  }
  if (line.help) {
    std::fputs(trawlex::HelpText().c_str(), stdout);
    return 0;
  }
  if (line.version) {
    std::fputs(trawlex::VersionText().c_str(), stdout);
    return 0;
  }
  // The designed form: `trawlex settings.ini` or `trawlex` alone, the arguments joined as the
  // shell split them. With options, the run reads a settings file written for it.
  std::string command_line;
  for (size_t i = 0; i < args.size(); ++i) command_line += (i ? " " : "") + args[i];
  if (line.print_ini) {
    std::string error;
    const std::string text = trawlex::PrintedIni(line, error);
    if (!error.empty()) {
      std::fprintf(stderr, "trawlex: %s\n", error.c_str());
      return 1;
    }
    std::fputs(text.c_str(), stdout);
    return 0;
  }
  if (line.options_form) {
    std::string error;
    command_line = trawlex::WriteOptionsIni(line, error);
    if (command_line.empty()) {
      std::fprintf(stderr, "trawlex: %s\n", error.c_str());
      return 1;
    }
  }
  trawlex::SetMainDialog(ShowMainDialog);
  trawlex::SetRunPresenter(PresentRun);
  // Only a run on a display may get a window to show the log's last lines in, from its first.
  trawlex::KeepLogTail(platform::HasDisplay());
  ShowBoxesOnTheDesktop(command_line);
  const int code = trawlex::RunProgram(command_line);
  ShutDownDialogs();
  return code;
}

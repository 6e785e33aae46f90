// trawlex: the web-site grabber. The engine's layers do the work; the dialogs are a module loaded
// only when a display is there to show them.
#include <string>

#include "common/strings.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/library.h"
#include "platform/message_box.h"
#include "platform/terminal.h"
#include "trawlex/run/startup.h"

namespace {

using MainDialogFn = int (*)(const char*);
using MessageBoxFn = void (*)(const char*, const char*);

// The dialog module beside the program, loaded on first use; null when it cannot be.
void* DialogModule() {
  static void* module = platform::LoadLibraryForever(platform::ProgramFolder() + "trawlex-ui.so");
  return module;
}

trawlex::DialogResult ShowMainDialog(const std::string& ini_path) {
  if (!platform::HasDisplay()) return trawlex::DialogResult::kNoDisplay;
  auto dialog =
      reinterpret_cast<MainDialogFn>(platform::FindSymbol(DialogModule(), "TrawlexUiMainDialog"));
  if (!dialog) return trawlex::DialogResult::kNoDisplay;
  return dialog(ini_path.c_str()) ? trawlex::DialogResult::kGo : trawlex::DialogResult::kClosed;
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
  // The program takes one text; arguments are joined as the shell split them.
  std::string command_line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) command_line += ' ';
    command_line += argv[i];
  }
  trawlex::SetMainDialog(ShowMainDialog);
  ShowBoxesOnTheDesktop(command_line);
  return trawlex::RunProgram(command_line);
}

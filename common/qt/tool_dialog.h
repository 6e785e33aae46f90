// What the companion tools' dialogs share: message boxes that a test can answer, the progress bar
// that moves one step per ten files, and a run on a worker thread that "Exit" can stop between two
// files, so that the window never freezes.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QProgressBar>
#include <QString>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <thread>

#include "platform/terminal.h"

namespace common {

class ToolDialog : public QDialog {
 public:
  ~ToolDialog() override;

  // An OK/Cancel question; true for OK. A message with the error or the information icon.
  // Message boxes by default; tests put their own answers here.
  std::function<bool(const QString& text, const QString& caption)> ask;
  std::function<void(const QString& text, const QString& caption, bool error)> tell;

  bool running() const { return running_; }

  // Closing ("Exit", Escape, the window's close) asks first during a run, then stops it between
  // two files.
  void reject() override;

 protected:
  explicit ToolDialog(QWidget* parent = nullptr);

  // Runs `work` on a worker thread. `work` calls its step function once per file handled, which
  // answers false when the run must stop; its result is shown with `tell` (caption, information
  // icon) once it ends.
  using Work = std::function<QString(const std::function<bool()>& step)>;
  void StartRun(Work work, const QString& caption);

  QProgressBar* progress_ = nullptr;

 private:
  void Step();  // on the GUI thread: the designed countdown of ten files per bar step
  std::thread worker_;
  std::atomic<bool> stop_{false};
  bool running_ = false;
  int countdown_ = 10;  // kept for the life of the dialog, as the bar position
  int position_ = 0;
};

// A companion tool's program: the command line when there are arguments, else its dialog; without
// a display, a message that names the command line instead and exit code 1.
template <typename Dialog>
int ToolMain(int argc, char** argv, const char* name, int (*command_line)(int, char**)) {
  if (argc > 1) return command_line(argc, argv);
  if (!platform::HasDisplay()) {
    std::fprintf(stderr, "%s: the dialog needs a display; see %s --help for the command line\n",
                 name, name);
    return 1;
  }
  QApplication app(argc, argv);
  Dialog dialog;
  dialog.exec();
  return 0;
}

}  // namespace common

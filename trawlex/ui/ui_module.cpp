// The dialogs as a module the program loads only when a display is there to show them, so that a
// run without one never loads Qt.
#include <QApplication>
#include <QMessageBox>
#include <QThread>

#include "trawlex/ui/dialogs.h"
#include "trawlex/ui/run_window.h"

namespace {

// Created at first use and deleted by TrawlexUiShutdown while the program still runs: a Qt object
// left to the exit handlers would be destroyed after Qt's own globals are gone, and crash.
QApplication* g_app = nullptr;
int g_argc = 1;
char g_name[] = "trawlex";
char* g_argv[] = {g_name, nullptr};

void EnsureApplication() {
  if (!g_app && !QApplication::instance()) g_app = new QApplication(g_argc, g_argv);
}

}  // namespace

extern "C" {

// Ends the module's Qt application; the program calls it once, before it returns from main.
__attribute__((visibility("default"))) void TrawlexUiShutdown() {
  delete g_app;
  g_app = nullptr;
}

// The main dialog for the INI file: 1 after "Go" (the fields are saved), 0 when it was closed.
__attribute__((visibility("default"))) int TrawlexUiMainDialog(const char* ini_path) {
  EnsureApplication();
  trawlex::ui::MainDialog dialog(ini_path);
  return dialog.exec() == QDialog::Accepted ? 1 : 0;
}

// An error box of the engine: the text, its caption (empty: the default one), topmost. From the
// run's own thread (behind a run window) the box is shown by the window's thread, which owns
// every widget, and the run waits for the answer.
__attribute__((visibility("default"))) void TrawlexUiMessageBox(const char* text,
                                                                const char* caption) {
  EnsureApplication();
  auto show = [message = QString(text), title = *caption ? QString(caption) : QString("Error")] {
    QMessageBox box(QMessageBox::Critical, title, message, QMessageBox::Ok);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
  };
  if (QThread::currentThread() == g_app->thread())
    show();
  else
    QMetaObject::invokeMethod(g_app, show, Qt::BlockingQueuedConnection);
}

// The run window: `body(context)` does the run on a thread of its own while the window shows it
// through `hooks`; returns the run's exit code once the user closed the window.
__attribute__((visibility("default"))) int TrawlexUiRunWindow(
    int (*body)(void*), void* context, const trawlex::RunWindowHooks* hooks) {
  EnsureApplication();
  trawlex::ui::RunWindow window(*hooks);
  return window.Run([body, context] { return body(context); });
}
}

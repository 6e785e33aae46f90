// The dialogs as a module the program loads only when a display is there to show them, so that a
// run without one never loads Qt.
#include <QApplication>
#include <QMessageBox>

#include "trawlex/ui/dialogs.h"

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

// An error box of the engine: the text, its caption (empty: the default one), topmost.
__attribute__((visibility("default"))) void TrawlexUiMessageBox(const char* text,
                                                                const char* caption) {
  EnsureApplication();
  QMessageBox box(QMessageBox::Critical, *caption ? QString(caption) : QString("Error"),
                  QString(text), QMessageBox::Ok);
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  box.exec();
}
}

// The window of a run on the desktop: what the run is doing while it goes on (counts, the page
// being crawled, the log's last lines), a "Stop" button, and at the end the summary, the errors
// and the ways to the results.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <string>

#include "trawlex/run/run_monitor.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace trawlex::ui {

class RunWindow : public QDialog {
 public:
  // Opens `target` (a file or folder) with the desktop's default handler. Tests put their own.
  using Opener = std::function<void(const QString& target)>;

  // `hooks` reach the run being shown.
  explicit RunWindow(const RunWindowHooks& hooks, QWidget* parent = nullptr);

  // Runs `body` (the whole run; it returns the exit code) on a thread of its own and shows it
  // until the user closes the window after the end. Returns the body's exit code.
  int Run(const std::function<int()>& body);

  void SetOpener(Opener opener) { opener_ = std::move(opener); }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  void Refresh();
  void Finished();
  void Stop();
  void AddLogLines();

  QLabel* start_;
  QLabel* state_;
  QLabel* page_;
  QLabel* counts_;
  QLabel* problem_;
  QProgressBar* bar_;
  QPlainTextEdit* log_;
  QPlainTextEdit* errors_;
  QPushButton* stop_;
  QPushButton* show_errors_;
  QPushButton* open_folder_;
  QPushButton* open_copy_;
  QPushButton* close_;
  QTimer* timer_;
  RunWindowHooks hooks_;
  Opener opener_;
  uint64_t next_line_ = 0;
  bool running_ = false;
  bool close_when_done_ = false;
  std::string out_dir_;
  std::string offline_copy_;
};

// "1.2 MB", "340 kB".
QString FormatBytes(uint64_t bytes);

}  // namespace trawlex::ui

/*
 * Implements the shared dialog parts: default message boxes behind ask and tell, one worker thread
 * per run, and a progress bar moved by a countdown. The worker's step function posts Step to the
 * GUI thread through a queued call and reads stop_ directly; the end of a run is posted back the
 * same way, where running_ is cleared and the result told. reject and the destructor set stop_ and
 * then join the worker.
 */
#include "common/qt/tool_dialog.h"

#include <QMessageBox>
#include <QMetaObject>

namespace common {

ToolDialog::ToolDialog(QWidget* parent) : QDialog(parent) {
  ask = [this](const QString& text, const QString& caption) {
    return QMessageBox::information(this, caption, text, QMessageBox::Ok | QMessageBox::Cancel) ==
           QMessageBox::Ok;
  };
  tell = [this](const QString& text, const QString& caption, bool error) {
    if (error)
      QMessageBox::critical(this, caption, text);
    else
      QMessageBox::information(this, caption, text);
  };
}

ToolDialog::~ToolDialog() {
  stop_ = true;
  if (worker_.joinable()) worker_.join();
}

void ToolDialog::Step() {
  // The bar first moves on the eleventh call, then on every tenth call after that; its position
  // runs from 0 to 100, then wraps back to 0.
  if (countdown_ == 0) {
    countdown_ = 10;
    position_ = position_ >= 100 ? 0 : position_ + 1;
    if (progress_) progress_->setValue(position_);
  }
  --countdown_;
}

void ToolDialog::StartRun(Work work, const QString& caption) {
  if (running_) return;
  // A finished run's thread must be joined before a new one is assigned, since assigning over a
  // joinable std::thread terminates the program.
  if (worker_.joinable()) worker_.join();
  running_ = true;
  stop_ = false;
  worker_ = std::thread([this, work = std::move(work), caption] {
    // The progress bar belongs to the GUI thread, so Step is queued there rather than called from
    // the worker.
    const QString text = work([this] {
      QMetaObject::invokeMethod(
          this, [this] { Step(); }, Qt::QueuedConnection);
      return !stop_.load();
    });
    QMetaObject::invokeMethod(
        this,
        [this, text, caption] {
          running_ = false;
          // Nothing is shown after a stop, or when work returns an empty text.
          if (!stop_ && !text.isEmpty()) tell(text, caption, false);
        },
        Qt::QueuedConnection);
  });
}

void ToolDialog::reject() {
  if (running_) {
    // Declining the question leaves the dialog open and the run going.
    if (!ask("A run is under way. Stop it and exit?", windowTitle())) return;
    stop_ = true;
    if (worker_.joinable()) worker_.join();  // ends after the file at hand
    running_ = false;
  }
  QDialog::reject();
}

}  // namespace common

/*
 * Shows a run that goes on in a worker thread and reports on it until the user closes the window.
 * Run starts the body on a std::thread and a timer that calls Refresh every kRefreshMs. Refresh
 * pulls a snapshot and the new log lines through hooks_ and updates the labels and the bar. When
 * the body returns, Finished is queued onto the window's thread and switches the window to its end
 * state. Closing or Escape during the run only asks the run to stop and sets close_when_done_, so
 * Finished closes the window afterwards.
 */
#include "trawlex/ui/run_window.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <atomic>
#include <thread>

#include "platform/files.h"

namespace trawlex::ui {
namespace {

constexpr int kRefreshMs = 250;  // counts move at least twice a second
constexpr int kErrorLinesShown = 8;

QString Text(const std::string& text) { return QString::fromStdString(text); }

// Truncates to whole seconds and does not wrap minutes: 125.7 gives "2:05", 3700 gives "61:40".
QString Elapsed(double seconds) {
  const auto total = static_cast<int64_t>(seconds);
  return QString("%1:%2").arg(total / 60).arg(total % 60, 2, 10, QChar('0'));
}

// errors.txt without its Start and End stamps: the URLs and messages a user wants to see.
QStringList ErrorLines(const std::string& out_dir) {
  // "errors.txt" is appended directly, so out_dir is expected to end with a separator; a missing
  // or unreadable file yields no lines.
  const std::string text = platform::ReadWholeFile(out_dir + "errors.txt", 1 << 20).value_or("");
  QStringList lines;
  for (const QString& line : Text(text).split('\n', Qt::SkipEmptyParts))
    if (!line.endsWith("-> Start") && !line.endsWith("-> End")) lines.push_back(line);
  return lines;
}

}  // namespace

QString FormatBytes(uint64_t bytes) {
  // Uses decimal units: 340400 gives "340 kB" with no decimals, and 1234567 gives "1.2 MB".
  if (bytes < 1000000) return QString("%1 kB").arg(static_cast<double>(bytes) / 1e3, 0, 'f', 0);
  return QString("%1 MB").arg(static_cast<double>(bytes) / 1e6, 0, 'f', 1);
}

RunWindow::RunWindow(const RunWindowHooks& hooks, QWidget* parent)
    : QDialog(parent), hooks_(hooks) {
  setWindowTitle("Trawlex run");
  setMinimumSize(640, 480);
  // The default opener, which SetOpener can replace.
  opener_ = [](const QString& target) { QDesktopServices::openUrl(QUrl::fromLocalFile(target)); };

  start_ = new QLabel;
  start_->setObjectName("start");
  start_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont bold = start_->font();
  bold.setBold(true);
  start_->setFont(bold);
  state_ = new QLabel("Starting");
  state_->setObjectName("state");
  page_ = new QLabel;
  page_->setObjectName("page");
  page_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  page_->setMinimumWidth(1);
  page_->setWordWrap(true);
  counts_ = new QLabel;
  counts_->setObjectName("counts");
  problem_ = new QLabel;
  problem_->setObjectName("problem");
  problem_->setStyleSheet("color: #b00020;");
  problem_->setWordWrap(true);
  problem_->hide();
  bar_ = new QProgressBar;
  bar_->setObjectName("progress");
  // A 0..0 range makes the bar a busy indicator with no value.
  bar_->setRange(0, 0);  // busy while the crawl runs
  log_ = new QPlainTextEdit;
  log_->setObjectName("log");
  log_->setReadOnly(true);
  // Caps the log at kLogTailLines blocks, so the oldest lines fall off.
  log_->setMaximumBlockCount(static_cast<int>(kLogTailLines));
  log_->setLineWrapMode(QPlainTextEdit::NoWrap);
  errors_ = new QPlainTextEdit;
  errors_->setObjectName("errors");
  errors_->setReadOnly(true);
  errors_->setMaximumHeight(110);
  errors_->hide();

  stop_ = new QPushButton("Stop");
  stop_->setObjectName("stop");
  stop_->setDefault(true);
  show_errors_ = new QPushButton("Show all");
  show_errors_->setObjectName("show_errors");
  open_folder_ = new QPushButton("Open folder");
  open_folder_->setObjectName("open_folder");
  open_copy_ = new QPushButton("Open offline copy");
  open_copy_->setObjectName("open_copy");
  close_ = new QPushButton("Close");
  close_->setObjectName("close");
  // These buttons stay hidden until Finished decides which ones apply.
  for (QPushButton* b : {show_errors_, open_folder_, open_copy_, close_}) b->hide();

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(show_errors_);
  buttons->addStretch();
  buttons->addWidget(open_folder_);
  buttons->addWidget(open_copy_);
  buttons->addWidget(stop_);
  buttons->addWidget(close_);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(start_);
  layout->addWidget(state_);
  layout->addWidget(page_);
  layout->addWidget(counts_);
  layout->addWidget(bar_);
  layout->addWidget(problem_);
  layout->addWidget(log_, 1);
  layout->addWidget(errors_);
  layout->addLayout(buttons);

  timer_ = new QTimer(this);
  connect(timer_, &QTimer::timeout, this, [this] { Refresh(); });
  connect(stop_, &QPushButton::clicked, this, [this] { Stop(); });
  connect(close_, &QPushButton::clicked, this, [this] { accept(); });
  // out_dir_ and offline_copy_ are read at click time, after Refresh and Finished have filled
  // them.
  connect(open_folder_, &QPushButton::clicked, this, [this] { opener_(Text(out_dir_)); });
  connect(open_copy_, &QPushButton::clicked, this, [this] { opener_(Text(offline_copy_)); });
  connect(show_errors_, &QPushButton::clicked, this,
          [this] { opener_(Text(out_dir_ + "errors.txt")); });
}

int RunWindow::Run(const std::function<int()>& body) {
  running_ = true;
  std::atomic<int> code{0};
  // body and code are captured by reference; they stay valid because Run joins the thread before
  // it returns.
  std::thread worker([this, &body, &code] {
    code = body();
    // Widgets may only be touched on the window's thread, so Finished is queued there rather than
    // called from the worker.
    QMetaObject::invokeMethod(
        this, [this] { Finished(); }, Qt::QueuedConnection);
  });
  timer_->start(kRefreshMs);
  // Fills the window at once instead of after the first 250 ms.
  Refresh();
  exec();
  // Closed before the end (the window's close asks the run to stop first): the run ends anyway.
  hooks_.stop();
  worker.join();
  return code;
}

void RunWindow::Stop() {
  hooks_.stop();
  stop_->setEnabled(false);
  state_->setText("Stopping");
}

void RunWindow::AddLogLines() {
  // Asks for the lines from next_line_ on; dropped counts lines that are no longer held, and next
  // is where the following call resumes.
  const LogTail tail = hooks_.log_lines(next_line_);
  if (tail.dropped)
    log_->appendPlainText(QString("... %1 lines not shown (see log.txt)").arg(tail.dropped));
  for (const std::string& line : tail.lines) {
    log_->appendPlainText(Text(line));
    // The page being crawled is the one of the last "HREF:" line.
    const size_t href = line.find("HREF: ");
    if (href != std::string::npos) {
      // Takes the text after "HREF: " up to the next space, or to the end of the line if there is
      // none: "HREF: page1 depth 2" gives "page1".
      const std::string url = line.substr(href + 6, line.find(' ', href + 6) - (href + 6));
      page_->setText("Page: " + Text(url));
    }
  }
  next_line_ = tail.next;
}

void RunWindow::Refresh() {
  const RunSnapshot s = hooks_.snapshot();
  // Kept for the folder and error buttons.
  out_dir_ = s.out_dir;
  start_->setText(Text(s.start.empty() ? std::string("(no start URL)") : s.start));
  AddLogLines();
  counts_->setText(QString("Pages: %1 fetched, %2 from the cache\nTargets: %3 handed over, %4 "
                           "saved, %5 already there, %6 failed\n%7 in %8")
                       .arg(s.pages_fetched)
                       .arg(s.pages_cached)
                       .arg(s.targets)
                       .arg(s.saved)
                       .arg(s.existing)
                       .arg(s.failed)
                       .arg(FormatBytes(s.bytes))
                       .arg(Elapsed(s.seconds)));
  // Once shown, the problem label is never hidden again.
  if (!s.start_error.empty()) {
    problem_->setText(
        Text("The start page could not be fetched: " + s.current_url + " (" + s.start_error + ")"));
    problem_->show();
  }
  // After Finished has cleared running_, the state text and the bar belong to Finished and are
  // left alone.
  if (!running_) return;
  if (s.stop_requested) {
    state_->setText("Stopping");
    stop_->setEnabled(false);
    return;
  }
  switch (s.phase) {
    case RunPhase::kPreparing:
    case RunPhase::kCrawling:
      state_->setText("Crawling");
      bar_->setRange(0, 0);
      break;
    case RunPhase::kDownloading: {
      state_->setText("Downloading what the crawl found");
      // Every target that is saved, already present or failed counts as done. Example: 40 targets
      // with 10+5+1 done shows 16 of 40. With 0 targets the range is 0..1, so the bar avoids the
      // busy mode.
      const uint64_t done = s.saved + s.existing + s.failed;
      bar_->setRange(0, static_cast<int>(std::max<uint64_t>(s.targets, 1)));
      bar_->setValue(static_cast<int>(std::min(done, s.targets)));
      break;
    }
    case RunPhase::kServing:
      state_->setText(
          Text("Remote control: serving on " + s.server + " (Stop ends the server and the run)"));
      bar_->setRange(0, 0);
      break;
    case RunPhase::kFinished:
      break;
  }
}

void RunWindow::Finished() {
  // Called while running_ is still true, so this last Refresh flushes the final counts and log
  // lines before the end state is set.
  Refresh();
  running_ = false;
  timer_->stop();
  const RunSnapshot s = hooks_.snapshot();
  state_->setText(s.stop_requested ? "Stopped" : "Finished");
  bar_->setRange(0, 1);
  bar_->setValue(1);
  page_->setText(Text(s.summary));
  // The header counts all error lines, but only the first kErrorLinesShown are listed; "Show all"
  // opens the file.
  const QStringList errors = ErrorLines(s.out_dir);
  if (!errors.isEmpty()) {
    errors_->setPlainText(QString("Errors (%1):\n").arg(errors.size()) +
                          errors.mid(0, kErrorLinesShown).join('\n'));
    errors_->show();
    show_errors_->show();
  }
  offline_copy_ = s.offline_copy;
  stop_->hide();
  open_folder_->setVisible(!s.out_dir.empty());
  open_copy_->setVisible(!offline_copy_.empty());
  close_->show();
  close_->setDefault(true);
  close_->setFocus();
  // Set when the user tried to close the window while the run was going on.
  if (close_when_done_) accept();
}

void RunWindow::closeEvent(QCloseEvent* event) {
  if (!running_) {
    QDialog::closeEvent(event);
    return;
  }
  // Closing a running window stops the run; the window goes once the run has ended.
  close_when_done_ = true;
  // Stop may be called several times this way; each call asks the run to stop again.
  Stop();
  // Ignoring the event keeps the window open until the run has ended.
  event->ignore();
}

// Reached through Escape. While the run goes on, it is handled like closing the window.
void RunWindow::reject() {
  if (!running_) {
    QDialog::reject();
    return;
  }
  close_when_done_ = true;
  Stop();
}

}  // namespace trawlex::ui

/*
 * Builds the funnel window: read-only input and output folder fields, each set by its own picker;
 * Recursive; a minimum-size box with a KiB field; a split box with a count field; Copy and Exit;
 * and a progress bar. Copy checks the folders, asks for confirmation, reads the widgets into
 * Options, and hands a job to ToolDialog::StartRun. That job runs funnel::Run on the worker thread
 * with the log copylog.txt and returns FinalMessage as the text shown at the end. A message from
 * the worker reaches the dialog's thread through a queued call.
 */
#include "funnel/funnel_dialog.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "common/qt/tooltip.h"
#include "funnel/funnel_core.h"

namespace funnel {
namespace {

// The validator limits typed text to whole numbers from 0 to 999999999. The field can still be
// left empty, and Copy handles that case.
QLineEdit* NumberField(const char* id, const QString& text, int width) {
  auto* field = new QLineEdit(text);
  field->setObjectName(id);
  field->setValidator(new QIntValidator(0, 999999999, field));
  field->setAlignment(Qt::AlignCenter);
  field->setFixedWidth(width);
  return field;
}

// Gives each button an object name as well as its text, like the other widgets in this dialog.
QPushButton* Button(const char* id, const QString& text) {
  auto* button = new QPushButton(text);
  button->setObjectName(id);
  return button;
}

}  // namespace

FunnelDialog::FunnelDialog(QWidget* parent) : ToolDialog(parent) {
  setWindowTitle("Funnel v1.2");
  setWindowIcon(style()->standardIcon(QStyle::SP_ComputerIcon));
  setMinimumWidth(460);

  auto* folders = new QGroupBox("In / Out Directoryes");
  auto* grid = new QGridLayout(folders);
  in_ = new QLineEdit;
  in_->setObjectName("1001");
  // Both folder fields are disabled, so they change only through the pickers.
  in_->setEnabled(false);
  out_ = new QLineEdit;
  out_->setObjectName("1003");
  out_->setEnabled(false);
  QPushButton* browse_in = Button("1002", "...");
  QPushButton* browse_out = Button("1005", "...");
  for (QPushButton* b : {browse_in, browse_out}) b->setFixedWidth(36);
  common::AddTooltip(browse_in, "Specify a source directory");
  common::AddTooltip(browse_out, "Specify a destination directory");
  grid->addWidget(new QLabel("In:"), 0, 0);
  grid->addWidget(in_, 0, 1);
  grid->addWidget(browse_in, 0, 2);
  grid->addWidget(new QLabel("Out :"), 1, 0);
  grid->addWidget(out_, 1, 1);
  grid->addWidget(browse_out, 1, 2);
  grid->setColumnStretch(1, 1);

  recursive_ = new QCheckBox("Recursive");
  recursive_->setObjectName("1004");
  recursive_->setChecked(true);
  skip_small_ = new QCheckBox("Don't copy files less than");
  skip_small_->setObjectName("1006");
  skip_small_->setChecked(true);
  min_kb_ = NumberField("1007", "10", 48);
  split_ = new QCheckBox("Split Files (Count)");
  split_->setObjectName("1008");
  split_count_ = NumberField("1009", "1000", 64);

  auto* options = new QGridLayout;
  options->addWidget(recursive_, 0, 0);
  options->addWidget(skip_small_, 1, 0);
  auto* size_row = new QHBoxLayout;
  size_row->addWidget(min_kb_);
  size_row->addWidget(new QLabel("Kb"));
  size_row->addStretch();
  options->addLayout(size_row, 1, 1);
  options->addWidget(split_, 2, 0);
  options->addWidget(split_count_, 2, 1, Qt::AlignLeft);

  QPushButton* copy = Button("1", "Copy");
  copy->setDefault(true);
  QPushButton* exit = Button("2", "Exit");
  for (QPushButton* b : {copy, exit}) b->setMinimumHeight(40);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(copy);
  buttons->addWidget(exit);
  auto* lower = new QHBoxLayout;
  lower->addLayout(options);
  lower->addLayout(buttons, 1);

  progress_ = new QProgressBar;
  progress_->setObjectName("1010");
  progress_->setRange(0, 100);
  progress_->setValue(0);
  progress_->setTextVisible(false);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(folders);
  layout->addLayout(lower);
  layout->addWidget(progress_);

  // One picker lambda, copied into both connections, fills whichever field it is given. A
  // cancelled picker leaves that field as it was.
  auto browse = [this](QLineEdit* field) {
    const QString folder = QFileDialog::getExistingDirectory(this);
    if (!folder.isEmpty()) field->setText(folder);
  };
  connect(browse_in, &QPushButton::clicked, this, [this, browse] { browse(in_); });
  connect(browse_out, &QPushButton::clicked, this, [this, browse] { browse(out_); });
  connect(copy, &QPushButton::clicked, this, [this] { Copy(); });
  connect(exit, &QPushButton::clicked, this, [this] { reject(); });
}

void FunnelDialog::Copy() {
  // Ignored while a job is running, so two runs never share the log or the numbering.
  if (running()) return;
  Options o;
  o.in = in_->text().toStdString();
  o.out = out_->text().toStdString();
  if (o.in.empty() || o.out.empty()) {
    tell("Specify out and in dir", "", true);
    return;
  }
  // Refused before the confirmation, so the user is never asked about a run that Run would reject
  // anyway.
  if (std::optional<std::string> problem = FolderProblem(o)) {
    tell(QString::fromStdString(*problem), "", true);
    return;
  }
  if (!ask("Are you sure want to copy?", "Funneler")) return;
  o.recursive = recursive_->isChecked();
  // Serves as the success flag for both number conversions below.
  bool number = false;
  const uint32_t count = split_count_->text().toUInt(&number);
  // Subfolders are used only when the box is checked and the count parses. An empty field fails to
  // parse and gives 0, meaning no subfolders; a typed 0 does the same.
  o.split = split_->isChecked() && number ? count : 0;
  o.skip_small = skip_small_->isChecked();
  const uint64_t kb = min_kb_->text().toULongLong(&number);
  // An empty or unparsable size falls back to 1 KiB, and "10" gives 10240 bytes. The value matters
  // only when skip_small is set.
  o.min_bytes = (number ? kb : 1) * 1024;
  StartRun(
      [this, o](const std::function<bool()>& step) {
        // The log name is relative, so the log lands in the process's working folder. The progress
        // callback ignores the count and returns step(), so stopping the job stops Run between two
        // files.
        std::optional<Result> result = Run(o, "copylog.txt", [&](uint64_t) { return step(); });
        if (!result) {
          // tell works on widgets, so it is queued to the dialog's own thread instead of being
          // called from the worker.
          QMetaObject::invokeMethod(
              this, [this] { tell("Can't open log file", "", true); }, Qt::QueuedConnection);
          // Returns empty text because no run took place; the queued message already gives the
          // reason.
          return QString();
        }
        return QString::fromStdString(FinalMessage(*result));
      },
      "Funneler");
}

}  // namespace funnel

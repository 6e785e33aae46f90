/*
 * Builds the culler window: a read-only folder field filled by a folder picker, an extensions
 * field preset to ".htm", a Recursive box, and Delete and Exit buttons above a 0 to 100 progress
 * bar. Delete reads these fields into Options, refuses an empty folder or extension text, asks for
 * confirmation, and hands a job to StartRun from ToolDialog. That job calls culler::Run on the
 * worker thread, turns each visit into a call of the step function that StartRun supplies, and
 * returns FinalMessage as the text to show. The dialog never sets dry_run, so a run from here
 * deletes.
 */
#include "culler/culler_dialog.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "common/qt/tooltip.h"
#include "culler/culler_core.h"

namespace culler {

CullerDialog::CullerDialog(QWidget* parent) : ToolDialog(parent) {
  setWindowTitle("Culler v1.2");
  setWindowIcon(style()->standardIcon(QStyle::SP_ComputerIcon));
  setMinimumWidth(460);

  auto* folder = new QGroupBox("Directory");
  auto* folder_row = new QHBoxLayout(folder);
  dir_ = new QLineEdit;
  dir_->setObjectName("1001");
  // Disabled, so the folder can be set only through the "..." picker next to it.
  dir_->setEnabled(false);
  auto* browse = new QPushButton("...");
  browse->setObjectName("1002");
  browse->setFixedWidth(36);
  common::AddTooltip(browse, "Specify a source directory");
  folder_row->addWidget(new QLabel("Dir:"));
  folder_row->addWidget(dir_, 1);
  folder_row->addWidget(browse);

  auto* kinds = new QGroupBox("Extensions (Comma separated)");
  auto* kinds_row = new QHBoxLayout(kinds);
  extensions_ = new QLineEdit(".htm");
  extensions_->setObjectName("1003");
  common::AddTooltip(extensions_, "Specify a comma separated extensions to delete");
  kinds_row->addWidget(new QLabel("Ext. :"));
  kinds_row->addWidget(extensions_, 1);

  recursive_ = new QCheckBox("Recursive");
  recursive_->setObjectName("1004");
  recursive_->setChecked(true);
  auto* remove = new QPushButton("Delete");
  remove->setObjectName("1");
  remove->setDefault(true);
  auto* exit = new QPushButton("Exit");
  exit->setObjectName("2");
  for (QPushButton* b : {remove, exit}) b->setMinimumHeight(40);
  auto* lower = new QHBoxLayout;
  lower->addWidget(recursive_);
  lower->addStretch();
  lower->addWidget(remove);
  lower->addWidget(exit);

  progress_ = new QProgressBar;
  progress_->setObjectName("1005");
  progress_->setRange(0, 100);
  progress_->setValue(0);
  progress_->setTextVisible(false);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(folder);
  layout->addWidget(kinds);
  layout->addLayout(lower);
  layout->addWidget(progress_);

  connect(browse, &QPushButton::clicked, this, [this] {
    const QString chosen = QFileDialog::getExistingDirectory(this);
    // A cancelled picker returns an empty string, and the folder already shown is kept.
    if (!chosen.isEmpty()) dir_->setText(chosen);
  });
  connect(remove, &QPushButton::clicked, this, [this] { Delete(); });
  connect(exit, &QPushButton::clicked, this, [this] { reject(); });
}

void CullerDialog::Delete() {
  // A click while a job is still running is ignored rather than starting a second walk.
  if (running()) return;
  Options o;
  o.dir = dir_->text().toStdString();
  o.extensions = extensions_->text().toStdString();
  // Only emptiness is checked here, while the command line also requires Patterns to yield at
  // least one pattern.
  if (o.dir.empty() || o.extensions.empty()) {
    tell("Specify out dir and extensions", "", true);
    return;
  }
  if (!ask("Are you sure want to delete?", "Delete")) return;
  o.recursive = recursive_->isChecked();
  StartRun(
      [o](const std::function<bool()>& step) {
        // The options are captured by value, so the worker has its own copy. The visitor ignores
        // the path and count and returns step(), so a false from step stops Run between two files.
        const Result result = Run(o, [&](const std::string&, uint64_t) { return step(); });
        return QString::fromStdString(FinalMessage(result));
      },
      "");
}

}  // namespace culler

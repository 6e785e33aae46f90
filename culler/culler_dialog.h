// The culler dialog: the folder, the extensions, "Delete" and a progress bar.
#pragma once

#include "common/qt/tool_dialog.h"

class QCheckBox;
class QLineEdit;

namespace culler {

class CullerDialog : public common::ToolDialog {
 public:
  explicit CullerDialog(QWidget* parent = nullptr);

  // The "Delete" button: checks the fields, asks, and deletes on the worker thread.
  void Delete();

 private:
  QLineEdit* dir_;
  QLineEdit* extensions_;
  QCheckBox* recursive_;
};

}  // namespace culler

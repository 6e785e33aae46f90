// The funnel dialog: source and output folders, the options, "Copy" and a progress bar.
#pragma once

#include "common/qt/tool_dialog.h"

class QCheckBox;
class QLineEdit;

namespace funnel {

class FunnelDialog : public common::ToolDialog {
 public:
  explicit FunnelDialog(QWidget* parent = nullptr);

  // The "Copy" button: checks the fields, asks, and copies on the worker thread.
  void Copy();

 private:
  QLineEdit* in_;
  QLineEdit* out_;
  QCheckBox* recursive_;
  QCheckBox* skip_small_;
  QLineEdit* min_kb_;
  QCheckBox* split_;
  QLineEdit* split_count_;
};

}  // namespace funnel

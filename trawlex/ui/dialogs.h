// The settings dialogs of trawlex on Qt 6: the main dialog, the options dialog and the extension
// picker. They show and collect the fields of dialog_models; all they save goes through it.
#pragma once

#include <QAbstractSpinBox>
#include <QDialog>
#include <QString>
#include <functional>
#include <string>

#include "trawlex/ui/dialog_models.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;

namespace trawlex::ui {

// A message box of the dialogs: the text, its caption and whether it is an error (else a
// warning). Message boxes by default; tests put their own here.
using Notify =
    std::function<void(QWidget* owner, const QString& text, const QString& caption, bool error)>;
void SetDialogNotify(Notify notify);

// The recursion depth: a free edit box (any integer the INI holds, -1 and 25 included) whose
// arrows step within 1..19.
class DepthBox : public QAbstractSpinBox {
 public:
  static constexpr int kLowest = 1;
  static constexpr int kHighest = 19;
  void SetText(const QString& text);
  void stepBy(int steps) override;

 protected:
  StepEnabled stepEnabled() const override;
};

class ExtensionPicker : public QDialog {
 public:
  explicit ExtensionPicker(QWidget* parent = nullptr);
  // The composed text (after "OK").
  std::string Composed() const;

 private:
  QCheckBox* boxes_[4];
  QLineEdit* texts_[4];
};

class OptionsDialog : public QDialog {
 public:
  OptionsDialog(const std::string& ini, QWidget* parent = nullptr);
  // "OK": saves the pages, then closes.
  void accept() override;

 private:
  std::string ini_;
  OptionsFields fields_;
  std::function<void()> collect_;  // copies the widgets into fields_
};

class MainDialog : public QDialog {
 public:
  MainDialog(const std::string& ini, QWidget* parent = nullptr);
  // "Go": saves, then closes with result Accepted.
  void accept() override;

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  std::string ini_;
  QLineEdit* last_;
  QLineEdit* include_;
  QLineEdit* exclude_;
  QLineEdit* accept_ext_;
  QLineEdit* out_dir_;
  QCheckBox* browsable_;
  DepthBox* depth_;
  std::string stored_depth_;
};

}  // namespace trawlex::ui

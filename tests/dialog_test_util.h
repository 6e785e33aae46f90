// What the dialog tests share: finding a control by its id, and saving a screenshot.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QWidget>
#include <filesystem>
#include <string>

namespace testutil {

// The dialog's control with this objectName (its designed id); a failure when there is none.
template <typename T>
T* Control(QWidget& dialog, const char* id) {
  T* control = dialog.findChild<T*>(id);
  EXPECT_NE(control, nullptr) << id;
  return control;
}

// The widget as it is drawn, as SCREENSHOT_DIR/name, for a person to look at.
inline void SaveScreenshot(QWidget& widget, const std::string& name) {
  std::filesystem::create_directories(SCREENSHOT_DIR);
  widget.grab().save(QString::fromStdString(std::string(SCREENSHOT_DIR) + "/" + name));
}

}  // namespace testutil

// Message boxes: every box of the programs goes through here, so a dialog layer or a test can
// take them over. Without a sink the text goes to standard error as "NAME: [CAPTION] TEXT", NAME
// being the program's name.
#pragma once

#include <functional>
#include <string>

namespace platform {

using MessageBoxSink = std::function<void(const std::string& text, const std::string& caption)>;

// Shows an error box (no owner, error icon, topmost) and returns when it is closed.
void ShowMessageBox(const std::string& text, const std::string& caption = std::string());

// The name before a box's text on standard error ("trawlex" unless set).
void SetProgramName(const std::string& name);

// Replaces how boxes are shown; an empty function restores the standard-error form.
void SetMessageBoxSink(MessageBoxSink sink);

// Number of boxes shown since the process started (or since the last reset).
int MessageBoxCount();
void ResetMessageBoxCount();

}  // namespace platform

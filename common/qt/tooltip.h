// The tooltip helper the dialogs of the three programs share.
#pragma once

#include <QString>
#include <QWidget>

namespace common {

// Attaches the text as the control's tooltip; "\n" breaks lines. `max_width` in pixels, 0 for
// no limit (the companion tools set none).
void AddTooltip(QWidget* control, const QString& text, int max_width = 0);

}  // namespace common

#include "common/qt/tooltip.h"

namespace common {

void AddTooltip(QWidget* control, const QString& text, int max_width) {
  if (!control) return;
  if (max_width <= 0) {
    control->setToolTip(text);
    return;
  }
  // A width limit needs rich text: Qt wraps only that.
  control->setToolTip(QString("<p style='max-width:%1px'>%2</p>")
                          .arg(max_width)
                          .arg(text.toHtmlEscaped().replace("\n", "<br>")));
}

}  // namespace common

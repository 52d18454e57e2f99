#include "platform/gui/window_geometry.h"

#include <QWidget>
#include <algorithm>

namespace trel {

int FrameWidth(const QWidget& window) {
  return std::max(window.frameGeometry().width() - window.geometry().width(), 0);
}

int FrameHeight(const QWidget& window) {
  return std::max(window.frameGeometry().height() - window.geometry().height(), 0);
}

void SetFixedOuterHeight(QWidget& window, int outerHeight) {
  window.setFixedSize(window.width(), std::max(outerHeight - FrameHeight(window), 0));
}

void SetOuterSize(QWidget& window, int outerWidth, int outerHeight) {
  window.resize(std::max(outerWidth - FrameWidth(window), 0),
                std::max(outerHeight - FrameHeight(window), 0));
}

}  // namespace trel

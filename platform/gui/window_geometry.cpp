// SPDX-License-Identifier: MIT
#include "platform/gui/window_geometry.h"

#include <QApplication>
#include <QWidget>
#include <algorithm>

namespace trel {

namespace {

// Converts between outer and client window sizes by measuring the frame as the difference of the
// two. FrameSize is the one source of that measure, taken from this probe when one is set and from
// Qt's geometry otherwise, and never negative. The setters subtract it from the outer size they
// are given.
FrameProbe frameProbe = nullptr;

bool HasFrame(QSize frame) { return frame.width() > 0 || frame.height() > 0; }

}  // namespace

void SetFrameProbe(FrameProbe probe) { frameProbe = probe; }

QSize FrameSize(const QWidget& window) {
  if (frameProbe != nullptr) {
    const QSize frame = frameProbe(window);
    return {std::max(frame.width(), 0), std::max(frame.height(), 0)};
  }
  return QSize(std::max(window.frameGeometry().width() - window.geometry().width(), 0),
               std::max(window.frameGeometry().height() - window.geometry().height(), 0));
}

int FrameWidth(const QWidget& window) { return FrameSize(window).width(); }

int FrameHeight(const QWidget& window) { return FrameSize(window).height(); }

QSize ExpectedFrameSize(const QWidget& window) {
  const QSize own = FrameSize(window);
  if (HasFrame(own)) {
    return own;
  }
  // The first visible window with a frame serves as the estimate; the window itself was measured
  // above.
  for (const QWidget* other : QApplication::topLevelWidgets()) {
    if (other != &window && other->isVisible()) {
      const QSize frame = FrameSize(*other);
      if (HasFrame(frame)) {
        return frame;
      }
    }
  }
  return {0, 0};
}

bool IsFramed(const QWidget& window) { return HasFrame(FrameSize(window)); }

void SetFixedOuterHeight(QWidget& window, int outerHeight) {
  // Only the window's own frame counts here: outer height 300 with a frame of 30 gives a client
  // height of 270, but 300 while it is unframed.
  window.setFixedSize(window.width(), std::max(outerHeight - FrameHeight(window), 0));
}

void SetOuterSize(QWidget& window, int outerWidth, int outerHeight) {
  const QSize frame = ExpectedFrameSize(window);
  window.resize(std::max(outerWidth - frame.width(), 0), std::max(outerHeight - frame.height(), 0));
}

}  // namespace trel

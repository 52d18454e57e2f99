// Window sizes given with the frame (title bar and border) included. The
// frame is known once the window system has framed the window; before that,
// and on platforms that draw no frame, it counts as 0.
#pragma once

class QWidget;

namespace trel {

int FrameWidth(const QWidget& window);   // frame width minus client width
int FrameHeight(const QWidget& window);  // frame height minus client height

// Sets the outer height of a fixed-size window, keeping its width.
void SetFixedOuterHeight(QWidget& window, int outerHeight);
// Sets the outer size of a resizable window.
void SetOuterSize(QWidget& window, int outerWidth, int outerHeight);

}  // namespace trel

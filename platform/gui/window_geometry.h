// SPDX-License-Identifier: MIT
// Window sizes given with the frame (title bar and border) included. The
// frame is known once the window system has framed the window; before that,
// and on platforms that draw no frame, it counts as 0.
#pragma once

#include <QSize>

class QWidget;

namespace trel {

// What the frame adds to the client size: outer size minus client size.
QSize FrameSize(const QWidget& window);
int FrameWidth(const QWidget& window);   // frame width minus client width
int FrameHeight(const QWidget& window);  // frame height minus client height
// The window system has put a frame around the window.
bool IsFramed(const QWidget& window);

// The frame `window` has, or, before the window system has framed it, the
// frame of a framed top-level window of the program: a window manager frames
// a program's windows alike. 0 x 0 when no window is framed yet.
QSize ExpectedFrameSize(const QWidget& window);

// Sets the outer height of a fixed-size window, keeping its width.
void SetFixedOuterHeight(QWidget& window, int outerHeight);
// Sets the outer size of a resizable window, with the frame it is expected
// to get when it is not framed yet.
void SetOuterSize(QWidget& window, int outerWidth, int outerHeight);

// Tests stand in for a window manager that frames windows some time after
// they are shown: the probe gives a window's frame size. nullptr: the real
// frames.
using FrameProbe = QSize (*)(const QWidget& window);
void SetFrameProbe(FrameProbe probe);

}  // namespace trel
